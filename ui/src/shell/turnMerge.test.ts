// The merge of the daemon's snapshot with the page's pending turns, as a
// table: each row a snapshot and a set of turns, and what the feed shows.
import { describe, expect, it } from 'vitest';
import type { ChatMessage, Conversation } from '../daemon';
import { isLive, landedTurns, matchTurns, merge, withUploadMarks, type PendingStatus, type PendingTurn, type UploadMarks } from './turnMerge';

const SENT = 1_000_000;

const msg = (id: string, role: string, content: string, timestamp = SENT + 1, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  message_id: id,
  role,
  content,
  timestamp,
  ...extra,
});

const conv = (id: string, messages: ChatMessage[] = []): Conversation => ({ conversation_id: id, title: `T ${id}`, messages });

function turn(id: string, status: PendingStatus, extra: Partial<PendingTurn> = {}): PendingTurn {
  const conversationId = extra.conversationId ?? 'c1';
  return {
    turnId: id,
    conversationId,
    status,
    sentAt: SENT,
    knownMessageIds: [],
    engagement: conv(conversationId),
    user: msg(`temp_${id}`, 'user', `prompt ${id}`, SENT),
    agent: msg(`stream_${id}`, 'agent', status === 'running' ? 'partial' : `answer ${id}`, SENT),
    ...extra,
  };
}

const noMarks: UploadMarks = new Map();
const contents = (list: Conversation[], id = 'c1') => list.find((c) => c.conversation_id === id)?.messages.map((m) => `${m.role}:${m.content}`);
const ids = (list: Conversation[]) => list.map((c) => c.conversation_id);

interface Row {
  name: string;
  snapshot: Conversation[];
  turns: PendingTurn[];
  shows: string[] | undefined;
  landed: string[];
  engagements?: string[];
}

const older = msg('m0', 'user', 'old question', SENT - 500);

const rows: Row[] = [
  {
    name: 'a streaming turn shows after the stored messages',
    snapshot: [conv('c1', [older])],
    turns: [turn('t1', 'running')],
    shows: ['user:old question', 'user:prompt t1', 'agent:partial'],
    landed: [],
  },
  {
    name: 'the stored copy of a running prompt replaces the page\'s copy; the live answer stays',
    snapshot: [conv('c1', [older, msg('d1', 'user', 'prompt t1')])],
    turns: [turn('t1', 'running')],
    shows: ['user:old question', 'user:prompt t1', 'agent:partial'],
    landed: [],
  },
  {
    name: 'a failed turn that the daemon never stored stays (400 before storing)',
    snapshot: [conv('c1', [older])],
    turns: [turn('t1', 'failed', { agent: msg('s', 'agent', '⚠️ Error: Attachment x is not known') })],
    shows: ['user:old question', 'user:prompt t1', 'agent:⚠️ Error: Attachment x is not known'],
    landed: [],
  },
  {
    name: 'a finished turn leaves once both stored copies are there',
    snapshot: [conv('c1', [older, msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'answer t1 as stored')])],
    turns: [turn('t1', 'done')],
    shows: ['user:old question', 'user:prompt t1', 'agent:answer t1 as stored'],
    landed: ['t1'],
  },
  {
    name: 'a finished turn waits while only the prompt is stored',
    snapshot: [conv('c1', [msg('d1', 'user', 'prompt t1')])],
    turns: [turn('t1', 'done')],
    shows: ['user:prompt t1', 'agent:answer t1'],
    landed: [],
  },
  {
    name: 'the answer is found by the id the daemon named',
    snapshot: [conv('c1', [msg('d1', 'user', 'prompt t1'), msg('x', 'agent', 'other'), msg('d2', 'agent', 'named')])],
    turns: [turn('t1', 'done', { storedAgentId: 'd2' })],
    shows: ['user:prompt t1', 'agent:other', 'agent:named'],
    landed: ['t1'],
  },
  {
    name: 'the reload after one turn keeps a newer turn sent before it landed',
    snapshot: [conv('c1', [msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'answer t1')])],
    turns: [turn('t1', 'done'), turn('t2', 'running')],
    shows: ['user:prompt t1', 'agent:answer t1', 'user:prompt t2', 'agent:partial'],
    landed: ['t1'],
  },
  {
    name: 'the same prompt twice: each turn claims its own copy, and an earlier identical message is not a copy',
    snapshot: [
      conv('c1', [
        msg('old', 'user', 'same', SENT - 10),
        msg('d1', 'user', 'same'),
        msg('d2', 'agent', 'first answer'),
      ]),
    ],
    turns: [
      turn('t1', 'done', { knownMessageIds: ['old'], user: msg('u1', 'user', 'same', SENT) }),
      turn('t2', 'running', { knownMessageIds: ['old'], user: msg('u2', 'user', 'same', SENT) }),
    ],
    shows: ['user:same', 'user:same', 'agent:first answer', 'user:same', 'agent:partial'],
    landed: ['t1'],
  },
  {
    name: 'a message far older than the send is not the copy',
    snapshot: [conv('c1', [msg('d1', 'user', 'prompt t1', SENT - 3600)])],
    turns: [turn('t1', 'stopped')],
    shows: ['user:prompt t1', 'user:prompt t1', 'agent:answer t1'],
    landed: [],
  },
  {
    name: 'a stopped turn leaves when the daemon stored its cancelled answer',
    snapshot: [conv('c1', [msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'part\n\n*(Generation cancelled by user)*')])],
    turns: [turn('t1', 'stopped')],
    shows: ['user:prompt t1', 'agent:part\n\n*(Generation cancelled by user)*'],
    landed: ['t1'],
  },
  // The rows below each fail when one condition of the match is dropped.
  {
    name: 'a stopped turn the daemon never stored stays above the question asked after it',
    snapshot: [conv('c1', [older, msg('d3', 'user', 'prompt t2'), msg('d4', 'agent', 'answer t2')])],
    turns: [turn('t1', 'stopped'), turn('t2', 'done')],
    shows: ['user:old question', 'user:prompt t1', 'agent:answer t1', 'user:prompt t2', 'agent:answer t2'],
    landed: ['t2'],
  },
  {
    name: 'a stopped turn whose prompt alone is stored keeps its answer above the next question',
    snapshot: [conv('c1', [msg('d1', 'user', 'prompt t1'), msg('d3', 'user', 'prompt t2'), msg('d4', 'agent', 'answer t2')])],
    turns: [turn('t1', 'stopped'), turn('t2', 'done')],
    shows: ['user:prompt t1', 'agent:answer t1', 'user:prompt t2', 'agent:answer t2'],
    landed: ['t2'],
  },
  {
    name: 'an answer stored before the prompt is not its answer',
    snapshot: [conv('c1', [msg('x1', 'agent', 'earlier answer'), msg('d1', 'user', 'prompt t1')])],
    turns: [turn('t1', 'done')],
    shows: ['agent:earlier answer', 'user:prompt t1', 'agent:answer t1'],
    landed: [],
  },
  {
    name: 'a running turn keeps its live answer even once the daemon stored one',
    snapshot: [conv('c1', [msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'stored so far')])],
    turns: [turn('t1', 'running')],
    shows: ['user:prompt t1', 'agent:stored so far', 'agent:partial'],
    landed: [],
  },
  {
    name: 'an identical prompt from an hour before, unknown to the page, is not the copy',
    snapshot: [conv('c1', [msg('h1', 'user', 'prompt t1', SENT - 3600), msg('h2', 'agent', 'answer of an hour ago', SENT - 3590)])],
    turns: [turn('t1', 'done')],
    shows: ['user:prompt t1', 'agent:answer of an hour ago', 'user:prompt t1', 'agent:answer t1'],
    landed: [],
  },
  {
    name: 'a stored copy just inside the window is the copy',
    snapshot: [conv('c1', [msg('d1', 'user', 'prompt t1', SENT - 120), msg('d2', 'agent', 'stored', SENT - 119)])],
    turns: [turn('t1', 'done')],
    shows: ['user:prompt t1', 'agent:stored'],
    landed: ['t1'],
  },
  {
    name: 'a stored answer just outside the window is not the answer',
    snapshot: [conv('c1', [msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'stale', SENT - 121)])],
    turns: [turn('t1', 'done')],
    shows: ['user:prompt t1', 'agent:stale', 'agent:answer t1'],
    landed: [],
  },
  {
    name: 'messages without a time match by their text and place alone',
    snapshot: [conv('c1', [msg('d1', 'user', 'prompt t1', undefined), msg('d2', 'agent', 'stored', undefined)].map((m) => ({ ...m, timestamp: undefined })))],
    turns: [turn('t1', 'done')],
    shows: ['user:prompt t1', 'agent:stored'],
    landed: ['t1'],
  },
  {
    name: 'a running turn in an engagement the snapshot lost still shows, first',
    snapshot: [conv('c2', [older])],
    turns: [turn('t1', 'running')],
    shows: ['user:prompt t1', 'agent:partial'],
    landed: [],
    engagements: ['c1', 'c2'],
  },
  {
    name: 'an ended turn does not bring back an engagement the snapshot no longer has',
    snapshot: [conv('c2')],
    turns: [turn('t1', 'failed')],
    shows: undefined,
    landed: [],
    engagements: ['c2'],
  },
  {
    name: 'a finished turn not stored yet stays above the question asked before it landed',
    snapshot: [conv('c1', [older])],
    turns: [turn('t1', 'done'), turn('t2', 'running')],
    shows: ['user:old question', 'user:prompt t1', 'agent:answer t1', 'user:prompt t2', 'agent:partial'],
    landed: [],
  },
  {
    name: 'a finished turn not stored yet stays above the next prompt, stored first in the engagement',
    snapshot: [conv('c1', [msg('d3', 'user', 'prompt t2')])],
    turns: [turn('t1', 'done'), turn('t2', 'running')],
    shows: ['user:prompt t1', 'agent:answer t1', 'user:prompt t2', 'agent:partial'],
    landed: [],
  },
  {
    name: 'an engagement the snapshot lost shows while any of its turns runs',
    snapshot: [conv('c2')],
    turns: [turn('t1', 'done'), turn('t2', 'running')],
    shows: ['user:prompt t1', 'agent:answer t1', 'user:prompt t2', 'agent:partial'],
    landed: [],
    engagements: ['c1', 'c2'],
  },
  {
    name: 'the same question asked in another engagement is not this turn\'s copy',
    snapshot: [conv('c1'), conv('c2', [msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'answer in c2')])],
    turns: [turn('t1', 'done')],
    shows: ['user:prompt t1', 'agent:answer t1'],
    landed: [],
    engagements: ['c1', 'c2'],
  },
  {
    name: 'turns of other engagements stay where they belong',
    snapshot: [conv('c1', [older]), conv('c2')],
    turns: [turn('t1', 'running', { conversationId: 'c2', engagement: conv('c2') })],
    shows: ['user:old question'],
    landed: [],
    engagements: ['c1', 'c2'],
  },
];

describe('merge(snapshot, pending)', () => {
  it.each(rows)('$name', ({ snapshot, turns, shows, landed, engagements }) => {
    const merged = merge(snapshot, { turns, uploadMarks: noMarks });
    expect(contents(merged)).toEqual(shows);
    expect(landedTurns(snapshot, turns).map((l) => l.turnId)).toEqual(landed);
    if (engagements) expect(ids(merged)).toEqual(engagements);
  });

  it('returns the snapshot\'s own records when nothing is pending', () => {
    const snapshot = [conv('c1', [older])];
    const merged = merge(snapshot, { turns: [], uploadMarks: noMarks });
    expect(merged[0]).toBe(snapshot[0]);
  });
});

describe('failed-upload marks', () => {
  const attachments = [
    { name: 'a.csv', size: 1, type: 'text/csv' },
    { name: 'b.pdf', size: 2, type: 'application/pdf', upload_failed: true },
    { name: 'c.csv', size: 3, type: 'text/csv' },
  ];
  const storedUser = msg('d1', 'user', 'prompt t1', SENT + 1, {
    attachments: [
      { name: 'a.csv', size: 1, type: 'text/csv', attachment_id: 'att_a' } as never,
      { name: 'c.csv', size: 3, type: 'text/csv', attachment_id: 'att_c' } as never,
    ],
  });
  const landedSnapshot = [conv('c1', [storedUser, msg('d2', 'agent', 'answer')])];
  const sent = turn('t1', 'done', { user: msg('u', 'user', 'prompt t1', SENT, { attachments }) });

  it('carry over to the stored prompt, in the order the user attached the files', () => {
    const [landed] = landedTurns(landedSnapshot, [sent]);
    expect(landed).toMatchObject({ turnId: 't1', storedUserId: 'd1' });
    const marks: UploadMarks = new Map([[landed.storedUserId, landed.marks!]]);
    const merged = merge(landedSnapshot, { turns: [], uploadMarks: marks });
    expect(merged[0].messages[0].attachments).toEqual([
      { name: 'a.csv', size: 1, type: 'text/csv', attachment_id: 'att_a' },
      { name: 'b.pdf', size: 2, type: 'application/pdf', upload_failed: true },
      { name: 'c.csv', size: 3, type: 'text/csv', attachment_id: 'att_c' },
    ]);
  });

  it.each([
    ['first in the engagement', [storedUser]],
    ['after another message', [older, storedUser]],
  ])('show on the stored prompt while the turn is still pending (%s), and on no other message', (_name, stored) => {
    const running = { ...sent, status: 'running' as const };
    const merged = merge([conv('c1', stored)], { turns: [running], uploadMarks: noMarks });
    const prompt = merged[0].messages.find((m) => m.message_id === storedUser.message_id)!;
    const others = merged[0].messages.filter((m) => m !== prompt);
    expect(others.map((m) => m.attachments)).toEqual(others.map(() => undefined));
    expect(prompt.attachments?.map((a) => (a as { upload_failed?: boolean }).upload_failed === true)).toEqual([false, true, false]);
  });

  it('are not recorded for a turn without a failed upload', () => {
    const clean = turn('t1', 'done', { user: msg('u', 'user', 'prompt t1', SENT, { attachments: [attachments[0]] }) });
    expect(landedTurns(landedSnapshot, [clean])[0].marks).toBeNull();
  });
});

describe('matchTurns: which stored messages are a turn\'s copies', () => {
  const cases: { name: string; messages: ChatMessage[]; turns: PendingTurn[]; found: Array<[number, number, boolean]> }[] = [
    {
      name: 'the prompt by its own id, whatever its text became',
      messages: [msg('temp_t1', 'user', 'trimmed prompt'), msg('d2', 'agent', 'a')],
      turns: [turn('t1', 'done')],
      found: [[0, 1, true]],
    },
    {
      name: 'the answer the daemon named, past an earlier answer',
      messages: [msg('d1', 'user', 'prompt t1'), msg('x', 'agent', 'other'), msg('d2', 'agent', 'named')],
      turns: [turn('t1', 'done', { storedAgentId: 'd2' })],
      found: [[0, 2, true]],
    },
    {
      name: 'a named answer not stored yet: the first answer after the prompt',
      messages: [msg('d1', 'user', 'prompt t1'), msg('x', 'agent', 'other')],
      turns: [turn('t1', 'done', { storedAgentId: 'd9' })],
      found: [[0, 1, true]],
    },
    {
      name: 'a named answer another turn claimed is not taken twice',
      messages: [msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'a1'), msg('d3', 'user', 'prompt t2')],
      turns: [turn('t1', 'done'), turn('t2', 'done', { storedAgentId: 'd2' })],
      found: [
        [0, 1, true],
        [2, -1, false],
      ],
    },
    {
      name: 'a message the page knew at the send is never a copy',
      messages: [msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'a')],
      turns: [turn('t1', 'done', { knownMessageIds: ['d1', 'd2'] })],
      found: [[-1, -1, false]],
    },
    {
      name: 'an answer the page knew is not the answer',
      messages: [msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'a')],
      turns: [turn('t1', 'done', { knownMessageIds: ['d2'] })],
      found: [[0, -1, false]],
    },
    {
      name: "a running turn's answer stays the page's own",
      messages: [msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'a')],
      turns: [turn('t1', 'running')],
      found: [[0, -1, false]],
    },
    ...(['done', 'failed', 'stopped'] as const).map((status) => ({
      name: `a ${status} turn takes its stored answer`,
      messages: [msg('d1', 'user', 'prompt t1'), msg('d2', 'agent', 'a')],
      turns: [turn('t1', status)],
      found: [[0, 1, true]] as Array<[number, number, boolean]>,
    })),
    {
      name: 'the same prompt sent twice: the first stored copy, first in the engagement, is the first turn\'s only',
      messages: [msg('d1', 'user', 'same'), msg('d2', 'agent', 'a')],
      turns: [turn('t1', 'done', { user: msg('u1', 'user', 'same', SENT) }), turn('t2', 'running', { user: msg('u2', 'user', 'same', SENT) })],
      found: [
        [0, 1, true],
        [-1, -1, false],
      ],
    },
    {
      name: 'a prompt of the same text but another role is not the copy',
      messages: [msg('d1', 'agent', 'prompt t1')],
      turns: [turn('t1', 'done')],
      found: [[-1, -1, false]],
    },
  ];
  it.each(cases)('$name', ({ messages, turns, found }) => {
    expect(matchTurns(messages, turns).map((m) => [m.user, m.agent, m.landed])).toEqual(found);
  });

  it('counts a running turn as live, and nothing else', () => {
    const all: PendingStatus[] = ['running', 'done', 'failed', 'stopped'];
    expect(all.filter(isLive)).toEqual(['running']);
  });
});

describe('withUploadMarks: the stored prompt\'s files with the page\'s failed-upload marks', () => {
  const file = (name: string, extra: Record<string, unknown> = {}) => ({ name, size: 1, type: 'text/csv', ...extra });
  const names = (m: ChatMessage) =>
    (m.attachments ?? []).map((a) => `${a.name}${(a as { upload_failed?: boolean }).upload_failed ? '!' : ''}${(a as { attachment_id?: string }).attachment_id ? '#' : ''}`);
  it.each<[string, ChatMessage, ReturnType<typeof file>[], string[] | 'same']>([
    ['no failed mark leaves the message as stored', msg('d1', 'user', 'p', SENT, { attachments: [file('a.csv', { attachment_id: 'x' })] }), [file('a.csv')], 'same'],
    ['the failed file goes back in its place', msg('d1', 'user', 'p', SENT, { attachments: [file('a.csv', { attachment_id: 'x' }), file('c.csv', { attachment_id: 'y' })] }), [file('a.csv'), file('b.pdf', { upload_failed: true }), file('c.csv')], ['a.csv#', 'b.pdf!', 'c.csv#']],
    ['files listed under the metadata count as stored', msg('d1', 'user', 'p', SENT, { metadata: { attachments: [file('a.csv', { attachment_id: 'x' }) as never] } }), [file('b.pdf', { upload_failed: true }), file('a.csv')], ['b.pdf!', 'a.csv#']],
    ['a stored file the page did not list stays, last', msg('d1', 'user', 'p', SENT, { attachments: [file('z.csv', { attachment_id: 'z' })] }), [file('b.pdf', { upload_failed: true })], ['b.pdf!', 'z.csv#']],
    ['a file the daemon does not list stays as the page had it', msg('d1', 'user', 'p', SENT), [file('a.csv'), file('b.pdf', { upload_failed: true })], ['a.csv', 'b.pdf!']],
    ['the daemon\'s order of the files does not reorder them', msg('d1', 'user', 'p', SENT, { attachments: [file('a.csv', { attachment_id: 'x' }), file('c.csv', { attachment_id: 'y' })] }), [file('c.csv'), file('b.pdf', { upload_failed: true }), file('a.csv')], ['c.csv#', 'b.pdf!', 'a.csv#']],
    ['a failed file does not take the stored copy of its namesake', msg('d1', 'user', 'p', SENT, { attachments: [file('export.csv', { attachment_id: 'x' })] }), [file('export.csv', { upload_failed: true }), file('export.csv')], ['export.csv!', 'export.csv#']],
    ['two files of one name are matched one each', msg('d1', 'user', 'p', SENT, { attachments: [file('a.csv', { attachment_id: '1' }), file('a.csv', { attachment_id: '2' })] }), [file('a.csv'), file('x.pdf', { upload_failed: true }), file('a.csv')], ['a.csv#', 'x.pdf!', 'a.csv#']],
  ])('%s', (_name, message, marks, expected) => {
    const out = withUploadMarks(message, marks);
    if (expected === 'same') expect(out).toBe(message);
    else expect(names(out)).toEqual(expected);
  });
});
