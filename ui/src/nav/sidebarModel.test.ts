// The sidebar's derived lists: age groups at their bounds, search as typed,
// row tags and deliverable rows.
import { describe, expect, it } from 'vitest';
import type { Artifact, ChatMessage, Conversation } from '../daemon';
import {
  ageGroupOf,
  artifactMetaLine,
  artifactRowIcon,
  conversationTag,
  filterArtifacts,
  filterConversations,
  groupConversationsByAge,
} from './sidebarModel';

const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);
const NOW_S = NOW / 1000;
const H = 3600;
const DAY = 24 * H;

function msg(content: string, i = 0): ChatMessage {
  return { message_id: `m${i}`, content };
}

function conv(id: string, fields: Partial<Conversation> = {}): Conversation {
  return { conversation_id: id, title: id, messages: [], ...fields };
}

function art(filename: string, fields: Partial<Artifact> = {}): Artifact {
  return { artifact_id: filename, filename, artifact_type: 'REPORT', mime_type: 'text/markdown', ...fields };
}

describe('age groups', () => {
  it.each<[string, Partial<Conversation>, string]>([
    ['updated a minute ago', { updated_at: NOW_S - 60 }, 'Today'],
    ['updated just under 24 hours ago', { updated_at: NOW_S - DAY + 1 }, 'Today'],
    ['updated exactly 24 hours ago', { updated_at: NOW_S - DAY }, 'Yesterday'],
    ['updated just under 48 hours ago', { updated_at: NOW_S - 2 * DAY + 1 }, 'Yesterday'],
    ['updated exactly 48 hours ago', { updated_at: NOW_S - 2 * DAY }, 'Previous 7 Days'],
    ['updated 6 days ago', { updated_at: NOW_S - 6 * DAY }, 'Previous 7 Days'],
    ['updated exactly 7 days ago', { updated_at: NOW_S - 7 * DAY }, 'Older'],
    ['updated in the future', { updated_at: NOW_S + 5 * DAY }, 'Today'],
    ['updated_at 0, created yesterday', { updated_at: 0, created_at: NOW_S - DAY - H }, 'Yesterday'],
    ['no updated_at, created 3 days ago', { created_at: NOW_S - 3 * DAY }, 'Previous 7 Days'],
    ['updated today though created long ago', { updated_at: NOW_S - H, created_at: NOW_S - 30 * DAY }, 'Today'],
    ['neither time', {}, 'Older'],
    ['both times 0', { updated_at: 0, created_at: 0 }, 'Older'],
    ['fractional seconds just inside a day', { updated_at: NOW_S - DAY + 0.5 }, 'Today'],
  ])('%s: %s', (_name, fields, group) => {
    expect(ageGroupOf(conv('c', fields), NOW)).toBe(group);
  });

  it('shows the non-empty groups in their fixed order and keeps the list order inside each', () => {
    const list = [
      conv('old-a'),
      conv('today-a', { updated_at: NOW_S - 10 }),
      conv('week', { updated_at: NOW_S - 3 * DAY }),
      conv('today-b', { updated_at: NOW_S - 2 * H }),
      conv('old-b', { created_at: NOW_S - 90 * DAY }),
    ];
    const groups = groupConversationsByAge(list, NOW);
    expect(groups.map((g) => [g.label, g.conversations.map((c) => c.conversation_id)])).toEqual([
      ['Today', ['today-a', 'today-b']],
      ['Previous 7 Days', ['week']],
      ['Older', ['old-a', 'old-b']],
    ]);
  });

  it('has no groups for an empty list', () => {
    expect(groupConversationsByAge([], NOW)).toEqual([]);
  });
});

describe('search', () => {
  const conversations = [
    conv('a', { title: 'Invoice reconciliation Q3', messages: [msg('hello')] }),
    conv('b', { title: 'Board pack', messages: [msg('nothing here'), msg('The VENDOR ledger', 1)] }),
    conv('c', { title: '', messages: [msg('untitled but about invoices')] }),
    conv('d', { title: 'Contract review' }),
  ];
  const ids = (list: Conversation[]) => list.map((c) => c.conversation_id);

  it.each<[string, string, string[]]>([
    ['empty query', '', ['a', 'b', 'c', 'd']],
    ['only spaces', '   ', ['a', 'b', 'c', 'd']],
    ['title, any case', 'INVOICE', ['a', 'c']],
    ['message text, any case', 'vendor ledger', ['b']],
    ['a leading space is matched as typed', ' invoice', ['c']],
    ['a trailing space is matched as typed', 'contract ', ['d']],
    ['nothing matches', 'zzz', []],
    ['an untitled engagement is not found by its fallback title', 'untitled engagement', []],
  ])('%s', (_name, query, expected) => {
    expect(ids(filterConversations(conversations, query))).toEqual(expected);
  });

  it('never reorders the hits', () => {
    const list = [conv('z', { title: 'tax 1' }), conv('y', { title: 'other' }), conv('x', { title: 'TAX 2' })];
    expect(ids(filterConversations(list, 'tax'))).toEqual(['z', 'x']);
  });

  it.each<[string, string, string[]]>([
    ['blank query', ' ', ['Q3_Report.md', 'deck.PPTX', 'ledger.csv']],
    ['by file name', 'deck', ['deck.PPTX']],
    ['by type, any case', 'pptx', ['deck.PPTX']],
    ['by type only', 'workpaper', ['ledger.csv']],
    ['nothing matches', 'nope', []],
  ])('deliverables: %s', (_name, query, expected) => {
    const artifacts = [
      art('Q3_Report.md'),
      art('deck.PPTX', { artifact_type: 'PPTX' }),
      art('ledger.csv', { artifact_type: 'CSV_WORKPAPER' }),
    ];
    expect(filterArtifacts(artifacts, query).map((a) => a.filename)).toEqual(expected);
  });
});

describe('row tag', () => {
  it.each<[string, number, string]>([
    ['M&A contract', 0, 'M&A Diligence'],
    ['Vendor due diligence', 3, 'M&A Diligence'],
    ['Invoice risk review', 0, 'Reconciliation'],
    ['Q3 RECONCILIATION', 0, 'Reconciliation'],
    ['Lease contract', 0, 'Contract Risk'],
    ['Risk register', 0, 'Contract Risk'],
    ['Board pack', 1, '1 message'],
    ['Board pack', 0, '0 messages'],
    ['Board pack', 2, '2 messages'],
    ['', 1, '1 message'],
  ])('%j with %i messages reads %j', (title, count, tag) => {
    const messages = Array.from({ length: count }, (_, i) => msg('x', i));
    expect(conversationTag(conv('c', { title, messages }))).toBe(tag);
  });
});

describe('deliverable row', () => {
  it.each<[string, Partial<Artifact>, string, string]>([
    ['Deck.PPTX', { size_bytes: 2048 }, 'activity', 'PPTX · 2 KB'],
    ['model.xlsx', { size_bytes: 511 }, 'file-spreadsheet', 'XLSX · 0 KB'],
    ['ledger.csv', { size_bytes: 512 }, 'file-spreadsheet', 'CSV · 1 KB'],
    ['report.pdf', {}, 'file-check', 'PDF · 0 KB'],
    ['report.pdf', { size_bytes: 0, file_size_bytes: 4280 }, 'file-check', 'PDF · 0 KB'],
    ['archive.tar.gz', { size_bytes: 1536 }, 'file-check', 'GZ · 2 KB'],
    ['README', { artifact_type: 'TEXT_REPORT' }, 'file-check', 'TEXT_REPORT · 0 KB'],
    ['notes.', { artifact_type: 'REPORT' }, 'file-check', 'REPORT · 0 KB'],
  ])('%s', (filename, fields, icon, meta) => {
    const a = art(filename, fields);
    expect(artifactRowIcon(a)).toBe(icon);
    expect(artifactMetaLine(a)).toBe(meta);
  });
});
