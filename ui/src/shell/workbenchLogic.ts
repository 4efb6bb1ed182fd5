// The application root's decisions, kept apart from React so each can be
// checked on its own: the order of the engagement list, how a turn's
// messages are built and finished, how a new engagement is titled, and which
// global shortcut a key press means.
import type { AgentEvent, Artifact, AttachmentReceipt, ChatMessage, ChatStreamDone, Conversation } from '../daemon';

// ---------------------------------------------------------------------------
// Engagement list
// ---------------------------------------------------------------------------

/** Newest first by `updated_at` (absent counts as 0); ties keep the daemon's order. */
export function sortByUpdatedDesc(list: readonly Conversation[]): Conversation[] {
  return list
    .map((conversation, index) => ({ conversation, index }))
    .sort((a, b) => (b.conversation.updated_at ?? 0) - (a.conversation.updated_at ?? 0) || a.index - b.index)
    .map((entry) => entry.conversation);
}

/**
 * Same length and, position by position, the same id, update time, title and
 * message count: a refresh that reads such a list changes nothing on screen,
 * so the held snapshot stays.
 */
export function sameEngagementList(held: readonly Conversation[], next: readonly Conversation[]): boolean {
  if (held.length !== next.length) return false;
  return held.every((h, i) => {
    const n = next[i];
    return (
      h.conversation_id === n.conversation_id &&
      h.updated_at === n.updated_at &&
      h.title === n.title &&
      h.messages.length === n.messages.length &&
      h.is_answering === n.is_answering
    );
  });
}

// ---------------------------------------------------------------------------
// A chat turn
// ---------------------------------------------------------------------------

export const NEW_ENGAGEMENT_TITLE = 'New Thread';
export const FALLBACK_TURN_TITLE = 'Investigation';
const TITLE_LENGTH = 32;

/**
 * Title of the engagement a first send creates: the first 32 UTF-16 code
 * units of the prompt as typed, one fewer when the cut would split a
 * surrogate pair; "Investigation" when the prompt holds no text.
 */
export function titleFromPrompt(text: string): string {
  if (text.trim() === '') return FALLBACK_TURN_TITLE;
  let end = Math.min(TITLE_LENGTH, text.length);
  const last = text.charCodeAt(end - 1);
  if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

/** A send does nothing without text (white space alone is none) and without attachments. */
export function isEmptySend(text: string, attachmentCount: number): boolean {
  return text.trim() === '' && attachmentCount === 0;
}

export interface TurnAttachment {
  name: string;
  size: number;
  type: string;
}

export function modelForMessage(modelPreference: string): string {
  return modelPreference === 'auto' ? 'gemma3:latest' : modelPreference;
}

export function buildUserMessage(
  conversationId: string,
  text: string,
  attachments: TurnAttachment[],
  nowMs: number,
): ChatMessage {
  return {
    message_id: `temp_msg_${nowMs}`,
    conversation_id: conversationId,
    role: 'user',
    content: text,
    timestamp: nowMs / 1000,
    classification: 'USER_INPUT',
    attachments: attachments.map(({ name, size, type }) => ({ name, size, type })),
  };
}

export function buildAgentMessage(conversationId: string, modelPreference: string, nowMs: number): ChatMessage {
  return {
    message_id: `stream_msg_${nowMs}`,
    conversation_id: conversationId,
    role: 'agent',
    content: '',
    timestamp: nowMs / 1000,
    classification: 'CONVERSATIONAL',
    is_verified: false,
    metadata: { is_streaming: true, model: modelForMessage(modelPreference) },
  };
}

/**
 * Whether the daemon is writing an answer here that the page did not ask for
 * (asked before a reload, or from another window): the record says so and
 * the question is still the last message. The page's own turn always shows
 * its answer after its question, and once the daemon has stored the answer
 * (it does so just before the turn ends) the answer itself shows.
 */
export function isAnsweredElsewhere(conversation: Conversation): boolean {
  const last = conversation.messages[conversation.messages.length - 1];
  return conversation.is_answering === true && last?.role === 'user';
}

/** The engagement with the answer being written shown after its question, as the page's own turn shows it. */
export function withAnswerBeingWritten(conversation: Conversation): Conversation {
  const question = conversation.messages[conversation.messages.length - 1];
  const answer: ChatMessage = {
    message_id: `answering_${conversation.conversation_id}`,
    conversation_id: conversation.conversation_id,
    role: 'agent',
    content: '',
    timestamp: question?.timestamp,
    classification: 'CONVERSATIONAL',
    is_verified: false,
    metadata: { is_streaming: true },
  };
  return { ...conversation, messages: [...conversation.messages, answer] };
}

/** The id under which the daemon stored the answer, when its `done` names one. */
export function storedMessageId(payload: ChatStreamDone): string | undefined {
  const id = (payload as { message_id?: unknown }).message_id;
  return typeof id === 'string' && id !== '' ? id : undefined;
}

/** The attachment id a receipt names, at its top level or inside `attachment`. */
export function receiptAttachmentId(receipt: AttachmentReceipt | null | undefined): string | undefined {
  return receipt?.attachment_id || receipt?.attachment?.attachment_id || undefined;
}

export function finishWithDone(message: ChatMessage, payload: ChatStreamDone, lastAccumulated: string): ChatMessage {
  const verified = payload.is_verified === true;
  return {
    ...message,
    content: payload.accumulated || lastAccumulated,
    is_verified: verified,
    classification: verified ? 'TASK_VERIFIED' : 'CONVERSATIONAL',
    metadata: { ...message.metadata, response_spec: payload.response_spec, is_streaming: false },
  };
}

export function finishWithError(message: ChatMessage, errorMessage: string, receivedText: string): ChatMessage {
  return {
    ...message,
    content: receivedText
      ? `${receivedText}\n\n*(Generation halted: ${errorMessage})*`
      : `⚠️ Error: ${errorMessage}`,
    metadata: { ...message.metadata, is_streaming: false, is_error: true },
  };
}

/**
 * What a screen reader hears of a finished answer: its first line that says
 * something, without the markdown marks that would be read out as symbols.
 */
export function answerAnnouncement(content: string): string {
  const line =
    content
      .split('\n')
      .map((l) =>
        l
          .replace(/^\s*(#{1,6}\s+|>\s*|[-*+]\s+|\d+[.)]\s+)/, '')
          .replace(/[*_`~]+/g, '')
          .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
          .trim(),
      )
      .find((l) => l !== '' && !/^[|:\-\s]+$/.test(l)) ?? '';
  return line === '' ? 'The answer is ready.' : `Answer: ${line}`;
}

export const CANCEL_NOTE = '*(Generation cancelled by user)*';

export function finishWithCancel(message: ChatMessage): ChatMessage {
  return {
    ...message,
    content: message.content ? `${message.content}\n\n${CANCEL_NOTE}` : CANCEL_NOTE,
    metadata: { ...message.metadata, is_streaming: false, is_cancelled: true },
  };
}

/**
 * The deliverable a finished answer names: the artifact with that id in the
 * fresh list, else the named object itself; none without an id.
 */
export function deliverableToOpen(payload: ChatStreamDone, artifacts: readonly Artifact[]): Artifact | null {
  const named = payload.response_spec?.metadata?.artifact_result;
  if (!named || !named.artifact_id) return null;
  return artifacts.find((a) => a.artifact_id === named.artifact_id) ?? named;
}

export function errorMessageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The status label an agent event sets, or null when it carries none. */
export function eventStatusLabel(event: AgentEvent | null | undefined): string | null {
  const label = event?.semantic_label;
  return typeof label === 'string' && label !== '' ? label : null;
}

// ---------------------------------------------------------------------------
// Global shortcuts
// ---------------------------------------------------------------------------

export type ShortcutAction =
  | 'toggle-palette'
  | 'new-engagement'
  | 'toggle-left'
  | 'toggle-model-hub'
  | 'open-settings'
  | 'toggle-right'
  | 'escape';

export function isMacPlatform(platform: string | undefined | null): boolean {
  return (platform ?? '').toUpperCase().includes('MAC');
}

export interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

/** The first rule that matches a key press; the modifier is Command on Mac platforms, else Ctrl. */
export function matchShortcut(event: ShortcutKey, mac: boolean): ShortcutAction | null {
  const mod = mac ? event.metaKey : event.ctrlKey;
  const key = event.key.toLowerCase();
  if (mod && key === 'k') return 'toggle-palette';
  if (mod && key === 'n') return 'new-engagement';
  if (mod && key === 'b') return 'toggle-left';
  if (mod && key === 'm') return 'toggle-model-hub';
  if (mod && key === ',') return 'open-settings';
  if (mod && event.shiftKey && key === 'a') return 'toggle-right';
  if (event.key === 'Escape') return 'escape';
  return null;
}
