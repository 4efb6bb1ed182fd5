// @vitest-environment node
// The daemon client against small loopback servers: what each read does when
// the daemon is away, fails, answers garbage or never answers; what every
// request carries; and the error texts of the calls without a fallback.

import type { ServerResponse } from 'node:http';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { DaemonApiClient, DaemonRequestError, uploadTimeoutMs } from './client';
import { EmbeddedFallbackStore, type KeyValueStorage } from './offlineStore';
import { EMBEDDED_WORKPAPER_TEXT } from './offlineSamples';
import { closedLoopbackPort, sendJson, sendText, startLoopbackServer, type LoopbackServer, type RecordedRequest } from './testing/loopbackServer';

class MemoryStorage implements KeyValueStorage {
  readonly data = new Map<string, string>();
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.data.set(key, value);
  }
}

let server: LoopbackServer;
let deadUrl: string;
let store: EmbeddedFallbackStore;

beforeAll(async () => {
  server = await startLoopbackServer((_req, res) => sendJson(res, 404, { message: 'unset' }));
  deadUrl = `http://127.0.0.1:${await closedLoopbackPort()}`;
});
afterAll(() => server.close());
beforeEach(() => {
  server.requests.length = 0;
  store = new EmbeddedFallbackStore({ storage: new MemoryStorage(), now: () => 1_780_000_000_000 });
});

function client(baseUrl = server.baseUrl): DaemonApiClient {
  return new DaemonApiClient(baseUrl, { store, readTimeoutMs: 150, writeTimeoutMs: 150, uploadTimeoutPerMiBMs: 150 });
}

type Mode = 'network error' | 'status 500' | 'not JSON' | 'wrong shape' | 'no answer';

interface ReadCase {
  name: string;
  call: (c: DaemonApiClient) => Promise<unknown>;
  good: unknown;
  wrongShape?: unknown;
  /** What a good reply reads as; default: the reply itself. */
  expectedGood?: unknown;
  isFallback: (result: unknown) => boolean;
  modes: Mode[];
}

const ALL: Mode[] = ['network error', 'status 500', 'not JSON', 'wrong shape', 'no answer'];
const ids = (list: unknown, key: string) => (list as Array<Record<string, unknown>>).map((x) => x[key]);

const reads: ReadCase[] = [
  {
    name: 'getHealth',
    call: (c) => c.getHealth(),
    good: { status: 'DEGRADED', air_gapped: true },
    wrongShape: { ok: true },
    isFallback: (r) => (r as { simulated?: boolean; status: string }).simulated === true && (r as { status: string }).status === 'HEALTHY',
    modes: ALL,
  },
  {
    name: 'getModels',
    call: (c) => c.getModels(),
    good: [{ model_id: 'local-one' }],
    wrongShape: { models: [{ model_id: 'x' }] },
    isFallback: (r) => ids(r, 'model_id').join() === 'kavri-financial-specialist,deterministic-arithmetic-v1,gemma3:latest',
    modes: ALL,
  },
  {
    name: 'getCapabilities',
    call: (c) => c.getCapabilities(),
    good: [{ capability_id: 'cap_x', name: 'X' }],
    wrongShape: {},
    isFallback: (r) => ids(r, 'capability_id')[0] === 'cap_reconciliation_audit',
    modes: ALL,
  },
  {
    name: 'getConversations',
    call: (c) => c.getConversations(),
    good: [{ conversation_id: 'conv_d', title: 'Daemon', messages: [] }],
    wrongShape: { conversations: [] },
    isFallback: (r) => ids(r, 'conversation_id').join() === 'conv_forensic_audit_seed',
    modes: ALL,
  },
  {
    name: 'getConversation',
    call: (c) => c.getConversation('conv_x'),
    good: { conversation_id: 'conv_x', title: 'Daemon', messages: [] },
    wrongShape: [],
    isFallback: (r) => (r as { title: string }).title === 'Audit Investigation',
    modes: ALL,
  },
  {
    name: 'createConversation',
    call: (c) => c.createConversation('Q4 close'),
    good: { conversation_id: 'conv_new', title: 'Q4 close', messages: [] },
    wrongShape: { id: 'conv_new' },
    isFallback: (r) => /^conv_[0-9a-z]{8}$/.test((r as { conversation_id: string }).conversation_id),
    modes: ALL,
  },
  {
    name: 'getArtifacts',
    call: (c) => c.getArtifacts(),
    good: [],
    wrongShape: { artifacts: [] },
    isFallback: (r) => ids(r, 'artifact_id').join() === 'art_q3_ebitda_bridge_01',
    modes: ALL,
  },
  {
    name: 'fetchArtifactText',
    // Only the offline sample deliverable has a stand-in text.
    call: (c) => c.fetchArtifactText('art_q3_ebitda_bridge_01'),
    good: 'plain text, not JSON',
    isFallback: (r) => r === EMBEDDED_WORKPAPER_TEXT,
    modes: ['network error', 'status 500', 'no answer'],
  },
];

function serve(mode: Mode, rc: ReadCase): (req: RecordedRequest, res: ServerResponse) => void {
  switch (mode) {
    case 'status 500':
      return (_q, res) => sendJson(res, 500, { message: 'broken' });
    case 'not JSON':
      return (_q, res) => sendText(res, 200, '<html>busy</html>', 'text/html');
    case 'wrong shape':
      return (_q, res) => sendJson(res, 200, rc.wrongShape);
    case 'no answer':
      return () => undefined;
    default:
      return (_q, res) => sendJson(res, 404, {});
  }
}

describe('fall-back decisions of the reads', () => {
  const table = reads.flatMap((rc) => rc.modes.map((mode) => ({ read: rc.name, mode, rc })));
  it.each(table)('$read falls back on $mode', async ({ mode, rc }) => {
    server.setHandler(serve(mode, rc));
    const result = await rc.call(client(mode === 'network error' ? deadUrl : server.baseUrl));
    expect(rc.isFallback(result)).toBe(true);
  });

  it.each(reads)('$name returns a good reply as the daemon sent it', async (rc) => {
    server.setHandler((_q, res) => (typeof rc.good === 'string' ? sendText(res, 200, rc.good) : sendJson(res, 200, rc.good)));
    const result = await rc.call(client());
    expect(result).toEqual(rc.expectedGood ?? rc.good);
    expect(rc.isFallback(result)).toBe(false);
  });

  it('takes the built-in models for an empty list, but keeps an empty conversation list', async () => {
    server.setHandler((_q, res) => sendJson(res, 200, []));
    expect(ids(await client().getModels(), 'model_id')).toHaveLength(3);
    expect(await client().getConversations()).toEqual([]);
  });

  it('returns artifact text of a 200 reply even when empty; a real deliverable that fails never reads as the workpaper', async () => {
    server.setHandler((_q, res) => sendText(res, 200, ''));
    expect(await client().fetchArtifactText('a')).toBe('');
    server.setHandler((_q, res) => sendJson(res, 404, { message: 'Artifact not found' }));
    expect(await client().fetchArtifactText('art_q3_ebitda_bridge_01')).toBe(EMBEDDED_WORKPAPER_TEXT);
    await expect(client().fetchArtifactText('art_real')).rejects.toThrow('Artifact not found');
    server.setHandler(() => undefined);
    await expect(client().fetchArtifactText('art_real')).rejects.toThrow(/did not answer GET/);
    await expect(client(deadUrl).fetchArtifactText('art_real')).rejects.toThrow();
  });

  const strictReads: Array<{ name: string; call: (c: DaemonApiClient) => Promise<unknown> }> = [
    { name: 'getConversations', call: (c) => c.getConversations({ fallback: false }) },
    { name: 'getArtifacts', call: (c) => c.getArtifacts(undefined, { fallback: false }) },
    { name: 'createConversation', call: (c) => c.createConversation('T', { fallback: false }) },
  ];
  it.each(strictReads)('$name without the fallback passes the failure on and stores nothing offline', async ({ call }) => {
    server.setHandler((_q, res) => sendJson(res, 500, { message: 'database is locked' }));
    await expect(call(client())).rejects.toThrow('database is locked');
    await expect(call(client(deadUrl))).rejects.toThrow();
    server.setHandler(() => undefined);
    await expect(call(client())).rejects.toThrow(/did not answer/);
    expect(store.loadEmbeddedConversations().map((c) => c.conversation_id)).toEqual(['conv_forensic_audit_seed']);
  });

  it('scales the upload time-out with the body, and lets a Stop end a write at once', async () => {
    expect(uploadTimeoutMs(10)).toBe(30_000);
    expect(uploadTimeoutMs(3 * 1024 * 1024 + 1)).toBe(120_000);
    server.setHandler(() => undefined);
    const stop = new AbortController();
    const started = Date.now();
    const upload = client().uploadAttachment({ filename: 'a.csv', contentBase64: 'YQ==', signal: stop.signal });
    setTimeout(() => stop.abort(), 20);
    await expect(upload).rejects.toThrow();
    expect(Date.now() - started).toBeLessThan(140);
    // Stopped, a create does not fall back to an offline engagement either.
    const stopped = new AbortController();
    stopped.abort();
    await expect(client().createConversation('T', { signal: stopped.signal })).rejects.toThrow();
  });

  it('creates an offline engagement titled "New Investigation" when none is given and no daemon answers', async () => {
    const created = await client(deadUrl).createConversation();
    expect(created.title).toBe('New Investigation');
    expect(store.loadEmbeddedConversations()[0].conversation_id).toBe(created.conversation_id);
  });
});

describe('calls without a fallback', () => {
  const failures: Array<{ name: string; reply: (res: ServerResponse) => void; call: (c: DaemonApiClient) => Promise<unknown>; message: string | RegExp; status?: number }> = [
    {
      name: 'a JSON error message replaces the generic text',
      reply: (res) => sendJson(res, 500, { message: 'Title must not be empty' }, 'Internal Server Error'),
      call: (c) => c.renameConversation('c1', ''),
      message: 'Title must not be empty',
      status: 500,
    },
    {
      name: 'an HTML error body gives the status and reason phrase',
      reply: (res) => sendText(res, 500, '<h1>oops</h1>', 'text/html', 'Internal Server Error'),
      call: (c) => c.renameConversation('c1', 'x'),
      message: 'Server error 500: Internal Server Error',
      status: 500,
    },
    {
      name: 'an empty reason phrase ends after the colon and blank',
      reply: (res) => {
        res.writeHead(502, '', { 'Content-Length': 0 });
        res.end();
      },
      call: (c) => c.getHardware(),
      message: /^Server error 502: ?$/,
      status: 502,
    },
    {
      name: 'an empty message falls back to the generic text',
      reply: (res) => sendJson(res, 404, { message: '' }, 'Not Found'),
      call: (c) => c.getArtifactSlides('a'),
      message: 'Server error 404: Not Found',
      status: 404,
    },
    {
      name: 'a deletion answered 204 without a body fails',
      reply: (res) => {
        res.writeHead(204);
        res.end();
      },
      call: (c) => c.deleteConversation('c1'),
      message: "The daemon's reply to DELETE /api/conversations/c1 is not JSON.",
      status: 204,
    },
    {
      name: 'a hardware reply that is not an object fails',
      reply: (res) => sendJson(res, 200, ['gpu']),
      call: (c) => c.getHardware(),
      message: "The daemon's reply to GET /api/diagnostics/hardware is not a hardware report.",
    },
    {
      name: 'a read that never completes times out',
      reply: () => undefined,
      call: (c) => c.getHardware(),
      message: 'The local AI daemon did not answer GET /api/diagnostics/hardware within 0.15 s.',
    },
  ];
  it.each(failures)('$name', async ({ reply, call, message, status }) => {
    server.setHandler((_q, res) => reply(res));
    const error = await call(client()).then(
      () => null,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(DaemonRequestError);
    expect((error as Error).message).toMatch(message);
    expect((error as DaemonRequestError).status).toBe(status);
  });

  it('passes a transport failure on', async () => {
    await expect(client(deadUrl).uploadAttachment({ filename: 'a.csv', contentBase64: '' })).rejects.toThrow();
    await expect(client(deadUrl).refineChat({ conversationId: 'c', action: 'SHORTER' })).rejects.toThrow();
  });

  it('returns the success of a deletion and of an artifact open', async () => {
    server.setHandler((_q, res) => sendJson(res, 200, { success: true }));
    expect(await client().deleteConversation('c1')).toBe(true);
    expect(await client().openArtifact('a1')).toBe(true);
    // The open reply is read whatever its status.
    server.setHandler((_q, res) => sendJson(res, 404, { success: false, message: 'gone' }));
    expect(await client().openArtifact('a1')).toBe(false);
    server.setHandler((_q, res) => sendText(res, 200, 'ok'));
    await expect(client().openArtifact('a1')).rejects.toThrow(DaemonRequestError);
  });

  it('answers the model-hub commands with true only for a 2xx reply', async () => {
    server.setHandler((req, res) => sendJson(res, req.url.endsWith('pause') ? 409 : 200, {}));
    expect(await client().startModelHubDownload()).toBe(true);
    expect(await client().pauseModelHubDownload()).toBe(false);
    expect(await client(deadUrl).resumeModelHubDownload()).toBe(false);
    // A daemon that never answers a command is a refusal, within the write time-out.
    server.setHandler(() => undefined);
    expect(await client().rollbackModelHub()).toBe(false);
    await expect(client().openArtifact('a1')).rejects.toThrow(/did not answer POST/);
  });

  it('reads the model-hub status, and fails without one', async () => {
    server.setHandler((_q, res) => sendJson(res, 200, { state: 'DOWNLOADING', overall_percentage: 42.5 }));
    expect(await client().getModelHubStatus()).toEqual({ state: 'DOWNLOADING', overall_percentage: 42.5 });
    server.setHandler((_q, res) => sendJson(res, 503, {}));
    await expect(client().getModelHubStatus()).rejects.toThrow('HTTP 503');
    await expect(client(deadUrl).getModelHubStatus()).rejects.toThrow();
  });
});

describe('what the requests carry', () => {
  const ok = (req: RecordedRequest, res: ServerResponse) => {
    if (req.url.includes('/content')) return sendText(res, 200, 'x');
    if (req.url.startsWith('/api/conversations') && req.method !== 'DELETE') return sendJson(res, 200, { conversation_id: 'c', title: '', messages: [] });
    if (req.url === '/api/model-hub/status') return sendJson(res, 200, { state: 'INSTALLED' });
    if (req.url.startsWith('/api/artifacts?') || req.url === '/api/models') return sendJson(res, 200, [{ artifact_id: 'a', model_id: 'm' }]);
    return sendJson(res, 200, { success: true, attachment_id: 'att', status: 'HEALTHY' });
  };

  it('sends the JSON content type on every request through the common path, reads included, and no header elsewhere', async () => {
    server.setHandler(ok);
    const c = client();
    await c.getHealth();
    await c.getModels();
    await c.getConversation('c');
    await c.deleteConversation('c');
    await c.getArtifacts('t');
    await c.fetchArtifactText('a');
    await c.getModelHubStatus();
    await c.pauseModelHubDownload();
    const seen = server.requests.map((r) => [r.method, r.url.split('?')[0], r.headers['content-type'] ?? null]);
    expect(seen).toEqual([
      ['GET', '/api/health', 'application/json'],
      ['GET', '/api/models', 'application/json'],
      ['GET', '/api/conversations/c', 'application/json'],
      ['DELETE', '/api/conversations/c', 'application/json'],
      ['GET', '/api/artifacts', 'application/json'],
      ['GET', '/api/artifacts/a/content', null],
      ['GET', '/api/model-hub/status', null],
      ['POST', '/api/model-hub/pause', null],
    ]);
  });

  it('encodes identifiers in paths and the task query', async () => {
    server.setHandler(ok);
    const c = client();
    await c.getConversation('a/b?c#d');
    await c.renameConversation('../health', 'T');
    await c.getArtifacts('task 1/ü');
    expect(c.getArtifactContentUrl('x/../y')).toBe(`${server.baseUrl}/api/artifacts/x%2F..%2Fy/content`);
    expect(server.requests.map((r) => r.url)).toEqual([
      '/api/conversations/a%2Fb%3Fc%23d',
      '/api/conversations/..%2Fhealth',
      '/api/artifacts?task_id=task%201%2F%C3%BC',
    ]);
  });

  it('writes the request bodies with their defaults and without keys the caller left out', async () => {
    server.setHandler(ok);
    const c = client();
    await c.createConversation();
    await c.uploadAttachment({ filename: 'ledger.csv', contentBase64: 'YQ==', claimedMime: 'text/csv', conversationId: 'c' });
    await c.refineChat({ conversationId: 'c', action: 'TABLE' });
    await c.cancelTask('t');
    await c.submitTask({ objective: 'o' });
    await c.generateArtifact({ prompt: 'p' });
    await c.approveTask({ taskId: 't', stepId: 's', nonce: 'n' });
    expect(server.requests.map((r) => [r.url, JSON.parse(r.body)])).toEqual([
      ['/api/conversations', { title: 'New Investigation' }],
      ['/api/attachments', { filename: 'ledger.csv', content_base64: 'YQ==', claimed_mime: 'text/csv', conversation_id: 'c' }],
      ['/api/chat/refine', { conversation_id: 'c', action: 'TABLE' }],
      ['/api/tasks/t/cancel', { reason: 'User requested cancellation' }],
      ['/api/tasks', { objective: 'o', initial_context: {}, permissions: [] }],
      ['/api/artifacts/generate', { prompt: 'p', artifact_type: 'TEXT_REPORT', output_format: 'markdown', max_tokens: 256 }],
      ['/api/tasks/t/approve', { step_id: 's', nonce: 'n', decision_notes: 'Approved by user' }],
    ]);
  });
});
