// Asks an OK/Cancel question and waits for the real answer before anything
// destructive happens: inside the host through the framework's native
// question, elsewhere (or when that cannot be shown) through the browser's.
import { isHost } from '../host/core';
import { ask } from '../host/dialog';

export async function askConfirmation(question: string): Promise<boolean> {
  if (isHost()) {
    try {
      return await ask(question);
    } catch (error) {
      console.error('Native confirmation failed:', error);
    }
  }
  return window.confirm(question);
}
