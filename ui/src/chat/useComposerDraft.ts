// The composer's draft as React state.
import { useSyncExternalStore } from 'react';
import { composerDraft, type ComposerDraft, type ComposerDraftStore } from './composerDraft';

export function useComposerDraft(store: ComposerDraftStore = composerDraft): ComposerDraft {
  return useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
}
