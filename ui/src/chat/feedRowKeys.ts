// Keys for the feed's message rows. When a turn lands, the daemon's stored
// copy of a message takes the place of the page's own copy under a new id.
// Keyed by id, its row would be drawn anew, and with it the whole answer
// (for a long table, a freeze of a second right as the answer completes). A
// message that takes the place of one the feed no longer holds, in the same
// position, with the same role and text, keeps that row's key instead, so the
// row and the answer already on screen stay.
import type { ChatMessage } from './records';

export interface FeedRow {
  id: string;
  key: string;
  role: string | undefined;
  content: unknown;
}

/** The rows for `messages`, given the rows drawn before (empty the first time). */
export function feedRowKeys(previous: readonly FeedRow[], messages: readonly ChatMessage[]): FeedRow[] {
  const ids = new Set(messages.map((m) => m.message_id));
  const keyOf = new Map(previous.map((row) => [row.id, row.key]));
  const used = new Set<string>();
  return messages.map((message, index) => {
    const id = message.message_id;
    let key = keyOf.get(id) ?? id;
    const before = previous[index];
    if (
      !keyOf.has(id) &&
      before !== undefined &&
      !ids.has(before.id) &&
      before.role === message.role &&
      typeof message.content === 'string' &&
      before.content === message.content
    ) {
      key = before.key;
    }
    // A key is never given twice, nor one that is another message's id.
    if (used.has(key) || (key !== id && ids.has(key))) key = id;
    used.add(key);
    return { id, key, role: message.role, content: message.content };
  });
}
