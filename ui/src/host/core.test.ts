// The core of the page-side API over the framework's real page script: the
// message format the host reads, replies parsed from JSON text or decoded
// from a byte buffer's base64, and rejections that carry the host's message
// as plain text.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { invoke, isHost } from './core';
import { host, installHostPageScripts, resetHost } from './hostHarness.test-support';

describe('invoke inside the host', () => {
  beforeAll(installHostPageScripts);
  beforeEach(resetHost);

  it('sends the name as a JSON line followed by the arguments object', async () => {
    await invoke('read_binary_file', { path: 'C:\\a\nb.pdf' });
    expect(host.calls).toHaveLength(1);
    expect(host.calls[0].raw).toBe('"read_binary_file"\n{"path":"C:\\\\a\\nb.pdf"}');
    await invoke('get_runtime_status');
    expect(host.calls[1].raw).toBe('"get_runtime_status"\n{}');
  });

  it.each([
    ['null', null],
    ['{"is_ready":true,"port":8765}', { is_ready: true, port: 8765 }],
    ['[0,255,7]', [0, 255, 7]],
    ['"text"', 'text'],
    ['', null],
  ])('parses the reply %s', async (reply, expected) => {
    host.answer = () => reply;
    await expect(invoke('x')).resolves.toEqual(expected);
  });

  // A large byte buffer comes from the host as {bytes: <base64>} rather than
  // its JSON text; the page must see the same array either way.
  const byteReply = (base64: string) => () => ({ bytes: base64 }) as unknown as string;

  it.each([
    ['', []],
    ['AA==', [0]],
    ['/wA=', [255, 0]],
    ['Zm9vYmFy', [102, 111, 111, 98, 97, 114]],
  ])('turns the byte reply %s into its numbers', async (base64, expected) => {
    host.answer = byteReply(base64);
    await expect(invoke('read_binary_file', { path: 'a.pdf' })).resolves.toEqual(expected);
  });

  it('gives a byte reply as the plain array its JSON text would parse to', async () => {
    const every = Array.from({ length: 256 * 3 + 1 }, (_, i) => i % 256);
    host.answer = byteReply(btoa(String.fromCharCode(...every)));
    const got = await invoke<number[]>('read_binary_file', { path: 'a.pdf' });
    expect(Array.isArray(got)).toBe(true);
    expect(Object.keys(got)).toHaveLength(every.length);
    expect(JSON.stringify(got)).toBe(JSON.stringify(every));
  });

  it('rejects with the host message as plain text', async () => {
    host.answer = () => {
      throw new Error('File does not exist: /tmp/missing.pdf');
    };
    const error = await invoke('read_binary_file', { path: '/tmp/missing.pdf' }).catch((e: unknown) => e);
    expect(error).toBe('File does not exist: /tmp/missing.pdf');
  });

  it('rejects arguments that cannot be sent, without calling the host', async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const error = await invoke('save_export_file', cyclic).catch((e: unknown) => e);
    expect(typeof error).toBe('string');
    expect(host.calls).toHaveLength(0);
  });

  it('keeps the internal object from being replaced by page script', () => {
    expect(isHost()).toBe(true);
    const before = window.__KAVRI_INTERNALS__;
    expect(() => {
      (window as unknown as { __KAVRI_INTERNALS__: unknown }).__KAVRI_INTERNALS__ = {};
    }).toThrow();
    expect(window.__KAVRI_INTERNALS__).toBe(before);
    expect(Object.isFrozen(before)).toBe(true);
  });
});
