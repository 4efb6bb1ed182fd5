// Reaches the desktop host window's theme for the preferences store. Outside
// the host (a plain browser) there is no window API and the colour-scheme
// query alone decides. The window module is loaded only inside the host.
import { isHost } from '../host/core';
import type { HostWindowTheme } from './settingsStore';

export async function loadHostWindowTheme(): Promise<HostWindowTheme | null> {
  if (!isHost()) return null;
  const { getCurrentWindow } = await import('../host/window');
  const current = getCurrentWindow();
  return {
    queryTheme: () => current.theme(),
    onThemeChanged: (listener) => current.onThemeChanged(listener),
  };
}
