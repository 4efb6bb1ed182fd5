// @vitest-environment node
// Chat turns through the client against loopback servers that stream,
// fail, break or go silent, and the canned answer when nothing answers.

import type { ServerResponse } from 'node:http';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  STREAM_ENDED_EARLY_MESSAGE,
  STREAM_LOST_MESSAGE,
  STREAM_UNREACHABLE_MESSAGE,
  streamStartTimeoutMessage,
  type StreamChatArgs,
  type StreamHandle,
} from './chatStream';
import { DaemonApiClient } from './client';
import { chooseCannedReply, OFFLINE_SAMPLE_NOTICE } from './offlineSamples';
import { CONVERSATIONS_STORAGE_KEY, EmbeddedFallbackStore, type KeyValueStorage } from './offlineStore';
import type { ChatStreamDone } from './records';
import { closedLoopbackPort, sendJson, sendText, startLoopbackServer, type Handler, type LoopbackServer } from './testing/loopbackServer';

class MemoryStorage implements KeyValueStorage {
  readonly data = new Map<string, string>();
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.data.set(key, value);
  }
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function sse(event: string, data: unknown): string {
  return `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
}

/** Writes the pieces one after another with a pause, so they arrive as separate chunks. */
async function streamPieces(res: ServerResponse, pieces: string[], end = true): Promise<void> {
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  for (const piece of pieces) {
    res.write(piece);
    await sleep(5);
  }
  if (end) res.end();
}

interface Recorder {
  log: Array<[string, ...unknown[]]>;
  finished: Promise<void>;
  args: Pick<StreamChatArgs, 'onToken' | 'onDone' | 'onError'>;
}

function recorder(): Recorder {
  const log: Recorder['log'] = [];
  let resolve!: () => void;
  const finished = new Promise<void>((r) => (resolve = r));
  return {
    log,
    finished,
    args: {
      onToken: (delta, accumulated) => log.push(['token', delta, accumulated]),
      onDone: (payload) => {
        log.push(['done', payload]);
        resolve();
      },
      onError: (error) => {
        log.push(['error', error.message]);
        resolve();
      },
    },
  };
}

let server: LoopbackServer;
let storage: MemoryStorage;
let store: EmbeddedFallbackStore;

beforeAll(async () => {
  server = await startLoopbackServer((_q, res) => sendJson(res, 404, {}));
});
afterAll(() => server.close());
beforeEach(() => {
  server.requests.length = 0;
  storage = new MemoryStorage();
  store = new EmbeddedFallbackStore({ storage, now: () => 1_780_000_000_000 });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function client(baseUrl = server.baseUrl): DaemonApiClient {
  return new DaemonApiClient(baseUrl, { store, now: () => 1_780_000_000_000 });
}

function turn(c: DaemonApiClient, rec: Recorder, extra: Partial<StreamChatArgs> = {}): StreamHandle {
  return c.streamChatMessage({ conversationId: 'conv_d1', content: 'Reconcile the ledger', modelPreference: 'auto', ...rec.args, ...extra });
}

describe('a turn the daemon answers', () => {
  it('streams tokens and done, across chunk boundaries, and posts the request as written', async () => {
    const done = { accumulated: 'Variance is €50.00', is_verified: true, response_spec: { calculations: [{ variance: 50 }] }, extra: 'kept' };
    const text = sse('token', { delta: 'Variance ', accumulated: 'Variance ' }) + sse('token', { delta: 'is €50.00', accumulated: 'Variance is €50.00' }) + sse('done', done);
    const bytes = Buffer.from(text);
    const cut = bytes.indexOf(Buffer.from('€')) + 1; // inside the euro sign
    server.setHandler(async (_q, res) => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      for (const part of [bytes.subarray(0, 9), bytes.subarray(9, cut), bytes.subarray(cut)]) {
        res.write(part);
        await sleep(5);
      }
      res.end();
    });
    const rec = recorder();
    turn(client(), rec, { attachmentIds: ['att_1'], modelPreference: 'deterministic-arithmetic-v1' });
    await rec.finished;
    await sleep(20);
    expect(rec.log).toEqual([
      ['token', 'Variance ', 'Variance '],
      ['token', 'is €50.00', 'Variance is €50.00'],
      ['done', done],
    ]);
    const [req] = server.requests;
    expect(req.headers['content-type']).toBe('application/json');
    expect([req.method, req.url, JSON.parse(req.body)]).toEqual([
      'POST',
      '/api/chat/stream',
      { conversation_id: 'conv_d1', content: 'Reconcile the ledger', attachment_ids: ['att_1'], model_preference: 'deterministic-arithmetic-v1' },
    ]);
    expect(storage.data.size).toBe(0);
  });

  it('sends an empty attachment list when none is given', async () => {
    server.setHandler((_q, res) => streamPieces(res, [sse('done', { accumulated: 'x' })]));
    const rec = recorder();
    turn(client(), rec);
    await rec.finished;
    expect(JSON.parse(server.requests[0].body).attachment_ids).toEqual([]);
  });

  it('passes the daemon error on, and goes on reading events after it', async () => {
    server.setHandler((_q, res) =>
      streamPieces(res, [sse('token', { delta: 'a', accumulated: 'a' }), sse('error', {}), sse('token', { accumulated: 'late' })]),
    );
    const rec = recorder();
    turn(client(), rec);
    await rec.finished;
    // The turn has finished with the error; the late token is still on its way.
    await vi.waitFor(() => expect(rec.log).toHaveLength(3), { timeout: 10_000 });
    expect(rec.log).toEqual([
      ['token', 'a', 'a'],
      ['error', 'Stream error'],
      ['token', '', 'late'],
    ]);
  });

  it('skips data that is not JSON and a callback that throws', async () => {
    server.setHandler((_q, res) =>
      streamPieces(res, ['event: token\ndata: {broken\n\n', sse('token', { delta: 'x', accumulated: 'x' }), sse('done', { accumulated: 'x' })]),
    );
    const rec = recorder();
    const onToken = vi.fn(() => {
      throw new Error('screen bug');
    });
    turn(client(), rec, { onToken });
    await rec.finished;
    expect(onToken).toHaveBeenCalledTimes(1);
    expect(rec.log).toEqual([['done', { accumulated: 'x', is_verified: false }]]);
  });

  // Once the daemon has answered, a failure is an error of the turn: no
  // canned answer, and nothing stored offline under the daemon's id.
  const failures: Array<{ name: string; handler: Handler; log: Recorder['log'] }> = [
    {
      name: 'an error status whose body carries the daemon\'s message',
      handler: (_q, res) => sendJson(res, 400, { message: "Field 'content' is too long" }, 'Bad Request'),
      log: [['error', "Field 'content' is too long"]],
    },
    {
      name: 'an error status without a message',
      handler: (_q, res) => sendText(res, 503, '<html>busy</html>', 'text/html', 'Service Unavailable'),
      log: [['error', 'HTTP stream error: 503 Service Unavailable']],
    },
    {
      name: 'a connection broken after tokens arrived',
      handler: async (_q, res) => {
        await streamPieces(res, [sse('token', { delta: 'Partial', accumulated: 'Partial' })], false);
        await sleep(20);
        res.destroy();
      },
      log: [
        ['token', 'Partial', 'Partial'],
        ['error', STREAM_LOST_MESSAGE],
      ],
    },
    {
      name: 'a body that ends without done or error',
      handler: (_q, res) => streamPieces(res, [sse('token', { delta: 'Half', accumulated: 'Half' })]),
      log: [
        ['token', 'Half', 'Half'],
        ['error', STREAM_ENDED_EARLY_MESSAGE],
      ],
    },
  ];
  it.each(failures)('ends the turn with an error on $name, keeping what arrived', async ({ handler, log }) => {
    server.setHandler(handler);
    const rec = recorder();
    turn(client(), rec);
    await rec.finished;
    await sleep(60);
    expect(rec.log).toEqual(log);
    expect(storage.data.get(CONVERSATIONS_STORAGE_KEY)).toBeUndefined();
  });

  it('calls nothing after abort, even for events already on the way', async () => {
    let release!: () => void;
    const hold = new Promise<void>((r) => (release = r));
    server.setHandler(async (_q, res) => {
      await streamPieces(res, [sse('token', { delta: 'a', accumulated: 'a' }) + sse('token', { delta: 'b', accumulated: 'ab' })], false);
      await hold;
      res.end(sse('done', { accumulated: 'ab' }));
    });
    const rec = recorder();
    let handle!: StreamHandle;
    const seen: string[] = [];
    handle = turn(client(), rec, {
      onToken: (_d, acc) => {
        seen.push(acc);
        handle.abort();
      },
    });
    await vi.waitFor(() => expect(seen).toEqual(['a']), { timeout: 10_000 });
    release();
    // Nothing may follow the abort; a pause is all a test can give it.
    await sleep(40);
    expect(seen).toEqual(['a']);
    expect(rec.log).toEqual([]);
  });

  it('cancelBackend stops the turn and asks the daemon to stop it', async () => {
    server.setHandler((req, res) => {
      if (req.url === '/api/chat/cancel') return sendJson(res, 200, { success: true });
      return streamPieces(res, [sse('token', { delta: 'a', accumulated: 'a' })], false);
    });
    const rec = recorder();
    const handle = turn(client(), rec);
    await vi.waitFor(() => expect(rec.log).toHaveLength(1), { timeout: 10_000 });
    await handle.cancelBackend();
    await sleep(20);
    expect(rec.log).toEqual([['token', 'a', 'a']]);
    const cancel = server.requests.find((r) => r.url === '/api/chat/cancel')!;
    expect(JSON.parse(cancel.body)).toEqual({ conversation_id: 'conv_d1' });
    expect(cancel.headers['content-type']).toBe('application/json');
  });
});

describe('the canned answer when no daemon answers', () => {
  async function startOffline(rec: Recorder, content: string): Promise<StreamHandle> {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const c = client(`http://127.0.0.1:${await closedLoopbackPort()}`);
    const handle = c.streamChatMessage({ conversationId: 'conv_off', content, modelPreference: 'auto', ...rec.args });
    // The refused connection is real I/O; wait (on real timers) for the word timer to start.
    const deadline = Date.now() + 10_000;
    while (Date.now() < deadline && vi.getTimerCount() === 0) await sleep(5);
    expect(vi.getTimerCount()).toBe(1);
    return handle;
  }

  it('plays one word every 20 ms, records the turn, and ends unverified', async () => {
    const content = 'What is our variance on the Q3 invoices?';
    const words = chooseCannedReply(content).split(' ');
    const rec = recorder();
    await startOffline(rec, content);

    await vi.advanceTimersByTimeAsync(19);
    expect(rec.log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(rec.log).toEqual([['token', words[0], words[0]]]);
    await vi.advanceTimersByTimeAsync(20);
    expect(rec.log[1]).toEqual(['token', ` ${words[1]}`, `${words[0]} ${words[1]}`]);

    await vi.advanceTimersByTimeAsync(20 * (words.length - 2));
    expect(rec.log).toHaveLength(words.length);
    expect(storage.data.get(CONVERSATIONS_STORAGE_KEY)).toBeUndefined();

    await vi.advanceTimersByTimeAsync(20);
    const [kind, payload] = rec.log[words.length] as [string, ChatStreamDone];
    expect(kind).toBe('done');
    expect(payload).toEqual({
      conversation_id: 'conv_off',
      finish_reason: 'completed',
      accumulated: words.join(' '),
      is_verified: false,
      response_spec: { task_id: 'task_embedded_1780000000000', classification: 'FINANCIAL_RECONCILIATION', model: 'kavri-financial-specialist' },
    });
    expect(payload.accumulated.split('\n')[0]).toBe(OFFLINE_SAMPLE_NOTICE);
    expect(vi.getTimerCount()).toBe(0);

    const [stored] = store.loadEmbeddedConversations();
    expect(stored.conversation_id).toBe('conv_off');
    expect(stored.messages.map((m) => [m.role, m.content, m.is_verified])).toEqual([
      ['user', content, undefined],
      ['agent', payload.accumulated, false],
    ]);
  });

  it('stops at the next tick after cancelBackend: no done, nothing recorded', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const rec = recorder();
    const handle = await startOffline(rec, 'hello');
    await vi.advanceTimersByTimeAsync(60);
    expect(rec.log).toHaveLength(3);
    await handle.cancelBackend();
    await vi.advanceTimersByTimeAsync(5000);
    expect(rec.log).toHaveLength(3);
    expect(vi.getTimerCount()).toBe(0);
    expect(storage.data.get(CONVERSATIONS_STORAGE_KEY)).toBeUndefined();
    // The cancel request found no daemon either; that is only a warning.
    expect(warn).toHaveBeenCalledWith('Failed to signal backend chat cancellation:', expect.anything());
  });

  it('reports an error instead of a sample when the caller has seen a daemon', async () => {
    const c = client(`http://127.0.0.1:${await closedLoopbackPort()}`);
    const rec = recorder();
    turn(c, rec, { offlineSample: false });
    await rec.finished;
    expect(rec.log).toEqual([['error', STREAM_UNREACHABLE_MESSAGE]]);
    expect(storage.data.get(CONVERSATIONS_STORAGE_KEY)).toBeUndefined();
  });

  it('gives up on a daemon that accepts the turn but never starts answering', async () => {
    server.setHandler(() => undefined);
    const c = new DaemonApiClient(server.baseUrl, { store, streamStartTimeoutMs: 100 });
    const rec = recorder();
    turn(c, rec, { offlineSample: false });
    await rec.finished;
    expect(rec.log).toEqual([['error', streamStartTimeoutMessage(100)]]);
  });

  it('plays nothing when the turn was aborted before the connection failed', async () => {
    const c = client(`http://127.0.0.1:${await closedLoopbackPort()}`);
    const rec = recorder();
    const handle = turn(c, rec);
    handle.abort();
    await sleep(100);
    expect(rec.log).toEqual([]);
  });
});
