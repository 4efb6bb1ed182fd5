// Engagements written into the daemon's own SQLite store before it starts,
// through its own store module, so a test meets answers exactly as the
// daemon serves them, whatever a model would have written.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { REPO_ROOT } from './harness';

export interface SeedMessage {
  role: 'user' | 'agent';
  content: string;
  metadata?: Record<string, unknown>;
  is_verified?: boolean;
}

export interface SeedConversation {
  conversation_id: string;
  title: string;
  messages: SeedMessage[];
}

const SEED_SCRIPT = `
import json, os, sys
sys.path.insert(0, os.path.join(sys.argv[1], 'scripts'))
from kavri_agent.store import Store
data = sys.argv[2]
os.makedirs(os.path.join(data, 'uploads'), exist_ok=True)
store = Store(os.path.join(data, 'daemon.db'), os.path.join(data, 'uploads'))
now = 1_800_000_000.0
for i, conv in enumerate(json.load(sys.stdin)):
    store.create_conversation(conv['title'], conversation_id=conv['conversation_id'], now=now + i)
    for j, m in enumerate(conv['messages']):
        store.add_message(conv['conversation_id'], m['role'], m['content'], metadata=m.get('metadata'),
                          is_verified=m.get('is_verified'), timestamp=now + i + j / 100)
`;

/** A fresh data folder for the daemon holding these engagements. */
export function seededDataDir(conversations: SeedConversation[]): string {
  const dir = mkdtempSync(path.join(tmpdir(), 'kavri-e2e-seeded-'));
  mkdirSync(dir, { recursive: true });
  const run = spawnSync('python3', ['-c', SEED_SCRIPT, REPO_ROOT, dir], {
    input: JSON.stringify(conversations),
    encoding: 'utf8',
  });
  if (run.status !== 0) throw new Error(`seeding the daemon store failed:\n${run.stderr}`);
  return dir;
}
