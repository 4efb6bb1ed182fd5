// The preferences store: what survives in storage, what a damaged or foreign
// stored copy turns into, how subscribers hear changes, and which theme the
// document ends up with.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { WorkbenchSettingsStore, type HostWindowTheme, type SettingsEnvironment } from './settingsStore';
import { LEGACY_SETTINGS_STORAGE_KEY, SETTINGS_STORAGE_KEY, type WorkbenchSettings } from './workbenchSettings';

class MemoryStorage implements Storage {
  data = new Map<string, string>();
  failWrites = false;
  get length() {
    return this.data.size;
  }
  clear() {
    this.data.clear();
  }
  getItem(key: string) {
    return this.data.has(key) ? this.data.get(key)! : null;
  }
  key(i: number) {
    return [...this.data.keys()][i] ?? null;
  }
  removeItem(key: string) {
    this.data.delete(key);
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.data.set(key, value);
  }
}

/** A colour-scheme query whose answer the test flips. */
function fakeScheme(dark: boolean) {
  const listeners: Array<() => void> = [];
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, fn: () => void) => listeners.push(fn),
  } as unknown as MediaQueryList;
  return {
    matchMedia: () => query,
    set(next: boolean) {
      dark = next;
      listeners.forEach((fn) => fn());
    },
  };
}

function makeStore(opts: { stored?: Record<string, string>; storage?: Storage | null; dark?: boolean; host?: HostWindowTheme } = {}) {
  const storage = opts.storage === undefined ? new MemoryStorage() : opts.storage;
  if (storage && opts.stored) for (const [k, v] of Object.entries(opts.stored)) storage.setItem(k, v);
  const scheme = fakeScheme(opts.dark ?? true);
  const env: SettingsEnvironment = {
    storage: () => storage,
    document,
    matchMedia: scheme.matchMedia,
    hostWindow: opts.host ? async () => opts.host! : null,
  };
  return { store: new WorkbenchSettingsStore(env), storage, scheme };
}

const attr = (name: string) => document.documentElement.getAttribute(name);
const record = (extra: Record<string, unknown>) => JSON.stringify({ schemaVersion: 1, ...extra });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

let warn: MockInstance<Console['warn']>;
let error: MockInstance<Console['error']>;
beforeEach(() => {
  for (const name of [...document.documentElement.getAttributeNames()]) document.documentElement.removeAttribute(name);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('loading', () => {
  it('starts from the defaults and sets all six attributes when storage is empty', () => {
    const { store } = makeStore({ dark: false });
    const s = store.getSettings();
    expect(s.theme).toBe('system');
    expect(s.retentionDays).toBe(30);
    expect(s.firstLaunchCompleted).toBe(false);
    expect(
      ['data-theme', 'data-accent', 'data-density', 'data-font-size', 'data-radius', 'data-animations'].map(attr),
    ).toEqual(['light', 'blue', 'comfortable', 'md', 'rounded', 'standard']);
  });

  it.each([
    ['schemaVersion 2', record({ schemaVersion: 2, theme: 'dark' }), 'Unknown settings schema version. Resetting to defaults.'],
    ['schemaVersion as text', JSON.stringify({ schemaVersion: '1', theme: 'dark' }), 'Unknown settings schema version. Resetting to defaults.'],
    ['no schemaVersion', JSON.stringify({ theme: 'dark' }), 'Unknown settings schema version. Resetting to defaults.'],
    ['null', 'null', 'Unknown settings schema version. Resetting to defaults.'],
    ['an array', '[1]', 'Unknown settings schema version. Resetting to defaults.'],
    ['broken JSON', '{"schemaVersion":1,', 'Failed to parse saved settings, falling back safely to defaults:'],
  ])('rejects a stored record with %s and warns', (_, text, message) => {
    const { store, storage } = makeStore({ stored: { [SETTINGS_STORAGE_KEY]: text } });
    expect(store.getSettings().theme).toBe('system');
    expect(warn.mock.calls[0][0]).toBe(message);
    // Loading never writes: the rejected text stays until the next change.
    expect(storage!.getItem(SETTINGS_STORAGE_KEY)).toBe(text);
  });

  it('reads the legacy key only when the current one is absent or empty, and never writes it', () => {
    const legacy = record({ theme: 'light', accentColor: 'amber' });
    for (const current of [undefined, '']) {
      const stored: Record<string, string> = { [LEGACY_SETTINGS_STORAGE_KEY]: legacy };
      if (current !== undefined) stored[SETTINGS_STORAGE_KEY] = current;
      const { store, storage } = makeStore({ stored });
      expect(store.getSettings().accentColor).toBe('amber');
      store.updateSettings({ density: 'compact' });
      const written = JSON.parse(storage!.getItem(SETTINGS_STORAGE_KEY)!);
      expect(written).toMatchObject({ accentColor: 'amber', theme: 'light', density: 'compact' });
      expect(storage!.getItem(LEGACY_SETTINGS_STORAGE_KEY)).toBe(legacy);
    }
    const both = makeStore({
      stored: { [SETTINGS_STORAGE_KEY]: record({ accentColor: 'slate' }), [LEGACY_SETTINGS_STORAGE_KEY]: legacy },
    });
    expect(both.store.getSettings().accentColor).toBe('slate');
  });

  it('forces the privacy switches on load and on every update', () => {
    const { store, storage } = makeStore({
      stored: { [SETTINGS_STORAGE_KEY]: record({ telemetryEnabled: true, localProcessingOnly: false }) },
    });
    expect(store.getSettings()).toMatchObject({ telemetryEnabled: false, localProcessingOnly: true });
    const after = store.updateSettings({ telemetryEnabled: true, localProcessingOnly: false } as Partial<WorkbenchSettings>);
    expect(after).toMatchObject({ telemetryEnabled: false, localProcessingOnly: true });
    expect(JSON.parse(storage!.getItem(SETTINGS_STORAGE_KEY)!).telemetryEnabled).toBe(false);
  });

  it('fills missing keys with defaults and keeps unknown keys through a save', () => {
    const { store, storage } = makeStore({ stored: { [SETTINGS_STORAGE_KEY]: record({ futureKey: { a: 1 } }) } });
    expect(store.getSettings().retentionDays).toBe(30);
    store.updateSettings({ theme: 'dark' });
    expect(JSON.parse(storage!.getItem(SETTINGS_STORAGE_KEY)!).futureKey).toEqual({ a: 1 });
  });

  // Stored values the page acts on are brought back into range so a damaged
  // or hand-edited record cannot break the layout or the theme.
  it.each([
    [{ theme: 'purple' }, { theme: 'system' }],
    [{ theme: 42 }, { theme: 'system' }],
    [{ accentColor: 'neon' }, { accentColor: 'blue' }],
    [{ accentColor: 'emerald' }, { accentColor: 'emerald' }],
    [{ leftPanelWidth: 1000 }, { leftPanelWidth: 380 }],
    [{ leftPanelWidth: 50 }, { leftPanelWidth: 200 }],
    [{ leftPanelWidth: 0 }, { leftPanelWidth: 260 }],
    [{ leftPanelWidth: 'wide' }, { leftPanelWidth: 260 }],
    [{ leftPanelWidth: 300 }, { leftPanelWidth: 300 }],
    [{ rightPanelWidth: 100 }, { rightPanelWidth: 340 }],
    [{ rightPanelWidth: 5000 }, { rightPanelWidth: 900 }],
    [{ rightPanelWidth: null }, { rightPanelWidth: 400 }],
    [{ rightPanelWidth: 512 }, { rightPanelWidth: 512 }],
    [{ leftPanelCollapsed: 'false' }, { leftPanelCollapsed: false }],
    [{ firstLaunchCompleted: 1 }, { firstLaunchCompleted: false }],
    [{ firstLaunchCompleted: true }, { firstLaunchCompleted: true }],
  ])('validates stored %j to %j', (stored, expected) => {
    const { store } = makeStore({ stored: { [SETTINGS_STORAGE_KEY]: record(stored) } });
    expect(store.getSettings()).toMatchObject(expected);
  });

  it('works without browser storage and saves nothing', () => {
    const { store } = makeStore({ storage: null });
    expect(store.updateSettings({ theme: 'dark' }).theme).toBe('dark');
    expect(attr('data-theme')).toBe('dark');
  });
});

describe('changes and subscribers', () => {
  it('calls a new subscriber before subscribe returns, once per function, and unsubscribing twice is harmless', () => {
    const { store } = makeStore();
    const seen: string[] = [];
    const listener = (s: WorkbenchSettings) => seen.push(s.theme);
    const off = store.subscribe(listener);
    store.subscribe(listener);
    expect(seen).toEqual(['system', 'system']);
    store.updateSettings({ theme: 'light' });
    expect(seen).toEqual(['system', 'system', 'light']);
    off();
    off();
    store.updateSettings({ theme: 'dark' });
    expect(seen).toHaveLength(3);
  });

  it('keeps notifying the other listeners when one throws, on update and on reset', () => {
    const { store } = makeStore();
    const good = vi.fn();
    let broken = false;
    store.subscribe(() => {
      if (broken) throw new Error('broken screen');
    });
    store.subscribe(good);
    good.mockClear();
    broken = true;
    store.updateSettings({ accentColor: 'amber' });
    expect(() => store.resetToDefaults()).not.toThrow();
    expect(good).toHaveBeenCalledTimes(2);
    expect(error.mock.calls.map((c) => c[0])).toEqual(['Settings listener error:', 'Settings listener error:']);
  });

  it('still applies a change when the save fails', () => {
    const storage = new MemoryStorage();
    const { store } = makeStore({ storage });
    const heard = vi.fn();
    store.subscribe(heard);
    storage.failWrites = true;
    store.updateSettings({ accentColor: 'emerald' });
    expect(error.mock.calls[0][0]).toBe('Failed to save settings to localStorage:');
    expect(attr('data-accent')).toBe('emerald');
    expect(heard).toHaveBeenLastCalledWith(expect.objectContaining({ accentColor: 'emerald' }));
    expect(store.getSettings().accentColor).toBe('emerald');
  });

  it('hands out copies, and reset brings back the first-launch flag', () => {
    const { store, storage } = makeStore({
      stored: { [SETTINGS_STORAGE_KEY]: record({ firstLaunchCompleted: true, accentColor: 'slate' }) },
    });
    const copy = store.getSettings();
    copy.theme = 'dark';
    expect(store.getSettings().theme).toBe('system');
    const reset = store.resetToDefaults();
    expect(reset).toMatchObject({ firstLaunchCompleted: false, accentColor: 'blue' });
    expect(JSON.parse(storage!.getItem(SETTINGS_STORAGE_KEY)!).firstLaunchCompleted).toBe(false);
    expect(attr('data-accent')).toBe('blue');
  });
});

describe('theme resolution', () => {
  it('follows the system scheme only while the theme is "system"', () => {
    const { store, scheme } = makeStore({ dark: true });
    expect(attr('data-theme')).toBe('dark');
    scheme.set(false);
    expect(attr('data-theme')).toBe('light');
    store.updateSettings({ theme: 'dark' });
    scheme.set(false);
    scheme.set(true);
    scheme.set(false);
    expect(attr('data-theme')).toBe('dark');
  });

  it('lets the host window correct a "system" theme and drops a late answer after an explicit choice', async () => {
    let themeChanged: (theme: unknown) => void = () => {};
    let answer: (value: unknown) => void = () => {};
    const host: HostWindowTheme = {
      queryTheme: () => new Promise((resolve) => (answer = resolve)),
      onThemeChanged: (fn) => (themeChanged = fn),
    };
    const { store } = makeStore({ dark: false, host });
    await flush();
    expect(attr('data-theme')).toBe('light');
    answer('dark');
    await flush();
    expect(attr('data-theme')).toBe('dark');

    themeChanged('light');
    expect(attr('data-theme')).toBe('light');
    themeChanged('sepia');
    expect(attr('data-theme')).toBe('light');

    store.updateSettings({ accentColor: 'indigo' }); // asks the window again
    store.updateSettings({ theme: 'light' });
    answer('dark');
    await flush();
    expect(attr('data-theme')).toBe('light');
    themeChanged('dark');
    expect(attr('data-theme')).toBe('light');
  });

  it('ignores a host whose theme API fails', async () => {
    const host: HostWindowTheme = {
      queryTheme: () => Promise.reject(new Error('no window')),
      onThemeChanged: () => {
        throw new Error('no events');
      },
    };
    makeStore({ dark: true, host });
    await flush();
    expect(attr('data-theme')).toBe('dark');
  });
});
