// Files dropped on the desktop window reach the composer through the host's
// reader, over the framework's real page script and its drop event.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { host, installHostPageScripts, resetHost } from '../host/hostHarness.test-support';
import { DRAG_DROP } from '../host/window';
import type { ComposerAttachment } from './composerAttachment';
import { droppedPaths, listenForDroppedFiles } from './hostAttach';

function deliver(payload: unknown): void {
  const listenCall = host.calls.find((c) => c.name === 'plugin:event|listen' && c.args.event === DRAG_DROP)!;
  (window.__KAVRI_INTERNALS__ as unknown as { dispatchEvent(e: string, p: unknown, i: number[]): void }).dispatchEvent(
    DRAG_DROP,
    payload,
    [listenCall.args.handler as number],
  );
}

const settle = () => new Promise((r) => setTimeout(r, 10));

describe('files dropped on the desktop window', () => {
  beforeAll(installHostPageScripts);
  beforeEach(resetHost);
  afterEach(() => vi.restoreAllMocks());

  it('reads each dropped path through the host, in order, and leaves out one it cannot read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    host.answer = (call) => {
      if (call.name !== 'read_binary_file') return 'null';
      if (call.args.path === '/home/u/secret.bin') throw new Error('Access denied: path outside the allowed folders');
      return call.args.path === '/home/u/ledger.csv' ? '[97,44,98]' : '[37,80,68,70]';
    };
    const added: ComposerAttachment[] = [];
    const stop = listenForDroppedFiles(() => (a) => void (a && added.push(a)));
    await settle();
    deliver({ paths: ['/home/u/ledger.csv', '/home/u/secret.bin', '/home/u/invoice.pdf'], position: { x: 10, y: 20 } });
    await settle();
    expect(added.map((a) => [a.name, a.size, a.type])).toEqual([
      ['ledger.csv', 3, 'text/csv'],
      ['invoice.pdf', 4, 'application/pdf'],
    ]);
    expect(host.calls.filter((c) => c.name === 'read_binary_file').map((c) => c.args.path)).toEqual([
      '/home/u/ledger.csv',
      '/home/u/secret.bin',
      '/home/u/invoice.pdf',
    ]);
    expect(warn).toHaveBeenCalledTimes(1);

    stop();
    await settle();
    expect(host.calls.some((c) => c.name === 'plugin:event|unlisten')).toBe(true);
  });

  it.each([
    [{ paths: ['/a.csv', 3, '', null] }, ['/a.csv']],
    [{ paths: 'a.csv' }, []],
    [null, []],
    ['x', []],
  ])('takes the paths of %j', (payload, paths) => {
    expect(droppedPaths(payload)).toEqual(paths);
  });

  it('listens to nothing outside the host', () => {
    const listen = vi.fn();
    const stop = listenForDroppedFiles(() => () => {}, { isHost: () => false, listen, readBinaryFile: vi.fn() });
    stop();
    expect(listen).not.toHaveBeenCalled();
  });
});
