// The composer's keyboard and send rules.

export interface ComposerKey {
  key: string;
  shiftKey: boolean;
  /** True while an input method is composing text (the Enter belongs to it). */
  isComposing?: boolean;
  keyCode?: number;
}

/**
 * "send": Enter without Shift suppresses its line break and sends.
 * "newline": Shift+Enter keeps the line break. "ignore": any other key, and
 * an Enter that confirms an input method's composition.
 */
export function composerKeyAction(e: ComposerKey): 'send' | 'newline' | 'ignore' {
  if (e.key !== 'Enter') return 'ignore';
  // Some engines report composition only through the legacy key code 229.
  if (e.isComposing || e.keyCode === 229) return 'ignore';
  return e.shiftKey ? 'newline' : 'send';
}

/** Something to send: text that is not only white space, or an attachment. */
export function canSend(text: string, attachmentCount: number): boolean {
  return text.trim() !== '' || attachmentCount > 0;
}

export const TEXTAREA_MIN_PX = 46;
export const TEXTAREA_MAX_PX = 180;

/** The text box's height for its content height, clamped. */
export function textareaHeight(scrollHeight: number): number {
  return Math.min(TEXTAREA_MAX_PX, Math.max(TEXTAREA_MIN_PX, scrollHeight));
}
