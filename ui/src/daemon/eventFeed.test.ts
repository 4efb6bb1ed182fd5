// @vitest-environment node
// The event feed: which events reach the caller, what a malformed one does,
// and that nothing is delivered after the feed is closed.

import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { DaemonApiClient } from './client';
import { openEventFeed, type EventSourceLike } from './eventFeed';
import { EmbeddedFallbackStore } from './offlineStore';
import type { AgentEvent } from './records';
import { FetchEventSource } from './testing/fetchEventSource';
import { startLoopbackServer, type LoopbackServer } from './testing/loopbackServer';

/** An event source whose events the test fires by hand, even after close. */
class ScriptedEventSource implements EventSourceLike {
  static last: ScriptedEventSource;
  readonly listeners = new Map<string, Array<(e: Event) => void>>();
  closed = false;
  constructor(readonly url: string) {
    ScriptedEventSource.last = this;
  }
  addEventListener(type: string, listener: (e: Event) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  close() {
    this.closed = true;
  }
  fire(type: string, data?: string) {
    const event = data === undefined ? new Event(type) : new MessageEvent(type, { data });
    for (const l of this.listeners.get(type) ?? []) l(event);
  }
}

afterEach(() => vi.restoreAllMocks());

describe('event feed', () => {
  it('hands on agent events and the connected and error signals, and logs malformed ones', () => {
    const errorLog = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const events: AgentEvent[] = [];
    const calls: string[] = [];
    openEventFeed(ScriptedEventSource, 'http://x/api/events', (e) => events.push(e), () => calls.push('connected'), (e) => calls.push(`error:${e.type}`));
    const source = ScriptedEventSource.last;

    source.fire('connected', '{}');
    source.fire('agent_event', '{"event_type":"STEP","semantic_label":"Reading ledger.csv","task_id":"t"}');
    source.fire('agent_event', 'not json');
    source.fire('agent_event', '"a text"');
    source.fire('message', '{"semantic_label":"unnamed"}');
    source.fire('other', '{"semantic_label":"other"}');
    source.fire('error');

    expect(events).toEqual([{ event_type: 'STEP', semantic_label: 'Reading ledger.csv', task_id: 't' }]);
    expect(calls).toEqual(['connected', 'error:error']);
    expect(errorLog).toHaveBeenCalledTimes(2);
    expect(errorLog.mock.calls.every(([text]) => text === 'Failed to parse SSE event:')).toBe(true);
  });

  it('goes on after a callback throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const seen: string[] = [];
    openEventFeed(ScriptedEventSource, 'u', (e) => {
      seen.push(e.semantic_label ?? '');
      if (seen.length === 1) throw new Error('screen bug');
    });
    ScriptedEventSource.last.fire('agent_event', '{"semantic_label":"one"}');
    ScriptedEventSource.last.fire('agent_event', '{"semantic_label":"two"}');
    expect(seen).toEqual(['one', 'two']);
  });

  it('delivers nothing after close, also for events already on the way', () => {
    const onEvent = vi.fn();
    const onConnected = vi.fn();
    const onError = vi.fn();
    const close = openEventFeed(ScriptedEventSource, 'u', onEvent, onConnected, onError);
    const source = ScriptedEventSource.last;
    close();
    close();
    expect(source.closed).toBe(true);
    source.fire('connected', '{}');
    source.fire('agent_event', '{"semantic_label":"late"}');
    source.fire('error');
    expect(onEvent).not.toHaveBeenCalled();
    expect(onConnected).not.toHaveBeenCalled();
    expect(onError).not.toHaveBeenCalled();
  });

  it('without an event source in the page, opens nothing and returns a harmless closer', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.stubGlobal('EventSource', undefined);
    try {
      const close = new DaemonApiClient('http://127.0.0.1:1', { store: new EmbeddedFallbackStore({ storage: null }) }).subscribeEvents(() => undefined);
      expect(() => close()).not.toThrow();
      expect(warn).toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('event feed over a real connection', () => {
  let server: LoopbackServer;
  beforeAll(async () => {
    server = await startLoopbackServer((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write(': hello\n\nevent: connected\ndata: {}\n\n');
      setTimeout(() => res.write('event: agent_event\r\ndata: {"event_type":"STEP",\r\ndata: "semantic_label":"Extracting totals"}\r\n\r\n'), 10);
    });
  });
  afterAll(() => server.close());

  it('opens the task-filtered feed through the client and receives its events until closed', async () => {
    const c = new DaemonApiClient(server.baseUrl, { EventSource: FetchEventSource, store: new EmbeddedFallbackStore({ storage: null }) });
    const events: AgentEvent[] = [];
    let connected = 0;
    const close = c.subscribeEvents((e) => events.push(e), 'task 7', () => (connected += 1));
    await vi.waitFor(() => expect(events).toHaveLength(1), { timeout: 2000 });
    close();
    expect(connected).toBe(1);
    expect(events[0]).toEqual({ event_type: 'STEP', semantic_label: 'Extracting totals' });
    expect(server.requests[0].url).toBe('/api/events?task_id=task%207');
  });
});
