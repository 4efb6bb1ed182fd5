// The daemon records as the conversation screens read them, taken from the
// daemon layer, plus the one mark the page adds to its own copy of a sent
// message.
import type {
  Artifact,
  AttachmentItem as WireAttachmentItem,
  Calculation,
  ChatMessage,
  ChatMessageMetadata,
  Citation as CitationRecord,
  Conversation,
  ResponseSpec,
  ResponseTable,
} from '../daemon';

export type { Artifact, Calculation, ChatMessage, ChatMessageMetadata, CitationRecord, Conversation, ResponseSpec, ResponseTable };

/** A citation: a record, or a plain text that is its own excerpt. */
export type Citation = CitationRecord | string;

export interface AttachmentItem extends WireAttachmentItem {
  /**
   * Set by the page on the user message it shows at once when this file's
   * upload failed, so the chip says so instead of looking attached.
   */
  upload_failed?: boolean;
}
