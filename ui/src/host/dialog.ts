// The dialog plug-in's page-side API: native open and save pickers with
// filters, a message box, and `ask`, a native OK/Cancel question the page
// awaits before it deletes or resets anything. Each rejects with the host's
// message text when the dialog cannot be shown.
import { invoke } from './core';

export interface DialogFilter {
  name: string;
  /** Extensions without the dot, for example ["pdf", "docx"]. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
}

export interface AskOptions extends MessageOptions {
  cancelLabel?: string;
}

/**
 * The open picker. Resolves with the chosen path (a list when `multiple`),
 * or null when the user cancels.
 */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { ...options });
}

/** The save picker. Resolves with the chosen path, or null on cancel. */
export async function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { ...options });
}

/** A message box; resolves when the user closes it. */
export async function message(text: string, options: MessageOptions | string = {}): Promise<void> {
  const opts = typeof options === 'string' ? { title: options } : options;
  await invoke<null>('plugin:dialog|message', { message: text, ...opts });
}

/** Asks with OK and Cancel; resolves true only when the user chose OK. */
export async function ask(text: string, options: AskOptions | string = {}): Promise<boolean> {
  const opts = typeof options === 'string' ? { title: options } : options;
  const answer = await invoke<unknown>('plugin:dialog|ask', {
    message: text,
    okLabel: 'OK',
    cancelLabel: 'Cancel',
    ...opts,
  });
  return answer === true;
}

/** The same question as `ask`. */
export const confirm = ask;
