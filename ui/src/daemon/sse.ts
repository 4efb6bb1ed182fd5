// Server-sent-event framing for the chat stream: bytes in, (event, data)
// pairs out, whatever way the bytes were cut into chunks.
//
// The chat stream dispatches every `data:` line on its own, under the event
// name most recently set by an `event:` line, and a blank line resets the
// name to "message". That differs from a browser EventSource (which joins
// the data lines of one event), and is what the daemon writes: one event
// line, one data line holding one JSON object, one blank line.

/** Splits a UTF-8 byte stream into lines, keeping the unfinished tail. */
export class SseLineSplitter {
  // A streaming decoder completes a multi-byte character cut between chunks.
  private readonly decoder = new TextDecoder('utf-8');
  private buffer = '';

  /** Adds a chunk and returns the lines it completed, line feeds removed. */
  push(chunk: Uint8Array | string): string[] {
    this.buffer += typeof chunk === 'string' ? chunk : this.decoder.decode(chunk, { stream: true });
    const parts = this.buffer.split('\n');
    this.buffer = parts.pop() ?? '';
    return parts;
  }

  /**
   * Ends the stream: the last line, when the body did not end with a line
   * feed, is returned as a complete line so a final event is not lost.
   */
  end(): string[] {
    this.buffer += this.decoder.decode();
    const tail = this.buffer;
    this.buffer = '';
    return tail === '' ? [] : [tail];
  }
}

export interface SseEvent {
  event: string;
  data: string;
}

/** The chat stream's reading of server-sent-event lines. */
export class ChatStreamParser {
  private readonly lines = new SseLineSplitter();
  private eventName = 'message';

  push(chunk: Uint8Array | string): SseEvent[] {
    return this.handle(this.lines.push(chunk));
  }

  end(): SseEvent[] {
    const out = this.handle(this.lines.end());
    this.eventName = 'message';
    return out;
  }

  private handle(lines: string[]): SseEvent[] {
    const out: SseEvent[] = [];
    for (const raw of lines) {
      // Trimming also takes the carriage return of a CRLF line ending.
      const line = raw.trim();
      if (line === '') {
        this.eventName = 'message';
      } else if (line.startsWith(':')) {
        // comment (keep-alive)
      } else if (line.startsWith('event:')) {
        this.eventName = line.slice('event:'.length).trim();
      } else if (line.startsWith('data:')) {
        out.push({ event: this.eventName, data: line.slice('data:'.length).trim() });
      }
      // id:, retry: and anything else carry nothing for the chat stream.
    }
    return out;
  }
}
