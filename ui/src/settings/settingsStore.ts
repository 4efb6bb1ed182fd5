// The one shared holder of the page's preferences. It loads the record from
// browser storage when the page script starts, writes it back after every
// change, tells subscribers, and mirrors the visual choices onto the <html>
// element, where the style sheet picks up theme and accent.
import {
  defaultSettings,
  LEGACY_SETTINGS_STORAGE_KEY,
  sanitizeStored,
  SETTINGS_STORAGE_KEY,
  withForcedPrivacy,
  type WorkbenchSettings,
} from './workbenchSettings';

export type SettingsListener = (settings: WorkbenchSettings) => void;

/** What the store needs from the desktop host's window: its theme and theme changes. */
export interface HostWindowTheme {
  queryTheme(): Promise<unknown>;
  onThemeChanged(listener: (theme: unknown) => void): unknown;
}

/** Resolves to the host window's theme API, or null outside the host. */
export type HostWindowThemeLoader = () => Promise<HostWindowTheme | null>;

export interface SettingsEnvironment {
  storage: () => Storage | null;
  document: Document | null;
  matchMedia: ((query: string) => MediaQueryList) | null;
  hostWindow: HostWindowThemeLoader | null;
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function browserStorage(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    // Storage can be forbidden outright (opaque origins, strict profiles).
    return null;
  }
}

export function browserEnvironment(hostWindow: HostWindowThemeLoader | null = null): SettingsEnvironment {
  return {
    storage: browserStorage,
    document: typeof document !== 'undefined' ? document : null,
    matchMedia:
      typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia.bind(window) : null,
    hostWindow,
  };
}

function isThemeAnswer(value: unknown): value is 'dark' | 'light' {
  return value === 'dark' || value === 'light';
}

let hostWindowLoader: HostWindowThemeLoader | null = null;

/**
 * Tells the shared store how to reach the host window. Must run before the
 * first `getInstance`; the page's entry module does it.
 */
export function setHostWindowThemeLoader(loader: HostWindowThemeLoader | null): void {
  hostWindowLoader = loader;
}

export class WorkbenchSettingsStore {
  private static instance: WorkbenchSettingsStore | null = null;

  static getInstance(): WorkbenchSettingsStore {
    if (!WorkbenchSettingsStore.instance) {
      WorkbenchSettingsStore.instance = new WorkbenchSettingsStore(browserEnvironment(hostWindowLoader));
    }
    return WorkbenchSettingsStore.instance;
  }

  private settings: WorkbenchSettings;
  private readonly listeners = new Set<SettingsListener>();
  private hostWindow: HostWindowTheme | null = null;

  constructor(private readonly env: SettingsEnvironment) {
    this.settings = this.loadFromStorage();
    this.applyThemeToDOM(this.settings);
    this.watchSystemScheme();
    this.followHostWindow();
  }

  getSettings(): WorkbenchSettings {
    return { ...this.settings };
  }

  /** The current record itself, for `useSyncExternalStore`; never mutate it. */
  getSnapshot = (): WorkbenchSettings => this.settings;

  updateSettings(partial: Partial<WorkbenchSettings>): WorkbenchSettings {
    this.settings = withForcedPrivacy({ ...this.settings, ...partial });
    this.commit();
    return { ...this.settings };
  }

  subscribe = (listener: SettingsListener): (() => void) => {
    this.listeners.add(listener);
    listener(this.settings);
    return () => {
      this.listeners.delete(listener);
    };
  };

  resetToDefaults(): WorkbenchSettings {
    this.settings = defaultSettings();
    this.commit();
    return { ...this.settings };
  }

  loadFromStorage(): WorkbenchSettings {
    const storage = this.env.storage();
    if (!storage) return defaultSettings();
    try {
      let text = storage.getItem(SETTINGS_STORAGE_KEY);
      if (!text) text = storage.getItem(LEGACY_SETTINGS_STORAGE_KEY);
      if (!text) return defaultSettings();
      const parsed: unknown = JSON.parse(text);
      if (
        !parsed ||
        typeof parsed !== 'object' ||
        Array.isArray(parsed) ||
        (parsed as { schemaVersion?: unknown }).schemaVersion !== 1
      ) {
        console.warn('Unknown settings schema version. Resetting to defaults.');
        return defaultSettings();
      }
      return sanitizeStored(withForcedPrivacy({ ...defaultSettings(), ...(parsed as Partial<WorkbenchSettings>) }));
    } catch (error) {
      console.warn('Failed to parse saved settings, falling back safely to defaults:', error);
      return defaultSettings();
    }
  }

  saveToStorage(record: WorkbenchSettings): void {
    const storage = this.env.storage();
    if (!storage) return;
    try {
      storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(record));
    } catch (error) {
      console.error('Failed to save settings to localStorage:', error);
    }
  }

  applyThemeToDOM(record: WorkbenchSettings): void {
    const root = this.env.document?.documentElement;
    if (!root) return;
    let resolved: 'dark' | 'light';
    if (record.theme === 'dark' || record.theme === 'light') {
      resolved = record.theme;
    } else {
      resolved = this.systemPrefersDark() ? 'dark' : 'light';
      this.askHostWindowTheme();
    }
    root.setAttribute('data-theme', resolved);
    root.setAttribute('data-accent', String(record.accentColor));
    root.setAttribute('data-density', String(record.density));
    root.setAttribute('data-font-size', String(record.fontSize));
    root.setAttribute('data-radius', String(record.borderRadius));
    root.setAttribute('data-animations', String(record.animationLevel));
  }

  private commit(): void {
    this.saveToStorage(this.settings);
    this.applyThemeToDOM(this.settings);
    // Every listener hears every change: one that throws is reported and the
    // rest still run, so one broken screen cannot freeze the others' view.
    for (const listener of [...this.listeners]) {
      try {
        listener(this.settings);
      } catch (error) {
        console.error('Settings listener error:', error);
      }
    }
  }

  private systemPrefersDark(): boolean {
    try {
      return this.env.matchMedia ? this.env.matchMedia(DARK_QUERY).matches : false;
    } catch {
      return false;
    }
  }

  private watchSystemScheme(): void {
    if (!this.env.matchMedia) return;
    let query: MediaQueryList;
    try {
      query = this.env.matchMedia(DARK_QUERY);
    } catch {
      return;
    }
    const onChange = () => {
      if (this.settings.theme === 'system') this.applyThemeToDOM(this.settings);
    };
    if (typeof query.addEventListener === 'function') query.addEventListener('change', onChange);
    else if (typeof query.addListener === 'function') query.addListener(onChange);
  }

  private setThemeIfStillSystem(answer: unknown): void {
    if (!isThemeAnswer(answer) || this.settings.theme !== 'system') return;
    this.env.document?.documentElement.setAttribute('data-theme', answer);
  }

  private followHostWindow(): void {
    const load = this.env.hostWindow;
    if (!load) return;
    load()
      .then((api) => {
        if (!api) return;
        this.hostWindow = api;
        // The first answer may have been asked before the API arrived.
        if (this.settings.theme === 'system') this.askHostWindowTheme();
        return api.onThemeChanged((theme) => this.setThemeIfStillSystem(theme));
      })
      .catch(() => {
        // Without the host's theme the colour-scheme query alone decides.
      });
  }

  private askHostWindowTheme(): void {
    const api = this.hostWindow;
    if (!api) return;
    try {
      api
        .queryTheme()
        .then((answer) => this.setThemeIfStillSystem(answer))
        .catch(() => {});
    } catch {
      // A host that cannot answer leaves the media query's choice in place.
    }
  }
}
