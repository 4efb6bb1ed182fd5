// Our desktop framework's page-side API, window part: the window's theme and
// its theme-changed event, on top of the framework's event listening.
import { hostInternals, invoke, type HostEvent } from './core';

export type Theme = 'light' | 'dark';
export type UnlistenFn = () => void;

/** The framework event sent when the desktop's theme changes. */
export const THEME_CHANGED = 'kavri://theme-changed';
/** The framework event sent when files are dropped on the window. */
export const DRAG_DROP = 'kavri://drag-drop';

/**
 * Listens to a framework event. Resolves with the function that stops
 * listening; rejects with the host's message when the page is not allowed
 * to listen or runs outside the host.
 */
export async function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<UnlistenFn> {
  const internals = hostInternals();
  if (!internals) throw 'not running inside the Kavri host';
  const id = internals.transformCallback(handler as (event: HostEvent<unknown>) => void);
  try {
    await invoke('plugin:event|listen', { event, handler: id });
  } catch (error) {
    internals.unregisterCallback(id);
    throw error;
  }
  return () => {
    internals.unregisterCallback(id);
    invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  };
}

export interface HostWindow {
  readonly label: string;
  /** The window's theme as the desktop reports it, or null when unknown. */
  theme(): Promise<Theme | null>;
  /** Calls the handler with the new theme each time it changes. */
  onThemeChanged(handler: (theme: Theme) => void): Promise<UnlistenFn>;
}

function asTheme(value: unknown): Theme | null {
  return value === 'light' || value === 'dark' ? value : null;
}

/** The window this page runs in. */
export function getCurrentWindow(): HostWindow {
  const label = hostInternals()?.metadata.windowLabel ?? 'main';
  return {
    label,
    async theme() {
      return asTheme(await invoke<unknown>('plugin:window|theme', { label }));
    },
    onThemeChanged(handler) {
      return listen<unknown>(THEME_CHANGED, (event) => {
        const theme = asTheme(event.payload);
        if (theme) handler(theme);
      });
    },
  };
}
