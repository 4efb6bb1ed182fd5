// The daemon's event feed: one standing event-source connection that hands
// each agent event to the caller until the caller closes it.

import { readAgentEvent, type AgentEvent } from './records';

/** The part of the browser's EventSource that the feed uses. */
export interface EventSourceLike {
  addEventListener(type: string, listener: (event: Event) => void): void;
  close(): void;
}

export type EventSourceConstructor = new (url: string) => EventSourceLike;

export type AgentEventCallback = (event: AgentEvent) => void;
export type FeedErrorCallback = (event: Event) => void;

/**
 * Opens the feed at `url` and returns the function that closes it. The event
 * source reconnects by itself after a dropped connection; nothing is called
 * once the returned function has run, not even for events already queued.
 */
export function openEventFeed(
  EventSourceImpl: EventSourceConstructor,
  url: string,
  onEvent: AgentEventCallback,
  onConnected?: () => void,
  onError?: FeedErrorCallback,
): () => void {
  let closed = false;
  const source = new EventSourceImpl(url);

  source.addEventListener('connected', () => {
    if (closed || !onConnected) return;
    try {
      onConnected();
    } catch (error) {
      console.error('Event feed connected callback failed:', error);
    }
  });

  source.addEventListener('agent_event', (event) => {
    if (closed) return;
    try {
      const parsed = readAgentEvent(JSON.parse(String((event as MessageEvent).data)));
      if (parsed === null) throw new Error('The agent event is not a JSON object.');
      onEvent(parsed);
    } catch (error) {
      console.error('Failed to parse SSE event:', error);
    }
  });

  source.addEventListener('error', (event) => {
    if (closed || !onError) return;
    try {
      onError(event);
    } catch (error) {
      console.error('Event feed error callback failed:', error);
    }
  });

  return () => {
    if (closed) return;
    closed = true;
    source.close();
  };
}
