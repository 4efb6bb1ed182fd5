// One chat turn: the prompt is posted to the daemon and the answer arrives as
// server-sent events in the body of the reply. When no daemon answers at all
// a canned sample answer plays instead, one word every 20 ms, unless the
// caller has seen a daemon already and asks for no samples.
//
// Once the daemon has answered, its failures are reported as errors (with
// the daemon's own message when its reply carries one) and nothing is
// simulated: the text that already arrived stays with the turn, and nothing
// is written to the offline store under the daemon's id.

import type { EmbeddedFallbackStore } from './offlineStore';
import {
  encodeBody,
  readDaemonErrorMessage,
  readStreamDone,
  readStreamError,
  readStreamToken,
  type ChatStreamDone,
  type ChatStreamRequest,
} from './records';
import { ChatStreamParser, type SseEvent } from './sse';

export interface StreamChatArgs {
  conversationId: string;
  /** The prompt as typed. */
  content: string;
  attachmentIds?: string[];
  /** "auto" or a model id. */
  modelPreference: string;
  /** The text this event added, and the whole answer so far. */
  onToken?: (delta: string, accumulated: string) => void;
  onDone?: (payload: ChatStreamDone) => void;
  /** The error's message is the text to show. */
  onError?: (error: Error) => void;
  /**
   * Whether the canned sample answer may stand in when no daemon answers
   * (default true). False reports the failure through `onError` instead.
   */
  offlineSample?: boolean;
}

/** A running turn. After either operation no callback runs. */
export interface StreamHandle {
  abort(): void;
  /** Stops the turn here and asks the daemon to stop it; never fails. */
  cancelBackend(): Promise<void>;
}

export interface ChatStreamDeps {
  fetch: typeof fetch;
  url: string;
  store: EmbeddedFallbackStore;
  cancelChatStream: (conversationId: string) => Promise<unknown>;
  now: () => number;
  /** How long the reply may take to start; no limit when absent. */
  startTimeoutMs?: number;
}

/** The canned answer's pace: 50 words a second. */
export const SIMULATED_WORD_INTERVAL_MS = 20;

export const STREAM_LOST_MESSAGE = 'The connection to the local AI daemon was lost before the answer was complete.';
export const STREAM_ENDED_EARLY_MESSAGE = 'The local AI daemon ended the answer before it was complete.';
export const STREAM_UNREACHABLE_MESSAGE = 'The local AI daemon is not answering, so the question was not sent.';

export function streamStartTimeoutMessage(ms: number): string {
  return `The local AI daemon did not start the answer within ${ms / 1000} s.`;
}

export function startChatStream(deps: ChatStreamDeps, args: StreamChatArgs): StreamHandle {
  let cancelled = false;
  const controller = new AbortController();

  // Callbacks run one at a time and never after a cancel; an exception in
  // one of them must not end the reading.
  const call = <A extends unknown[]>(fn: ((...a: A) => void) | undefined, ...a: A): void => {
    if (cancelled || !fn) return;
    try {
      fn(...a);
    } catch {
      // the caller's fault; keep reading
    }
  };

  const handle: StreamHandle = {
    abort() {
      cancelled = true;
      controller.abort();
    },
    async cancelBackend() {
      cancelled = true;
      controller.abort();
      try {
        await deps.cancelChatStream(args.conversationId);
      } catch (error) {
        console.warn('Failed to signal backend chat cancellation:', error);
      }
    },
  };

  const playSimulated = (): void => {
    let words: string[];
    try {
      words = deps.store.chooseCannedReply(args.content).split(' ');
    } catch (error) {
      call(args.onError, error instanceof Error ? error : new Error(String(error)));
      return;
    }
    let next = 0;
    let accumulated = '';
    const timer = setInterval(() => {
      if (cancelled) {
        clearInterval(timer);
        return;
      }
      if (next < words.length) {
        const delta = (next === 0 ? '' : ' ') + words[next];
        next += 1;
        accumulated += delta;
        call(args.onToken, delta, accumulated);
        return;
      }
      clearInterval(timer);
      try {
        deps.store.recordSimulatedTurn(args.conversationId, args.content, accumulated);
      } catch {
        // the answer has been shown; keeping a copy is best effort
      }
      call(args.onDone, {
        conversation_id: args.conversationId,
        finish_reason: 'completed',
        accumulated,
        // Canned text is sample content, never a verified answer.
        is_verified: false,
        response_spec: {
          task_id: `task_embedded_${deps.now()}`,
          classification: 'FINANCIAL_RECONCILIATION',
          model: 'kavri-financial-specialist',
        },
      });
    }, SIMULATED_WORD_INTERVAL_MS);
  };

  let finished = false;
  const dispatch = (events: SseEvent[]): void => {
    for (const { event, data } of events) {
      if (cancelled) return;
      let payload: unknown;
      try {
        payload = JSON.parse(data);
      } catch {
        continue;
      }
      if (event === 'token') {
        const token = readStreamToken(payload);
        call(args.onToken, token.delta, token.accumulated);
      } else if (event === 'done') {
        finished = true;
        call(args.onDone, readStreamDone(payload));
      } else if (event === 'error') {
        finished = true;
        call(args.onError, new Error(readStreamError(payload).error));
      }
    }
  };

  const run = async (): Promise<void> => {
    const body: ChatStreamRequest = {
      conversation_id: args.conversationId,
      content: args.content,
      attachment_ids: args.attachmentIds ?? [],
      model_preference: args.modelPreference,
    };
    let response: Response;
    let timedOut = false;
    const startTimer =
      deps.startTimeoutMs === undefined
        ? undefined
        : setTimeout(() => {
            timedOut = true;
            controller.abort();
          }, deps.startTimeoutMs);
    try {
      response = await deps.fetch(deps.url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: encodeBody(body),
        signal: controller.signal,
      });
    } catch {
      if (cancelled) return;
      // Nothing answered: show the sample answer, unless samples are off.
      if (args.offlineSample === false) {
        call(args.onError, new Error(timedOut ? streamStartTimeoutMessage(deps.startTimeoutMs ?? 0) : STREAM_UNREACHABLE_MESSAGE));
      } else {
        playSimulated();
      }
      return;
    } finally {
      if (startTimer !== undefined) clearTimeout(startTimer);
    }
    if (cancelled) return;
    if (!response.ok) {
      let message = `HTTP stream error: ${response.status} ${response.statusText}`;
      try {
        message = readDaemonErrorMessage(JSON.parse(await response.text())) ?? message;
      } catch {
        // no JSON body: keep the generic text
      }
      if (!cancelled) call(args.onError, new Error(message));
      return;
    }
    if (!response.body) {
      call(args.onError, new Error('ReadableStream not supported by environment.'));
      return;
    }
    const reader = response.body.getReader();
    const parser = new ChatStreamParser();
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (cancelled) return;
        if (done) break;
        dispatch(parser.push(value));
      }
      dispatch(parser.end());
    } catch {
      if (!cancelled && !finished) call(args.onError, new Error(STREAM_LOST_MESSAGE));
      return;
    } finally {
      try {
        reader.releaseLock();
      } catch {
        // already released by the abort
      }
    }
    // Without a done or an error the turn would wait forever; a body that
    // just stops is how a daemon that died mid-answer looks.
    if (!finished) call(args.onError, new Error(STREAM_ENDED_EARLY_MESSAGE));
  };

  void run();
  return handle;
}
