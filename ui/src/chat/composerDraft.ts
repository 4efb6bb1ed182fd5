// The prompt being written and the files waiting to go with it. They outlive
// the conversation panel (which the layout may take away, as in theater
// mode), so an unsent prompt is never lost to a change of layout.
import type { ComposerAttachment } from './composerAttachment';

export interface ComposerDraft {
  text: string;
  attachments: readonly ComposerAttachment[];
}

type Listener = () => void;

export class ComposerDraftStore {
  private draft: ComposerDraft = { text: '', attachments: [] };
  private listeners = new Set<Listener>();

  getSnapshot = (): ComposerDraft => this.draft;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  setText(text: string): void {
    if (text === this.draft.text) return;
    this.update({ ...this.draft, text });
  }

  addAttachment(attachment: ComposerAttachment): void {
    this.update({ ...this.draft, attachments: [...this.draft.attachments, attachment] });
  }

  removeAttachment(id: string): void {
    this.update({ ...this.draft, attachments: this.draft.attachments.filter((a) => a.id !== id) });
  }

  /** Empties the draft and hands back what it held (the send). */
  take(): ComposerDraft {
    const taken = this.draft;
    this.update({ text: '', attachments: [] });
    return taken;
  }

  private update(next: ComposerDraft): void {
    this.draft = next;
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        console.error('Composer draft listener failed:', error);
      }
    }
  }
}

/** The page's one draft. */
export const composerDraft = new ComposerDraftStore();
