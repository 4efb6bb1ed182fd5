// The prompt being written and the files waiting to go with it. They outlive
// the conversation panel (which the layout may take away, as in theater
// mode), so an unsent prompt is never lost to a change of layout.
import { extensionOf, newAttachmentId, type ComposerAttachment } from './composerAttachment';

/** A file handed back to the draft: a composer attachment, or the parts of one a send kept. */
export type ReturnedAttachment = Pick<ComposerAttachment, 'name' | 'size' | 'type' | 'base64'> &
  Partial<Pick<ComposerAttachment, 'id' | 'isImage'>>;

const IMAGE_KINDS = new Set(['png', 'jpg', 'jpeg', 'webp', 'bmp']);

export interface ComposerDraft {
  text: string;
  attachments: readonly ComposerAttachment[];
  /** Files still being read: they show as chips and a send waits for them. */
  reading: readonly ReadingFile[];
}

/** A chosen file whose bytes are not read yet. */
export interface ReadingFile {
  id: string;
  name: string;
}

let readingCount = 0;

type Listener = () => void;

export class ComposerDraftStore {
  private draft: ComposerDraft = { text: '', attachments: [], reading: [] };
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
    this.update({
      ...this.draft,
      attachments: this.draft.attachments.filter((a) => a.id !== id),
      reading: this.draft.reading.filter((r) => r.id !== id),
    });
  }

  /**
   * Shows a file as being read and returns the function that ends its read:
   * with the attachment it became, or with nothing when it could not be read.
   * A file the user removed while it was read stays out.
   */
  beginReading(name: string): (attachment: ComposerAttachment | null) => void {
    readingCount += 1;
    const id = `reading_${readingCount}`;
    this.update({ ...this.draft, reading: [...this.draft.reading, { id, name }] });
    return (attachment) => {
      if (!this.draft.reading.some((r) => r.id === id)) return;
      const reading = this.draft.reading.filter((r) => r.id !== id);
      const attachments = attachment ? [...this.draft.attachments, attachment] : this.draft.attachments;
      this.update({ ...this.draft, attachments, reading });
    };
  }

  /** Empties the draft and hands back what it held (the send); files still being read stay. */
  take(): ComposerDraft {
    const taken = this.draft;
    this.update({ text: '', attachments: [], reading: this.draft.reading });
    return taken;
  }

  /**
   * Puts a question that was not sent back in front of whatever the user
   * typed since, with its files ahead of the ones added since.
   */
  restore(text: string, attachments: readonly ReturnedAttachment[]): void {
    const current = this.draft.text;
    const joined = current.trim() === '' ? text : text.trim() === '' ? current : `${text}\n\n${current}`;
    const known = new Set(this.draft.attachments.map((a) => a.id));
    const back = attachments
      .filter((a) => a.id === undefined || !known.has(a.id))
      .map((a) => ({
        ...a,
        id: a.id ?? newAttachmentId(),
        isImage: a.isImage ?? IMAGE_KINDS.has(extensionOf(a.name)),
      }));
    this.update({ ...this.draft, text: joined, attachments: [...back, ...this.draft.attachments] });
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
