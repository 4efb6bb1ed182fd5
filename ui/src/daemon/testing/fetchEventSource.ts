// Test support: a minimal EventSource over fetch, for Node and jsdom, which
// have none. It reads the stream as a browser does (data lines joined, an
// event dispatched at the blank line that ends it) and fires "error" when
// the stream fails or ends; unlike a browser it does not reconnect.

import type { EventSourceLike } from '../eventFeed';
import { SseLineSplitter } from '../sse';

interface StandardEvent {
  event: string;
  data: string;
}

class StandardSseParser {
  private readonly lines = new SseLineSplitter();
  private eventName = '';
  private data: string[] = [];

  push(chunk: Uint8Array): StandardEvent[] {
    const out: StandardEvent[] = [];
    for (let line of this.lines.push(chunk)) {
      if (line.endsWith('\r')) line = line.slice(0, -1);
      if (line === '') {
        if (this.data.length > 0) out.push({ event: this.eventName || 'message', data: this.data.join('\n') });
        this.eventName = '';
        this.data = [];
        continue;
      }
      if (line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
      if (field === 'event') this.eventName = value;
      else if (field === 'data') this.data.push(value);
    }
    return out;
  }
}

export class FetchEventSource implements EventSourceLike {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;

  readyState = FetchEventSource.CONNECTING;
  private readonly listeners = new Map<string, Set<(event: Event) => void>>();
  private readonly controller = new AbortController();

  constructor(readonly url: string) {
    void this.run();
  }

  addEventListener(type: string, listener: (event: Event) => void): void {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener);
  }

  close(): void {
    this.readyState = FetchEventSource.CLOSED;
    this.controller.abort();
  }

  private emit(type: string, data?: string): void {
    if (this.readyState === FetchEventSource.CLOSED && type !== 'error') return;
    const event = data === undefined ? new Event(type) : new MessageEvent(type, { data });
    for (const listener of this.listeners.get(type) ?? []) listener(event);
  }

  private async run(): Promise<void> {
    try {
      const response = await fetch(this.url, { headers: { Accept: 'text/event-stream' }, signal: this.controller.signal });
      if (!response.ok || !response.body) throw new Error(`event stream answered ${response.status}`);
      this.readyState = FetchEventSource.OPEN;
      this.emit('open');
      const parser = new StandardSseParser();
      const reader = response.body.getReader();
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        for (const event of parser.push(value)) {
          if (this.readyState === FetchEventSource.CLOSED) return;
          this.emit(event.event, event.data);
        }
      }
      throw new Error('event stream ended');
    } catch {
      if (this.readyState === FetchEventSource.CLOSED) return;
      this.readyState = FetchEventSource.CLOSED;
      for (const listener of this.listeners.get('error') ?? []) listener(new Event('error'));
    }
  }
}
