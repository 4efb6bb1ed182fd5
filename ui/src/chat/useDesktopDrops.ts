// Files dropped on the desktop window go into the composer, as "Attach
// Files" would put them there.
import { useEffect } from 'react';
import type { ComposerDraftStore } from './composerDraft';
import { listenForDroppedFiles } from './hostAttach';

export function useDesktopDrops(store: ComposerDraftStore): void {
  useEffect(() => listenForDroppedFiles((name) => store.beginReading(name)), [store]);
}
