// React view of the shared preferences: re-renders on every store change.
import { useSyncExternalStore } from 'react';
import { WorkbenchSettingsStore } from './settingsStore';
import type { WorkbenchSettings } from './workbenchSettings';

export function useWorkbenchSettings(store: WorkbenchSettingsStore = WorkbenchSettingsStore.getInstance()): WorkbenchSettings {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
