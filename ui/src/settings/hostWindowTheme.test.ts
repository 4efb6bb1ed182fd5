// Inside the host a "system" theme follows the host window: its answer to the
// theme query, then every theme-changed event. The framework's injected
// object is the boundary here; everything above it is the real code.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { browserEnvironment, WorkbenchSettingsStore } from './settingsStore';
import { loadHostWindowTheme } from './hostWindowTheme';

type Handler = (event: { event: string; id: number; payload: unknown }) => void;

function installHost(windowTheme: string) {
  const handlers = new Map<number, Handler>();
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  let next = 1;
  window.__KAVRI_INTERNALS__ = {
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd === 'plugin:window|theme') return windowTheme;
      return null;
    },
    transformCallback: (callback: Handler) => {
      const id = next++;
      handlers.set(id, callback);
      return id;
    },
    unregisterCallback: (id: number) => handlers.delete(id),
    metadata: { windowLabel: 'main' },
  };
  return {
    calls,
    emit(payload: unknown) {
      for (const [id, handler] of handlers) handler({ event: 'kavri://theme-changed', id, payload });
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const theme = () => document.documentElement.getAttribute('data-theme');

afterEach(() => {
  delete window.__KAVRI_INTERNALS__;
  localStorage.clear();
});

describe('the host window theme', () => {
  it('is not looked for outside the host', async () => {
    expect(await loadHostWindowTheme()).toBeNull();
  });

  it('corrects a "system" theme and follows its changes until the user picks a theme', async () => {
    const host = installHost('dark');
    const store = new WorkbenchSettingsStore({ ...browserEnvironment(loadHostWindowTheme), matchMedia: null });
    expect(theme()).toBe('light');
    await vi.waitFor(() => expect(theme()).toBe('dark'));
    await vi.waitFor(() => expect(host.calls.map(([cmd]) => cmd)).toContain('plugin:event|listen'));
    await settle();
    expect(host.calls.map(([cmd]) => cmd)).toEqual(expect.arrayContaining(['plugin:window|theme', 'plugin:event|listen']));

    host.emit('light');
    expect(theme()).toBe('light');
    host.emit('dark');
    expect(theme()).toBe('dark');

    store.updateSettings({ theme: 'light' });
    host.emit('dark');
    expect(theme()).toBe('light');
  });
});
