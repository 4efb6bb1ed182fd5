// The offline store: its storage keys, the seed, the canned answers, what it
// keeps of offline turns, and the arithmetic of the sample figures.

import { beforeEach, describe, expect, it } from 'vitest';
import { chooseCannedReply, EMBEDDED_WORKPAPER_TEXT, OFFLINE_SAMPLE_NOTICE } from './offlineSamples';
import { ARTIFACTS_STORAGE_KEY, CONVERSATIONS_STORAGE_KEY, EmbeddedFallbackStore, type KeyValueStorage } from './offlineStore';

const NOW_MS = 1_780_000_000_123;

class MemoryStorage implements KeyValueStorage {
  readonly data = new Map<string, string>();
  failWrites = false;
  getItem(key: string): string | null {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.data.set(key, value);
  }
}

let storage: MemoryStorage;
let clock: number;
let store: EmbeddedFallbackStore;

beforeEach(() => {
  storage = new MemoryStorage();
  clock = NOW_MS;
  store = new EmbeddedFallbackStore({ storage, now: () => clock, random: () => 0.5 });
});

describe('seed and persistence', () => {
  it('seeds once under its key, with times in seconds', () => {
    const first = store.loadEmbeddedConversations();
    expect(first.map((c) => c.conversation_id)).toEqual(['conv_forensic_audit_seed']);
    expect(first[0].updated_at).toBeCloseTo(NOW_MS / 1000 - 1800, 6);
    expect(first[0].created_at).toBeCloseTo(NOW_MS / 1000 - 7200, 6);
    expect(first[0].messages.map((m) => m.timestamp! - first[0].created_at!)).toEqual([0, 15]);
    expect(JSON.parse(storage.getItem(CONVERSATIONS_STORAGE_KEY)!)).toEqual(first);

    clock += 60_000;
    expect(store.loadEmbeddedConversations()).toEqual(first);
  });

  it.each([
    ['an empty array', '[]'],
    ['text that is not JSON', '{oops'],
    ['an object', '{"conversation_id":"x"}'],
    ['only records without ids', '[{"title":"x"}]'],
  ])('replaces %s with the seed', (_name, stored) => {
    storage.data.set(CONVERSATIONS_STORAGE_KEY, stored);
    expect(store.loadEmbeddedConversations()[0].conversation_id).toBe('conv_forensic_audit_seed');
    expect(JSON.parse(storage.getItem(CONVERSATIONS_STORAGE_KEY)!)).toHaveLength(1);
  });

  it('works without any storage, building a fresh seed each time', () => {
    const bare = new EmbeddedFallbackStore({ storage: null, now: () => clock });
    const a = bare.loadEmbeddedConversations();
    clock += 5000;
    const b = bare.loadEmbeddedConversations();
    expect(b[0].updated_at! - a[0].updated_at!).toBeCloseTo(5, 6);
  });

  it('ignores refused writes', () => {
    storage.failWrites = true;
    expect(() => store.createEmbeddedConversation('x')).not.toThrow();
    expect(() => store.recordSimulatedTurn('conv_x', 'p', 'a')).not.toThrow();
    expect(store.getEmbeddedHealth().conversations_count).toBe(1);
  });

  it('creates offline engagements newest first with 8-character ids', () => {
    let r = 0;
    const seq = new EmbeddedFallbackStore({ storage, now: () => clock, random: () => ((r += 0.13) % 1) });
    const first = seq.createEmbeddedConversation('First');
    const second = seq.createEmbeddedConversation('Second');
    expect(first.conversation_id).toMatch(/^conv_[0-9a-z]{8}$/);
    expect(second.conversation_id).not.toBe(first.conversation_id);
    expect(seq.loadEmbeddedConversations().map((c) => c.title)).toEqual([
      'Second',
      'First',
      'Q3 2026 Forensic Audit & EBITDA Variance Reconciliation',
    ]);
    expect(first).toMatchObject({ messages: [], tasks: [], created_at: NOW_MS / 1000, updated_at: NOW_MS / 1000 });
  });

  it('records a turn for an unknown id as a new "Audit Investigation" in front, never verified', () => {
    store.recordSimulatedTurn('conv_unknown', 'What is the variance?', 'answer text');
    const [front] = store.loadEmbeddedConversations();
    expect(front.conversation_id).toBe('conv_unknown');
    expect(front.title).toBe('Audit Investigation');
    expect(front.messages).toEqual([
      { message_id: `msg_user_${NOW_MS}`, conversation_id: 'conv_unknown', role: 'user', content: 'What is the variance?', timestamp: NOW_MS / 1000 - 1 },
      {
        message_id: `msg_agent_${NOW_MS}`,
        conversation_id: 'conv_unknown',
        role: 'agent',
        content: 'answer text',
        timestamp: NOW_MS / 1000,
        is_verified: false,
        classification: 'FINANCIAL_RECONCILIATION',
      },
    ]);
  });

  it('appends a turn to a stored engagement in its place', () => {
    let r = 0;
    store = new EmbeddedFallbackStore({ storage, now: () => clock, random: () => ((r += 0.07) % 1) });
    const created = store.createEmbeddedConversation('Mine');
    store.createEmbeddedConversation('Later');
    clock += 1000;
    store.recordSimulatedTurn(created.conversation_id, 'p', 'a');
    const list = store.loadEmbeddedConversations();
    expect(list.map((c) => c.title)).toEqual(['Later', 'Mine', 'Q3 2026 Forensic Audit & EBITDA Variance Reconciliation']);
    expect(list[1].messages).toHaveLength(2);
    expect(list[1].updated_at).toBe((NOW_MS + 1000) / 1000);
  });

  it('reads artifacts from their key, else the built-in one whatever the task', () => {
    expect(store.getEmbeddedArtifacts('task_other').map((a) => a.artifact_id)).toEqual(['art_q3_ebitda_bridge_01']);
    expect(storage.getItem(ARTIFACTS_STORAGE_KEY)).toBeNull();
    storage.data.set(
      ARTIFACTS_STORAGE_KEY,
      JSON.stringify([
        { artifact_id: 'a1', task_id: 't1' },
        { artifact_id: 'a2', task_id: 't2' },
      ]),
    );
    expect(store.getEmbeddedArtifacts().map((a) => a.artifact_id)).toEqual(['a1', 'a2']);
    expect(store.getEmbeddedArtifacts('t2').map((a) => a.artifact_id)).toEqual(['a2']);
    expect(store.getEmbeddedArtifacts('none')).toEqual([]);
  });

  it('reports simulated health that counts the offline engagements', () => {
    store.createEmbeddedConversation('x');
    const health = store.getEmbeddedHealth();
    expect(health).toMatchObject({ status: 'HEALTHY', simulated: true, conversations_count: 2 });
    expect(health.model_health?.discovered_models).toEqual(['kavri-financial-specialist', 'deterministic-arithmetic-v1', 'gemma3:latest']);
  });
});

describe('canned answers', () => {
  const heading = (reply: string) => reply.split('\n').find((l) => l.startsWith('### '));
  it.each([
    ['variance on an invoice', 'Forensic Audit & Variance Reconciliation Report'],
    ['Check EBITDA', 'Forensic Audit & Variance Reconciliation Report'],
    ['review this contract', 'ASC 606 Revenue Audit'],
    ['re-concil the ledger', 'Cognitive Analysis'],
    ['hello there', 'Cognitive Analysis'],
  ])('"%s" chooses the reply headed "%s"', (prompt, title) => {
    expect(heading(chooseCannedReply(prompt))).toBe(`### Kavri Financial Specialist — ${title}`);
  });

  it('quotes the prompt as typed in the general reply', () => {
    expect(chooseCannedReply('Hello There')).toContain('**Query**: `Hello There`');
  });

  it.each(['audit', 'revenue', 'anything'])('opens with the offline notice (%s)', (prompt) => {
    expect(chooseCannedReply(prompt).split('\n')[0]).toBe(OFFLINE_SAMPLE_NOTICE);
  });
});

describe('samples never pass for verified work', () => {
  const seed = new EmbeddedFallbackStore({ storage: null }).loadEmbeddedConversations()[0];
  const texts: Array<[string, string]> = [
    ['the seed answer', seed.messages[1].content],
    ['the workpaper', EMBEDDED_WORKPAPER_TEXT],
    ['the EBITDA reply', chooseCannedReply('ebitda')],
    ['the general reply', chooseCannedReply('hello')],
  ];
  it.each(texts)('%s opens with the offline notice and claims no verification', (_name, text) => {
    expect(text.split('\n')[0]).toBe(OFFLINE_SAMPLE_NOTICE);
    expect(text).not.toMatch(/\bverified\b|signature: sha256/i);
  });

  it('marks no sample message verified', () => {
    expect(seed.messages.map((m) => m.is_verified === true)).toEqual([false, false]);
  });
});

// Sample figures are shown, so each bridge must add up exactly.
function money(cell: string): number {
  const t = cell.replace(/\*/g, '').trim();
  const negative = t.startsWith('(') || t.startsWith('-');
  const n = Number(t.replace(/[()$,+-]/g, ''));
  return negative ? -n : n;
}

function tableRows(markdown: string, firstColumn: string): Map<string, number[]> {
  const rows = new Map<string, number[]>();
  const lines = markdown.split('\n');
  const start = lines.findIndex((l) => l.startsWith(`| ${firstColumn} |`));
  for (const line of lines.slice(start + 2)) {
    if (!line.startsWith('|')) break;
    const cells = line.split('|').slice(1, -1).map((c) => c.trim());
    rows.set(cells[0].replace(/\*/g, ''), cells.slice(1, 4).map(money));
  }
  return rows;
}

describe('sample figures add up', () => {
  it('seed engagement bridge', () => {
    const seed = new EmbeddedFallbackStore({ storage: null }).loadEmbeddedConversations()[0];
    const rows = tableRows(seed.messages[1].content, 'Financial Line Item');
    expect(rows.size).toBe(9);
    for (const [name, [reported, adjustment, normalized]] of rows) expect(reported + adjustment, name).toBe(normalized);
    const col = (i: number) => (name: string) => rows.get(name)![i];
    for (const i of [0, 1, 2]) {
      const v = col(i);
      expect(v('Reported Net Income') + v('(+) Interest Expense') + v('(+) Tax Provision') + v('(+) D&A Expense')).toBe(v('Reported EBITDA'));
      expect(v('Reported EBITDA') + v('(+) Restructuring Add-back') + v('(+) Cloud ERP Migration') + v('(+) Non-Recurring Legal')).toBe(v('Adjusted EBITDA'));
    }
    expect(rows.get('Adjusted EBITDA')![2]).toBe(23_930_000);
  });

  it('canned EBITDA reply bridge', () => {
    const rows = tableRows(chooseCannedReply('ebitda'), 'Line Item');
    expect(rows.size).toBe(11);
    for (const [name, [reported, adjustment, normalized]] of rows) expect(reported + adjustment, name).toBe(normalized);
    for (const i of [0, 1, 2]) {
      const v = (name: string) => rows.get(name)![i];
      expect(v('Gross Revenue') + v('Cost of Goods Sold')).toBe(v('Gross Profit'));
      expect(v('Gross Profit') + v('SG&A Expense')).toBe(v('Operating Income'));
      expect(v('Operating Income') + v('(+) D&A')).toBe(v('Reported EBITDA'));
      expect(v('Reported EBITDA') + v('(+) Cloud ERP Migration') + v('(+) One-Time Litigation') + v('(+) Facility Restructuring')).toBe(
        v('Normalized Adjusted EBITDA'),
      );
    }
    expect(rows.get('Normalized Adjusted EBITDA')![2]).toBe(23_930_000);
  });

  it('canned revenue reply totals', () => {
    const rows = tableRows(chooseCannedReply('revenue'), 'Customer Segment');
    const segments = [...rows].filter(([name]) => name !== 'Total Analyzed');
    for (const [name, [total, recognized, deferred]] of rows) expect(recognized + deferred, name).toBe(total);
    for (const i of [0, 1, 2]) expect(segments.reduce((s, [, v]) => s + v[i], 0)).toBe(rows.get('Total Analyzed')![i]);
  });

  it('workpaper bridge', () => {
    const lines = EMBEDDED_WORKPAPER_TEXT.split('\n').filter((l) => /^\d\. /.test(l));
    expect(lines).toHaveLength(6);
    const [operating, da, ebitda, addBacks, disallowed, normalized] = lines.map((l) => money(l.slice(l.indexOf(':') + 1)));
    expect(operating + da).toBe(ebitda);
    expect(ebitda + addBacks + disallowed).toBe(normalized);
    expect(normalized).toBe(23_930_000);
  });
});
