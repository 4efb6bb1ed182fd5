// The OK/Cancel question the dialogs ask before an action that cannot be
// taken back (rolling back the model, resetting the preferences). The answer
// is always awaited: inside the desktop host through the dialog plug-in's
// native question, elsewhere (or when the native question cannot be shown)
// through the web view's own confirmation. Anything but OK means no.
import { isHost } from '../host/core';

export interface ConfirmDeps {
  isHost: () => boolean;
  /** The host's native question; resolves true only on OK. */
  ask: (text: string) => Promise<boolean>;
  /** The web view's own confirmation; false where there is none. */
  confirm: (text: string) => boolean;
}

const browserDeps: ConfirmDeps = {
  isHost,
  ask: async (text) => {
    // Loaded on demand so the first page load does not carry the plug-in.
    const dialog = await import('../host/dialog');
    return dialog.ask(text);
  },
  confirm: (text) => typeof window !== 'undefined' && typeof window.confirm === 'function' && window.confirm(text),
};

export async function confirmAction(text: string, deps: ConfirmDeps = browserDeps): Promise<boolean> {
  if (deps.isHost()) {
    try {
      return (await deps.ask(text)) === true;
    } catch (error) {
      console.error('Native confirmation failed:', error);
    }
  }
  try {
    return deps.confirm(text) === true;
  } catch (error) {
    console.error('Confirmation failed:', error);
    return false;
  }
}
