// Test support: starts the real local AI daemon (scripts/desktop_daemon.py)
// on a free loopback port with a data folder of its own, waits until it is
// healthy, and stops it again with its shutdown request.

import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { closedLoopbackPort } from './loopbackServer';

export const REPOSITORY_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../..');
export const DAEMON_SCRIPT = path.join(REPOSITORY_ROOT, 'scripts', 'desktop_daemon.py');

export interface RunningDaemon {
  baseUrl: string;
  dataDir: string;
  /** Everything the daemon wrote to its standard streams so far. */
  output(): string;
  stop(): Promise<void>;
}

export function python3Available(): boolean {
  const probe = spawnSync('python3', ['--version'], { stdio: 'ignore' });
  return probe.status === 0;
}

function exited(child: ChildProcess): Promise<void> {
  return child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => child.once('exit', () => resolve()));
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function startRealDaemon(timeoutMs = 20_000): Promise<RunningDaemon> {
  const port = await closedLoopbackPort();
  const dataDir = mkdtempSync(path.join(tmpdir(), 'kavri-daemon-test-'));
  const child = spawn('python3', [DAEMON_SCRIPT, '127.0.0.1', String(port)], {
    cwd: REPOSITORY_ROOT,
    env: { ...process.env, KAVRI_DAEMON_DATA_DIR: dataDir, PYTHONUNBUFFERED: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout?.on('data', (c: Buffer) => (output += c.toString()));
  child.stderr?.on('data', (c: Buffer) => (output += c.toString()));
  const baseUrl = `http://127.0.0.1:${port}`;

  const stop = async (): Promise<void> => {
    if (child.exitCode === null && child.signalCode === null) {
      await fetch(`${baseUrl}/api/shutdown`, { method: 'POST', signal: AbortSignal.timeout(2000) }).catch(() => undefined);
      await Promise.race([exited(child), sleep(5000)]);
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await exited(child);
      }
    }
    rmSync(dataDir, { recursive: true, force: true });
  };

  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) break;
    try {
      const reply = await fetch(`${baseUrl}/api/health`, { signal: AbortSignal.timeout(1000) });
      if (reply.ok && ((await reply.json()) as { status?: unknown }).status === 'HEALTHY') {
        return { baseUrl, dataDir, output: () => output, stop };
      }
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  await stop();
  throw new Error(`the daemon did not become healthy on ${baseUrl}:\n${output}`);
}
