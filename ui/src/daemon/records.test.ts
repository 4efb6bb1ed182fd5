// The record readers on well-formed, partial and hostile daemon payloads,
// and the shared reading rules that screens rely on.

import { describe, expect, it } from 'vitest';
import {
  artifactContentHash,
  artifactExtension,
  artifactSizeBytes,
  attachmentItemName,
  bytesToKb,
  citationView,
  encodeBody,
  isDaemonConnected,
  isHealthyReport,
  messageDeliverables,
  messageModelBadge,
  modelShortName,
  readAgentEvent,
  readArtifact,
  readArtifacts,
  readAttachmentReceipt,
  readChatMessage,
  readConversation,
  readConversations,
  readHardwareReport,
  readHealthReport,
  readModelHubStatus,
  readModels,
  readResponseSpec,
  readSlidesReply,
  readStreamDone,
  readStreamError,
  readStreamToken,
  receiptAttachmentId,
  sortConversationsNewestFirst,
  type Artifact,
  type ChatMessage,
} from './records';

const parse = (text: string): unknown => JSON.parse(text);

describe('conversation reader', () => {
  const cases: Array<{ name: string; input: unknown; expected: unknown }> = [
    {
      name: 'well-formed record keeps every key, unknown ones included',
      input: parse(
        '{"conversation_id":"c1","title":"T","created_at":1.5,"updated_at":2,"messages":[],"tasks":["t"],"extra":{"x":1}}',
      ),
      expected: { conversation_id: 'c1', title: 'T', created_at: 1.5, updated_at: 2, messages: [], tasks: ['t'], extra: { x: 1 } },
    },
    {
      name: 'missing title and messages read as empty',
      input: { conversation_id: 'c2' },
      expected: { conversation_id: 'c2', title: '', messages: [] },
    },
    {
      name: 'ill-typed optional fields are dropped',
      input: { conversation_id: 'c3', title: 7, updated_at: '2024', created_at: null, messages: 'x', tasks: [1, 'ok'], is_answering: 'yes' },
      expected: { conversation_id: 'c3', title: '', messages: [], tasks: ['ok'] },
    },
    {
      name: 'an answer being written is kept',
      input: { conversation_id: 'c5', title: 'Q3', messages: [], is_answering: true },
      expected: { conversation_id: 'c5', title: 'Q3', messages: [], is_answering: true },
    },
    {
      name: 'a time too large for a number is dropped',
      input: parse('{"conversation_id":"c4","title":"","messages":[],"updated_at":1e999}'),
      expected: { conversation_id: 'c4', title: '', messages: [] },
    },
    { name: 'no id', input: { title: 'x', messages: [] }, expected: null },
    { name: 'empty id', input: { conversation_id: '', title: 'x', messages: [] }, expected: null },
    { name: 'numeric id', input: { conversation_id: 5, title: 'x', messages: [] }, expected: null },
    { name: 'an array', input: [{ conversation_id: 'c' }], expected: null },
    { name: 'null', input: null, expected: null },
    { name: 'a text', input: 'conversation', expected: null },
  ];
  it.each(cases)('$name', ({ input, expected }) => {
    expect(readConversation(input)).toEqual(expected);
  });

  it('skips messages without an id and keeps the rest in order', () => {
    const c = readConversation({
      conversation_id: 'c',
      title: '',
      messages: [{ message_id: 'm1', content: 'a' }, { content: 'lost' }, null, { message_id: 'm2' }],
    });
    expect(c?.messages.map((m) => [m.message_id, m.content])).toEqual([
      ['m1', 'a'],
      ['m2', ''],
    ]);
  });

  it('does not let a __proto__ key reach any prototype', () => {
    const c = readConversation(parse('{"conversation_id":"c","__proto__":{"polluted":true},"messages":[]}'));
    expect(c?.conversation_id).toBe('c');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect((c as unknown as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('reads a list reply: not an array is no list, bad items are skipped', () => {
    expect(readConversations({ conversations: [] })).toBeNull();
    expect(readConversations([])).toEqual([]);
    expect(readConversations([{ conversation_id: 'a' }, 3, { title: 'no id' }])?.map((c) => c.conversation_id)).toEqual(['a']);
  });

  it('sorts newest first with absent times last and ties in order', () => {
    const list = readConversations([
      { conversation_id: 'old', updated_at: 1 },
      { conversation_id: 'undated' },
      { conversation_id: 'new', updated_at: 9 },
      { conversation_id: 'tie', updated_at: 1 },
    ])!;
    expect(sortConversationsNewestFirst(list).map((c) => c.conversation_id)).toEqual(['new', 'old', 'tie', 'undated']);
  });
});

describe('chat message reader and its rules', () => {
  it('reads metadata and drops what is ill-typed in it', () => {
    const m = readChatMessage({
      message_id: 'm',
      role: 'assistant',
      content: 'hi',
      is_verified: 'true',
      metadata: { model: 3, is_streaming: true, response_spec: 'x', artifact_result: { artifact_id: 'a1' }, custom: 1 },
    })!;
    expect(m.is_verified).toBeUndefined();
    expect(m.metadata).toEqual({
      is_streaming: true,
      artifact_result: { artifact_id: 'a1', artifact_type: '', filename: '', mime_type: '' },
      custom: 1,
    });
    expect(messageModelBadge(m)).toBe('Gemma 3');
  });

  it.each([
    [{ name: 'a.csv', original_filename: 'b.csv' }, 'a.csv'],
    [{ name: '', original_filename: 'b.csv' }, 'b.csv'],
    [{}, 'Attachment'],
  ])('names attachment %j as %s', (item, name) => {
    expect(attachmentItemName(item)).toBe(name);
  });

  const artifacts: Artifact[] = [
    { artifact_id: 'a1', artifact_type: 'PDF', filename: 'x.pdf', mime_type: 'application/pdf', task_id: 't1' },
    { artifact_id: 'a2', artifact_type: 'CSV', filename: 'y.csv', mime_type: 'text/csv', task_id: 't1' },
    { artifact_id: 'a3', artifact_type: 'CSV', filename: 'z.csv', mime_type: 'text/csv', task_id: 't2' },
  ];
  const deliverableCases: Array<{ name: string; message: ChatMessage; ids: string[] }> = [
    {
      name: 'own artifact_result first, then the task artifacts without a second copy',
      message: { message_id: 'm', content: '', task_id: 't1', metadata: { artifact_result: artifacts[1] } },
      ids: ['a2', 'a1'],
    },
    {
      name: 'the ResponseSpec names the artifact by id',
      message: { message_id: 'm', content: '', metadata: { response_spec: { metadata: { artifact_id: 'a3' } } } },
      ids: ['a3'],
    },
    {
      name: 'no task id lists no task artifacts',
      message: { message_id: 'm', content: '' },
      ids: [],
    },
  ];
  it.each(deliverableCases)('deliverables: $name', ({ message, ids }) => {
    expect(messageDeliverables(message, artifacts).map((a) => a.artifact_id)).toEqual(ids);
  });
});

describe('ResponseSpec rules', () => {
  it('reads hostile tables and citations without throwing', () => {
    const responseSpec = readResponseSpec({
      tables: [
        { columns: ['A', 2, null], rows: [['x', 1, { evil: true }, true], 'not a row', [null]] },
        { title: 'no columns', rows: [] },
        'table',
      ],
      citations: ['plain text', { label: '', page_number: 0 }, { label: 'L', page_number: '12', source_document: 'inv.pdf' }, 42],
      calculations: 'nope',
    })!;
    expect(responseSpec.tables).toEqual([{ columns: ['A', '2', ''], rows: [['x', 1, '', 'true'], ['']] }]);
    expect(responseSpec.calculations).toBeUndefined();
    expect(responseSpec.citations!.map((c, i) => citationView(c, i))).toEqual([
      { label: 'Citation #1', source_document: 'Attached Document', excerpt: 'plain text' },
      { label: 'Citation #2', source_document: 'Attached Document', page_number: 0 },
      { label: 'L', source_document: 'inv.pdf', page_number: '12' },
    ]);
  });
});

describe('artifact reader and its rules', () => {
  it.each([
    ['size_bytes 0 takes file_size_bytes', { artifact_id: 'a', size_bytes: 0, file_size_bytes: 4280 }, 4280, 4],
    ['size_bytes wins when set', { artifact_id: 'a', size_bytes: 2048, file_size_bytes: 4280 }, 2048, 2],
    ['a size in text is dropped', { artifact_id: 'a', size_bytes: '4096' }, 0, 0],
  ])('%s', (_name, input, bytes, kb) => {
    const a = readArtifact(input)!;
    expect(artifactSizeBytes(a)).toBe(bytes);
    expect(bytesToKb(artifactSizeBytes(a))).toBe(kb);
  });

  it('takes the sha256 alternative only when content_hash is absent or empty', () => {
    expect(artifactContentHash(readArtifact({ artifact_id: 'a', content_hash: '', content_hash_sha256: 'ff' })!)).toBe('ff');
    expect(artifactContentHash(readArtifact({ artifact_id: 'a', content_hash: 'ab', content_hash_sha256: 'ff' })!)).toBe('ab');
  });

  it.each([
    ['Report.Final.PDF', 'pdf'],
    ['noext', ''],
    ['trailing.', ''],
  ])('extension of %s is "%s"', (name, ext) => {
    expect(artifactExtension(name)).toBe(ext);
  });

  it('reads lists, skipping artifacts without an id', () => {
    expect(readArtifacts({})).toBeNull();
    expect(readArtifacts([{ artifact_id: 'x', artifact_type: 'PDF' }, { filename: 'y' }])?.map((a) => a.artifact_id)).toEqual(['x']);
  });
});

describe('health, models, hub and other replies', () => {
  it.each([
    [{ status: 'HEALTHY' }, true],
    [{ status: 'healthy' }, false],
    [{ status: 'DEGRADED' }, false],
  ])('health %j healthy: %s', (input, healthy) => {
    expect(isHealthyReport(readHealthReport(input))).toBe(healthy);
  });

  it('rejects a health reply without a text status, and never lets a daemon claim to be simulated', () => {
    expect(readHealthReport({ status: 1 })).toBeNull();
    expect(readHealthReport([])).toBeNull();
    const report = readHealthReport({ status: 'HEALTHY', simulated: true })!;
    expect(report.simulated).toBeUndefined();
    expect(isDaemonConnected(report)).toBe(true);
    expect(isDaemonConnected({ status: 'HEALTHY', simulated: true })).toBe(false);
  });

  it('reads models, skipping those without an id', () => {
    expect(readModels([{ model_id: 'm', context_window: '32k' }, { model_family: 'x' }])).toEqual([{ model_id: 'm' }]);
    expect(readModels('models')).toBeNull();
  });

  it.each([
    ['vor-laxis-sentinel-v1', 'SENTINEL'],
    ['gemma3:latest', 'GEMMA3:LATEST'],
  ])('top-bar model name of %s is %s', (id, shown) => {
    expect(modelShortName(id)).toBe(shown);
  });

  it('reads a hub status: components keep their order; bad entries are dropped', () => {
    const s = readModelHubStatus({
      state: 'DOWNLOADING',
      overall_percentage: 42.5,
      current_component: null,
      error_message: 5,
      components_progress: { b: { name: 'B', percentage: 37.6 }, a: { status: 'VERIFIED' }, bad: 'x' },
    })!;
    expect(Object.keys(s.components_progress!)).toEqual(['b', 'a']);
    expect(s.current_component).toBeNull();
    expect(s.error_message).toBeUndefined();
    expect(readModelHubStatus({ overall_percentage: 1 })).toBeNull();
  });

  it('reads a hardware report with absent parts as empty', () => {
    expect(readHardwareReport({})).toEqual({ hardware: {}, gpu: {} });
    expect(readHardwareReport({ hardware: { logical_cores: '8', cpu_model: 'X, 8 cores' }, gpu: [] })).toEqual({
      hardware: { cpu_model: 'X, 8 cores' },
      gpu: {},
    });
    expect(readHardwareReport(null)).toBeNull();
  });

  it.each([
    [{ attachment_id: 'att_1' }, 'att_1'],
    [{ attachment: { attachment_id: 'att_2' } }, 'att_2'],
    [{ attachment_id: '', attachment: { attachment_id: 'att_3' } }, 'att_3'],
    [{ attachment: {} }, null],
    [{ id: 'x' }, null],
  ])('attachment receipt %j names %s', (input, id) => {
    expect(receiptAttachmentId(readAttachmentReceipt(input))).toBe(id);
  });

  it('reads slides: a deck without slides is empty; a bad financial summary is dropped', () => {
    expect(readSlidesReply({})).toEqual({ slides: [] });
    const deck = readSlidesReply({
      slides: [
        { slide_number: 1, title: 'One', financial_summary: { expected: 1, stated: 2 }, tables: [[['h'], [3]]] },
        { slide_number: 1.5, title: 'bad' },
        { title: 'no number' },
      ],
    })!;
    expect(deck.slides).toEqual([{ slide_number: 1, title: 'One', tables: [[['h'], ['3']]] }]);
  });

  it.each([
    [{ expected: 1, stated: 2, variance: 1, currency: 'EUR' }, { expected: 1, stated: 2, variance: 1, currency: 'EUR' }],
    [{ expected: 1, stated: 2, variance: 1, currency: '' }, { expected: 1, stated: 2, variance: 1, currency: '' }],
    // A deck made before figures named their currency, and a currency that is no text.
    [{ expected: 1, stated: 2, variance: 1 }, { expected: 1, stated: 2, variance: 1 }],
    [{ expected: 1, stated: 2, variance: 1, currency: 978 }, { expected: 1, stated: 2, variance: 1 }],
  ])('reads the currency of a slide\'s figures from %j', (summary, read) => {
    const deck = readSlidesReply({ slides: [{ slide_number: 2, title: 'Variance', financial_summary: summary }] })!;
    expect(deck.slides[0].financial_summary).toEqual(read);
  });
});

describe('stream payloads and request bodies', () => {
  it.each([
    [{ delta: 'a', accumulated: 'ab' }, { delta: 'a', accumulated: 'ab' }],
    [{ delta: 'a' }, { delta: 'a', accumulated: '' }],
    [null, { delta: '', accumulated: '' }],
  ])('token %j', (input, expected) => {
    expect(readStreamToken(input)).toEqual(expected);
  });

  it.each([
    [{}, 'Stream error'],
    [{ error: '' }, 'Stream error'],
    [{ error: 'No such attachment' }, 'No such attachment'],
    ['boom', 'Stream error'],
  ])('error %j reads %s', (input, message) => {
    expect(readStreamError(input).error).toBe(message);
  });

  it('reads done: only true is verified; unknown keys are carried', () => {
    expect(readStreamDone({ accumulated: 'x', is_verified: 'yes', finish_reason: 'completed', extra: 1 })).toEqual({
      accumulated: 'x',
      is_verified: false,
      finish_reason: 'completed',
      extra: 1,
    });
  });

  it('reads agent events', () => {
    expect(readAgentEvent({ event_type: 'STEP', semantic_label: 'Reading ledger', task_id: 3 })).toEqual({
      event_type: 'STEP',
      semantic_label: 'Reading ledger',
    });
    expect(readAgentEvent('x')).toBeNull();
  });

  it('leaves out keys the caller did not give', () => {
    expect(encodeBody({ filename: 'a', task_id: undefined, nested: { x: undefined, y: 1 } })).toBe('{"filename":"a","nested":{"y":1}}');
  });
});
