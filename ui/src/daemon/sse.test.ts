// The chat stream's event parser: the same bytes must give the same events
// however the network cuts them into chunks.

import { describe, expect, it } from 'vitest';
import { ChatStreamParser, SseLineSplitter, type SseEvent } from './sse';

const encoder = new TextEncoder();

function parseChunks(chunks: Uint8Array[]): SseEvent[] {
  const parser = new ChatStreamParser();
  const out: SseEvent[] = [];
  for (const chunk of chunks) out.push(...parser.push(chunk));
  out.push(...parser.end());
  return out;
}

type Chunker = (bytes: Uint8Array) => Uint8Array[];

const chunkers: Array<[string, Chunker]> = [
  ['all at once', (b) => [b]],
  ['byte by byte', (b) => Array.from(b, (_, i) => b.subarray(i, i + 1))],
  ['in 7-byte pieces', (b) => Array.from({ length: Math.ceil(b.length / 7) }, (_, i) => b.subarray(i * 7, i * 7 + 7))],
  [
    'split inside a line',
    (b) => {
      const at = new TextDecoder().decode(b).indexOf('accumulated');
      return [b.subarray(0, at + 3), b.subarray(at + 3)];
    },
  ],
  [
    'split inside a multi-byte character',
    (b) => {
      // "€" is three bytes (e2 82 ac); cut after its first byte.
      const at = b.indexOf(0xe2);
      return [b.subarray(0, at + 1), b.subarray(at + 1)];
    },
  ],
];

// One stream with a comment, ids, two tokens (one holding a multi-byte
// character), a data line that is not JSON, and a final done.
const STREAM = [
  ': keep-alive',
  'event: token',
  'id: 1',
  'data: {"delta":"Total ","accumulated":"Total "}',
  '',
  'event: token',
  'data: {"delta":"€1,425","accumulated":"Total €1,425"}',
  '',
  'event: token',
  'data: not json',
  '',
  'event: done',
  'data: {"accumulated":"Total €1,425","is_verified":true}',
  '',
  '',
];

const EXPECTED: SseEvent[] = [
  { event: 'token', data: '{"delta":"Total ","accumulated":"Total "}' },
  { event: 'token', data: '{"delta":"€1,425","accumulated":"Total €1,425"}' },
  { event: 'token', data: 'not json' },
  { event: 'done', data: '{"accumulated":"Total €1,425","is_verified":true}' },
];

describe('chat stream parser', () => {
  for (const [ending, eol] of [
    ['LF', '\n'],
    ['CRLF', '\r\n'],
  ] as const) {
    it.each(chunkers)(`gives the same events with ${ending} line ends, %s`, (_name, chunk) => {
      const bytes = encoder.encode(STREAM.join(eol));
      expect(parseChunks(chunk(bytes))).toEqual(EXPECTED);
    });
  }

  const caseTable: Array<{ name: string; chunks: string[]; expected: SseEvent[] }> = [
    {
      name: 'an event line split across chunks governs the next data line',
      chunks: ['eve', 'nt: tok', 'en\ndata: {}\n\n'],
      expected: [{ event: 'token', data: '{}' }],
    },
    {
      name: 'an event line at the end of one chunk and its data at the start of the next',
      chunks: ['event: done\n', 'data: {"a":1}\n\n'],
      expected: [{ event: 'done', data: '{"a":1}' }],
    },
    {
      name: 'a data line with no event line is a "message" event',
      chunks: ['data: {"x":1}\n\n'],
      expected: [{ event: 'message', data: '{"x":1}' }],
    },
    {
      name: 'a blank line between event and data resets the name',
      chunks: ['event: token\n\ndata: {}\n\n'],
      expected: [{ event: 'message', data: '{}' }],
    },
    {
      name: 'several data lines of one event are dispatched one by one',
      chunks: ['event: token\ndata: {"n":1}\ndata: {"n":2}\n\n'],
      expected: [
        { event: 'token', data: '{"n":1}' },
        { event: 'token', data: '{"n":2}' },
      ],
    },
    {
      name: 'several events in one chunk',
      chunks: ['event: token\ndata: 1\n\nevent: error\ndata: 2\n\nevent: done\ndata: 3\n\n'],
      expected: [
        { event: 'token', data: '1' },
        { event: 'error', data: '2' },
        { event: 'done', data: '3' },
      ],
    },
    {
      name: 'a final event without a trailing blank line',
      chunks: ['event: done\ndata: {"accumulated":"x"}\n'],
      expected: [{ event: 'done', data: '{"accumulated":"x"}' }],
    },
    {
      name: 'a final data line without any line end is not lost',
      chunks: ['event: done\ndata: {"accumulated":"x"}'],
      expected: [{ event: 'done', data: '{"accumulated":"x"}' }],
    },
    {
      name: 'no space after the colon, and surrounding blanks',
      chunks: ['  event:error  \n\tdata:{"error":"e"}  \n\n'],
      expected: [{ event: 'error', data: '{"error":"e"}' }],
    },
  ];
  it.each(caseTable)('$name', ({ chunks, expected }) => {
    expect(parseChunks(chunks.map((c) => encoder.encode(c)))).toEqual(expected);
  });
});

describe('line splitter', () => {
  it('completes a character cut between chunks and keeps the tail until the end', () => {
    const s = new SseLineSplitter();
    const bytes = encoder.encode('a€b\nrest');
    expect(s.push(bytes.subarray(0, 2))).toEqual([]);
    expect(s.push(bytes.subarray(2, 6))).toEqual(['a€b']);
    expect(s.push(bytes.subarray(6))).toEqual([]);
    expect(s.end()).toEqual(['rest']);
    expect(s.end()).toEqual([]);
  });
});
