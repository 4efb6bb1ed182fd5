// The hub service: who hears which status, when the 2-second poll runs, what
// a failed read hands out, and the commands' true/false answers — first with
// a scripted transport under fake timers, then against a loopback server
// through the page's real daemon client.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DaemonApiClient, type ModelHubStatus } from '../daemon';
import { closedLoopbackPort, sendJson, sendText, startLoopbackServer, type LoopbackServer } from '../daemon/testing/loopbackServer';
import { MODEL_HUB_POLL_MS, ModelHubService, type ModelHubTransport } from './modelHubService';

const NOW_MS = 1_780_000_000_000;

function downloading(percent: number): ModelHubStatus {
  return { state: 'DOWNLOADING', overall_percentage: percent };
}

/** A transport whose next status reply the test sets; `null` makes the read fail. */
function scripted() {
  let next: ModelHubStatus | null = downloading(10);
  const calls = { status: 0 };
  const transport: ModelHubTransport = {
    getModelHubStatus: vi.fn(async () => {
      calls.status += 1;
      if (next === null) throw new Error('HTTP 500');
      return next;
    }),
    startModelHubDownload: vi.fn(async () => true),
    pauseModelHubDownload: vi.fn(async () => true),
    resumeModelHubDownload: vi.fn(async () => true),
    rollbackModelHub: vi.fn(async () => true),
  };
  return {
    transport,
    calls,
    reply(status: ModelHubStatus | null) {
      next = status;
    },
  };
}

describe('subscription and polling', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const make = () => {
    const t = scripted();
    return { ...t, service: new ModelHubService({ transport: t.transport, now: () => NOW_MS }) };
  };

  it('polls every 2 seconds from the first subscriber until the last one leaves', async () => {
    const { service, calls } = make();
    const a = vi.fn();
    const b = vi.fn();
    const leaveA = service.subscribe(a);
    expect(calls.status).toBe(0); // subscribing alone asks nothing
    await vi.advanceTimersByTimeAsync(MODEL_HUB_POLL_MS);
    expect(calls.status).toBe(1);
    const leaveB = service.subscribe(b);
    await vi.advanceTimersByTimeAsync(MODEL_HUB_POLL_MS);
    expect(calls.status).toBe(2); // a second subscriber does not start a second timer
    leaveA();
    await vi.advanceTimersByTimeAsync(MODEL_HUB_POLL_MS);
    expect(calls.status).toBe(3);
    leaveB();
    expect(service.pollInterval).toBeNull();
    await vi.advanceTimersByTimeAsync(5 * MODEL_HUB_POLL_MS);
    expect(calls.status).toBe(3);
    leaveB(); // harmless twice
    expect(vi.getTimerCount()).toBe(0);
  });

  it('hands the last status to a new subscriber at once, then each polled one in order', async () => {
    const { service, reply } = make();
    await service.getStatus();
    const seen: number[] = [];
    const leave = service.subscribe((s) => seen.push(s.overall_percentage ?? -1));
    expect(seen).toEqual([10]);
    reply(downloading(20));
    await vi.advanceTimersByTimeAsync(MODEL_HUB_POLL_MS);
    reply(downloading(30));
    await vi.advanceTimersByTimeAsync(MODEL_HUB_POLL_MS);
    expect(seen).toEqual([10, 20, 30]);
    leave();
  });

  it('keeps a failed read from the listeners but hands the built-in status to the caller', async () => {
    const { service, reply } = make();
    const listener = vi.fn();
    const leave = service.subscribe(listener);
    await vi.advanceTimersByTimeAsync(MODEL_HUB_POLL_MS);
    expect(listener).toHaveBeenCalledTimes(1);
    reply(null);
    await vi.advanceTimersByTimeAsync(3 * MODEL_HUB_POLL_MS);
    expect(listener).toHaveBeenCalledTimes(1);
    const fallback = await service.getStatus();
    expect(fallback).toMatchObject({
      package_id: 'kavri-neural-pack',
      state: 'INSTALLED',
      active_version: '1.0.0',
      total_package_bytes: 8589934591,
      overall_percentage: 100,
      current_component: null,
      last_updated: NOW_MS / 1000,
    });
    expect(Object.keys(fallback.components_progress ?? {})).toEqual(['gemma-3-4b', 'kavri-specialist']);
    expect(service.currentStatus).toBe(fallback);
    expect(listener).toHaveBeenCalledTimes(1);
    leave();
  });

  it('goes on notifying when one listener throws', async () => {
    const { service } = make();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const after = vi.fn();
    const leave1 = service.subscribe(() => {
      throw new Error('broken screen');
    });
    const leave2 = service.subscribe(after);
    await vi.advanceTimersByTimeAsync(MODEL_HUB_POLL_MS);
    expect(after).toHaveBeenCalledWith(downloading(10));
    expect(errors).toHaveBeenCalled();
    leave1();
    leave2();
    errors.mockRestore();
  });

  it('removes every registration of a listener subscribed twice, and stops the poll', async () => {
    const { service } = make();
    const listener = vi.fn();
    service.subscribe(listener);
    const leave = service.subscribe(listener);
    leave();
    expect(service.statusListeners).toEqual([]);
    expect(service.pollInterval).toBeNull();
  });
});

describe('commands', () => {
  const cases: { name: string; command: (s: ModelHubService) => Promise<boolean>; method: keyof ModelHubTransport }[] = [
    { name: 'startDownload', command: (s) => s.startDownload(), method: 'startModelHubDownload' },
    { name: 'pauseDownload', command: (s) => s.pauseDownload(), method: 'pauseModelHubDownload' },
    { name: 'resumeDownload', command: (s) => s.resumeDownload(), method: 'resumeModelHubDownload' },
    { name: 'rollback', command: (s) => s.rollback(), method: 'rollbackModelHub' },
  ];
  it.each(cases)('$name answers true, false, and false when the call throws', async ({ command, method }) => {
    const t = scripted();
    const service = new ModelHubService({ transport: t.transport });
    expect(await command(service)).toBe(true);
    (t.transport[method] as ReturnType<typeof vi.fn>).mockResolvedValueOnce(false);
    expect(await command(service)).toBe(false);
    (t.transport[method] as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new TypeError('Failed to fetch'));
    expect(await command(service)).toBe(false);
  });
});

describe('through the daemon client on loopback', () => {
  let server: LoopbackServer;
  beforeAll(async () => {
    server = await startLoopbackServer((_req, res) => sendJson(res, 404, { message: 'unset' }));
  });
  afterAll(() => server.close());
  beforeEach(() => {
    server.requests.length = 0;
  });

  const service = (baseUrl = server.baseUrl) =>
    new ModelHubService({ transport: new DaemonApiClient(baseUrl, { readTimeoutMs: 500 }), now: () => NOW_MS });

  it('reads the status with no header and notifies it', async () => {
    server.setHandler((_req, res) => sendJson(res, 200, { state: 'PAUSED', overall_percentage: 61.2 }));
    const s = service();
    const listener = vi.fn();
    s.subscribe(listener);
    const status = await s.getStatus();
    expect(status).toMatchObject({ state: 'PAUSED', overall_percentage: 61.2 });
    expect(listener).toHaveBeenCalledWith(status);
    expect(server.requests[0]).toMatchObject({ method: 'GET', url: '/api/model-hub/status' });
    expect(server.requests[0].headers['content-type']).toBeUndefined();
    s.statusListeners = [];
  });

  const failures: [string, (res: Parameters<Parameters<LoopbackServer['setHandler']>[0]>[1]) => void][] = [
    ['a status outside 200-299', (res) => sendJson(res, 503, { message: 'busy' })],
    ['a body that is not JSON', (res) => sendText(res, 200, '<html>proxy</html>')],
    ['JSON that is no status', (res) => sendJson(res, 200, { progress: 5 })],
  ];
  it.each(failures)('falls back silently on %s', async (_name, answer) => {
    server.setHandler((_req, res) => answer(res));
    const s = service();
    const listener = vi.fn();
    s.subscribe(listener);
    expect(await s.getStatus()).toMatchObject({ state: 'INSTALLED', package_id: 'kavri-neural-pack' });
    expect(listener).not.toHaveBeenCalled();
    s.statusListeners = [];
  });

  it('falls back when no daemon listens', async () => {
    const s = service(`http://127.0.0.1:${await closedLoopbackPort()}`);
    expect((await s.getStatus()).state).toBe('INSTALLED');
    expect(await s.startDownload()).toBe(false);
  });

  it('sends the download with an empty JSON body and the other commands bare', async () => {
    server.setHandler((req, res) => sendJson(res, req.url.endsWith('/rollback') ? 409 : 200, { state: 'DOWNLOADING' }));
    const s = service();
    expect(await s.startDownload()).toBe(true);
    expect(await s.pauseDownload()).toBe(true);
    expect(await s.resumeDownload()).toBe(true);
    expect(await s.rollback()).toBe(false);
    expect(server.requests.map((r) => [r.method, r.url, r.body, r.headers['content-type'] ?? null])).toEqual([
      ['POST', '/api/model-hub/download', '{}', 'application/json'],
      ['POST', '/api/model-hub/pause', '', null],
      ['POST', '/api/model-hub/resume', '', null],
      ['POST', '/api/model-hub/rollback', '', null],
    ]);
  });
});
