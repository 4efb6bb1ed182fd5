// The window part of the page-side API: the theme query and the
// theme-changed event, over the framework's real page script.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { getCurrentWindow, THEME_CHANGED } from './window';
import { host, installHostPageScripts, resetHost } from './hostHarness.test-support';

function deliver(event: string, payload: unknown, ids: number[]): void {
  (window.__KAVRI_INTERNALS__ as unknown as { dispatchEvent(e: string, p: unknown, i: number[]): void }).dispatchEvent(
    event,
    payload,
    ids,
  );
}

describe('window theme', () => {
  beforeAll(installHostPageScripts);
  beforeEach(resetHost);

  it.each([
    ['"dark"', 'dark'],
    ['"light"', 'light'],
    ['null', null],
    ['"purple"', null],
  ])('reads the theme reply %s', async (reply, expected) => {
    host.answer = () => reply;
    await expect(getCurrentWindow().theme()).resolves.toBe(expected);
    expect(host.calls[0].name).toBe('plugin:window|theme');
    expect(host.calls[0].args).toEqual({ label: 'main' });
  });

  it('calls the handler on each theme change until it stops listening', async () => {
    const seen: string[] = [];
    const unlisten = await getCurrentWindow().onThemeChanged((theme) => seen.push(theme));
    const listen = host.calls.find((c) => c.name === 'plugin:event|listen')!;
    expect(listen.args.event).toBe(THEME_CHANGED);
    const id = listen.args.handler as number;

    deliver(THEME_CHANGED, 'dark', [id]);
    deliver(THEME_CHANGED, 'not a theme', [id]);
    deliver(THEME_CHANGED, 'light', [id]);
    expect(seen).toEqual(['dark', 'light']);

    unlisten();
    expect(host.calls.at(-1)).toMatchObject({ name: 'plugin:event|unlisten', args: { event: THEME_CHANGED, eventId: id } });
    deliver(THEME_CHANGED, 'dark', [id]);
    expect(seen).toEqual(['dark', 'light']);
  });

  it('drops its handler when the host refuses the listener', async () => {
    host.answer = () => {
      throw new Error('event|listen not allowed');
    };
    const seen: string[] = [];
    const error = await getCurrentWindow()
      .onThemeChanged((theme) => seen.push(theme))
      .catch((e: unknown) => e);
    expect(error).toBe('event|listen not allowed');
    const id = host.calls[0].args.handler as number;
    deliver(THEME_CHANGED, 'dark', [id]);
    expect(seen).toEqual([]);
  });
});
