// What the screens see of the engagements: the daemon's last snapshot (or
// the offline samples) with the page's own pending turns laid over it. The
// snapshot is only ever replaced whole; a pending turn is the user's prompt
// and the answer as the page knows it, and it stays in view until the
// snapshot holds its stored copy. Everything here is pure.
import type { AttachmentItem, ChatMessage, Conversation } from '../daemon';

/** Where a turn is: running (from the send through its uploads and stream) or ended. */
export type PendingStatus = 'running' | 'done' | 'failed' | 'stopped';

export interface PendingTurn {
  turnId: string;
  conversationId: string;
  status: PendingStatus;
  /** Unix seconds of the send; a stored copy is never older than this by more than the window. */
  sentAt: number;
  /** Ids of the messages the engagement already held at the send: none of them is this turn's copy. */
  knownMessageIds: readonly string[];
  /** The engagement as it was at the send, shown while the turn runs should the snapshot lose it. */
  engagement: Conversation;
  user: ChatMessage;
  agent: ChatMessage;
  /** The id under which the daemon stored the answer, when its `done` named one. */
  storedAgentId?: string;
}

/** An attachment as the page lists it on its own copy of a prompt. */
export type MarkedAttachment = AttachmentItem & { upload_failed?: boolean };

/** The attachments of a landed turn that carry failed-upload marks, by the stored user message's id. */
export type UploadMarks = ReadonlyMap<string, readonly MarkedAttachment[]>;

export interface PendingState {
  turns: readonly PendingTurn[];
  uploadMarks: UploadMarks;
}

/** How far a stored copy's time may lie before the send (clock rounding, a slow create). */
export const MATCH_WINDOW_SECONDS = 120;

export function isLive(status: PendingStatus): boolean {
  return status === 'running';
}

export interface TurnMatch {
  /** Index in the engagement's messages of the stored user message, or -1. */
  user: number;
  /** Index of the stored answer, or -1. */
  agent: number;
  /** The snapshot holds the whole turn: it leaves the pending list. */
  landed: boolean;
}

function inWindow(message: ChatMessage, turn: PendingTurn): boolean {
  return message.timestamp === undefined || message.timestamp >= turn.sentAt - MATCH_WINDOW_SECONDS;
}

/**
 * Finds the stored copies of each turn of one engagement, in send order, each
 * message claimed by one turn at most. The user message matches by its own
 * id or by role, text and time; the answer by the id the daemon named, else
 * as the first answer stored after the user's copy and before the next
 * prompt (the daemon stores a turn's two messages together, so an answer
 * past the next prompt belongs to a later turn). A running turn's answer is
 * never matched: the page's copy is the live one.
 */
export function matchTurns(messages: readonly ChatMessage[], turns: readonly PendingTurn[]): TurnMatch[] {
  const claimed = new Set<number>();
  return turns.map((turn) => {
    const known = new Set(turn.knownMessageIds);
    const free = (i: number) => !claimed.has(i) && !known.has(messages[i].message_id);
    let user = messages.findIndex((m, i) => free(i) && m.message_id === turn.user.message_id);
    if (user < 0) {
      user = messages.findIndex(
        (m, i) => free(i) && m.role === 'user' && m.content === turn.user.content && inWindow(m, turn),
      );
    }
    if (user >= 0) claimed.add(user);
    let agent = -1;
    if (user >= 0 && !isLive(turn.status)) {
      if (turn.storedAgentId) agent = messages.findIndex((m, i) => free(i) && m.message_id === turn.storedAgentId);
      if (agent < 0) {
        const next = messages.findIndex((m, i) => i > user && m.role === 'user');
        const end = next < 0 ? messages.length : next;
        // Between the prompt and the next one, every message is an answer.
        agent = messages.findIndex((m, i) => i > user && i < end && free(i) && inWindow(m, turn));
      }
      if (agent >= 0) claimed.add(agent);
    }
    // An answer is only looked for once the prompt is found.
    return { user, agent, landed: agent >= 0 };
  });
}

/**
 * The attachments of a stored user message with the page's failed-upload
 * marks put back in the order the user attached them: the daemon lists only
 * the files it received.
 */
export function withUploadMarks(message: ChatMessage, marks: readonly MarkedAttachment[]): ChatMessage {
  const stored = message.attachments ?? message.metadata?.attachments ?? [];
  const failed = marks.filter((m) => m.upload_failed === true);
  if (failed.length === 0) return message;
  const remaining = [...stored];
  const attachments = marks.map((mark) => {
    if (mark.upload_failed === true) return mark;
    const at = remaining.findIndex((s) => s.name === mark.name);
    return at >= 0 ? remaining.splice(at, 1)[0] : mark;
  });
  return { ...message, attachments: [...attachments, ...remaining] };
}

function hasFailedMark(items: readonly MarkedAttachment[] | undefined): boolean {
  return (items ?? []).some((m) => m.upload_failed === true);
}

/** The merged messages of one engagement and which of its turns have landed. */
function mergeEngagement(
  conversation: Conversation,
  turns: readonly PendingTurn[],
  marks: UploadMarks,
): Conversation {
  const matches = matchTurns(conversation.messages, turns);
  let messages = conversation.messages;
  if (marks.size > 0 || matches.some((m) => m.user >= 0)) {
    messages = messages.map((m, i) => {
      const carried = marks.get(m.message_id);
      if (carried) return withUploadMarks(m, carried);
      const owner = matches.findIndex((match) => match.user === i);
      // A stored copy of a pending prompt keeps the marks the page still holds.
      if (owner >= 0 && hasFailedMark(turns[owner].user.attachments)) return withUploadMarks(m, turns[owner].user.attachments ?? []);
      return m;
    });
  }
  // A turn's own copies that the snapshot lacks show where the turn stands:
  // before the stored copies of any later turn (a stopped turn the daemon
  // never stored stays above the question asked after it), else at the end.
  const before = new Map<number, ChatMessage[]>();
  const tail: ChatMessage[] = [];
  turns.forEach((turn, i) => {
    const match = matches[i];
    if (match.landed) return;
    // Not landed: its answer is not in the snapshot, and maybe its prompt too.
    const own = match.user < 0 ? [turn.user, turn.agent] : [turn.agent];
    const later = matches.slice(i + 1).flatMap((m) => [m.user, m.agent].filter((at) => at >= 0));
    if (later.length === 0) {
      tail.push(...own);
      return;
    }
    const at = Math.min(...later);
    before.set(at, [...(before.get(at) ?? []), ...own]);
  });
  if (before.size === 0 && tail.length === 0 && messages === conversation.messages) return conversation;
  const out: ChatMessage[] = [];
  messages.forEach((m, i) => {
    out.push(...(before.get(i) ?? []), m);
  });
  return { ...conversation, messages: [...out, ...tail] };
}

/**
 * The engagement list the screens draw: the snapshot in its order, each
 * engagement with its pending turns after its stored messages; an engagement
 * that the snapshot lacks is shown (first) only while a turn runs in it.
 */
export function merge(snapshot: readonly Conversation[], pending: PendingState): Conversation[] {
  const byConversation = new Map<string, PendingTurn[]>();
  for (const turn of pending.turns) {
    const list = byConversation.get(turn.conversationId) ?? [];
    list.push(turn);
    byConversation.set(turn.conversationId, list);
  }
  const present = new Set(snapshot.map((c) => c.conversation_id));
  const orphans: Conversation[] = [];
  for (const [id, turns] of byConversation) {
    if (present.has(id) || !turns.some((t) => isLive(t.status))) continue;
    const header: Conversation = { ...turns[0].engagement, conversation_id: id };
    orphans.push(mergeEngagement(header, turns, pending.uploadMarks));
  }
  const merged = snapshot.map((conversation) => {
    const turns = byConversation.get(conversation.conversation_id);
    if (!turns && pending.uploadMarks.size === 0) return conversation;
    return mergeEngagement(conversation, turns ?? [], pending.uploadMarks);
  });
  return [...orphans, ...merged];
}

/**
 * The turns the snapshot now holds, with the failed-upload marks to carry
 * over to their stored user messages.
 */
export function landedTurns(
  snapshot: readonly Conversation[],
  turns: readonly PendingTurn[],
): Array<{ turnId: string; storedUserId: string; marks: readonly MarkedAttachment[] | null }> {
  const landed: Array<{ turnId: string; storedUserId: string; marks: readonly MarkedAttachment[] | null }> = [];
  for (const conversation of snapshot) {
    const mine = turns.filter((t) => t.conversationId === conversation.conversation_id);
    matchTurns(conversation.messages, mine).forEach((match, i) => {
      if (!match.landed) return;
      const turn = mine[i];
      landed.push({
        turnId: turn.turnId,
        storedUserId: conversation.messages[match.user].message_id,
        marks: hasFailedMark(turn.user.attachments) ? (turn.user.attachments ?? []) : null,
      });
    });
  }
  return landed;
}
