// Which question answers the dialogs' confirmations, and that only a real OK
// counts as yes.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { confirmAction, type ConfirmDeps } from './confirmAction';

afterEach(() => vi.restoreAllMocks());

type AskResult = boolean | 'throws' | 'unanswered-truthy';

describe('confirmAction', () => {
  const cases: { name: string; host: boolean; ask: AskResult; confirm: boolean | 'throws'; answer: boolean; asked: boolean; confirmed: boolean }[] = [
    { name: 'browser, OK', host: false, ask: true, confirm: true, answer: true, asked: false, confirmed: true },
    { name: 'browser, Cancel', host: false, ask: true, confirm: false, answer: false, asked: false, confirmed: true },
    { name: 'browser, confirmation unavailable', host: false, ask: true, confirm: 'throws', answer: false, asked: false, confirmed: true },
    { name: 'host, native OK', host: true, ask: true, confirm: false, answer: true, asked: true, confirmed: false },
    { name: 'host, native Cancel', host: true, ask: false, confirm: true, answer: false, asked: true, confirmed: false },
    { name: 'host, a non-boolean answer is no', host: true, ask: 'unanswered-truthy', confirm: true, answer: false, asked: true, confirmed: false },
    { name: 'host, native question fails: the web view asks', host: true, ask: 'throws', confirm: true, answer: true, asked: true, confirmed: true },
  ];
  it.each(cases)('$name', async ({ host, ask, confirm, answer, asked, confirmed }) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const deps: ConfirmDeps = {
      isHost: () => host,
      ask: vi.fn(async () => {
        if (ask === 'throws') throw 'plugin:dialog|ask is not allowed';
        return (ask === 'unanswered-truthy' ? 'yes' : ask) as boolean;
      }),
      confirm: vi.fn(() => {
        if (confirm === 'throws') throw new Error('no dialogs here');
        return confirm;
      }),
    };
    expect(await confirmAction('Really?', deps)).toBe(answer);
    expect((deps.ask as ReturnType<typeof vi.fn>).mock.calls.length > 0).toBe(asked);
    expect((deps.confirm as ReturnType<typeof vi.fn>).mock.calls.length > 0).toBe(confirmed);
    if (asked) expect(deps.ask).toHaveBeenCalledWith('Really?');
  });

  it('awaits the dialog plug-in\'s native question by default inside the host', async () => {
    let answer!: (value: unknown) => void;
    const invoke = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const confirm = vi.spyOn(window, 'confirm');
    window.__KAVRI_INTERNALS__ = {
      invoke,
      transformCallback: () => 0,
      unregisterCallback: () => undefined,
      metadata: { windowLabel: 'main' },
    };
    try {
      let settled: boolean | undefined;
      const pending = confirmAction('Reset all preferences to factory defaults?').then((v) => (settled = v));
      await vi.waitFor(() => expect(invoke).toHaveBeenCalled());
      expect(invoke).toHaveBeenCalledWith('plugin:dialog|ask', {
        message: 'Reset all preferences to factory defaults?',
        okLabel: 'OK',
        cancelLabel: 'Cancel',
      });
      await new Promise((r) => setTimeout(r, 20));
      expect(settled).toBeUndefined(); // still waiting for the user
      answer(false);
      await pending;
      expect(settled).toBe(false);
      expect(confirm).not.toHaveBeenCalled();
    } finally {
      delete window.__KAVRI_INTERNALS__;
    }
  });

  it('uses the page confirmation by default outside the host', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    expect(await confirmAction('Reset all preferences to factory defaults?')).toBe(true);
    expect(confirm).toHaveBeenCalledWith('Reset all preferences to factory defaults?');
  });
});
