// What the left sidebar derives from the root's lists: the search over
// engagements and deliverables, the age groups, a row's tag, and a
// deliverable row's icon and meta line. Pure functions, so the sidebar can
// memoise them on their inputs.
import { artifactExtension, bytesToKb, type Artifact, type Conversation } from '../daemon';

export const AGE_GROUP_LABELS = ['Today', 'Yesterday', 'Previous 7 Days', 'Older'] as const;
export type AgeGroupLabel = (typeof AGE_GROUP_LABELS)[number];

export interface AgeGroup {
  label: AgeGroupLabel;
  conversations: Conversation[];
}

const DAY_MS = 86_400_000;

/** True when the query selects everything: empty once white space is trimmed. */
export function isBlankQuery(query: string): boolean {
  return query.trim() === '';
}

/**
 * The engagements a query finds, in their given order. The query is used
 * lower-cased but untrimmed, so a leading space is part of what is matched.
 */
export function filterConversations(conversations: readonly Conversation[], query: string): Conversation[] {
  if (isBlankQuery(query)) return [...conversations];
  const needle = query.toLowerCase();
  return conversations.filter(
    (c) =>
      c.title.toLowerCase().includes(needle) ||
      c.messages.some((m) => typeof m.content === 'string' && m.content.toLowerCase().includes(needle)),
  );
}

/** The deliverables a query finds by file name or type, in their given order. */
export function filterArtifacts(artifacts: readonly Artifact[], query: string): Artifact[] {
  if (isBlankQuery(query)) return [...artifacts];
  const needle = query.toLowerCase();
  return artifacts.filter(
    (a) => a.filename.toLowerCase().includes(needle) || a.artifact_type.toLowerCase().includes(needle),
  );
}

/** The moment an engagement is dated by, in milliseconds: last update, else creation, else 0. */
export function conversationReferenceMs(conversation: Conversation): number {
  const seconds = conversation.updated_at || conversation.created_at || 0;
  return seconds * 1000;
}

/**
 * The age group at `nowMs`. The bounds are strict (exactly 24 hours old is
 * Yesterday); a date in the future counts as Today, and an undated
 * engagement, being dated at 1970, falls under Older.
 */
export function ageGroupOf(conversation: Conversation, nowMs: number): AgeGroupLabel {
  const age = nowMs - conversationReferenceMs(conversation);
  if (age < DAY_MS) return 'Today';
  if (age < 2 * DAY_MS) return 'Yesterday';
  if (age < 7 * DAY_MS) return 'Previous 7 Days';
  return 'Older';
}

/** The non-empty groups in their fixed order; rows keep the list's order. */
export function groupConversationsByAge(conversations: readonly Conversation[], nowMs: number): AgeGroup[] {
  const buckets = new Map<AgeGroupLabel, Conversation[]>(AGE_GROUP_LABELS.map((label) => [label, []]));
  for (const c of conversations) buckets.get(ageGroupOf(c, nowMs))!.push(c);
  return AGE_GROUP_LABELS.filter((label) => buckets.get(label)!.length > 0).map((label) => ({
    label,
    conversations: buckets.get(label)!,
  }));
}

const TAG_RULES: ReadonlyArray<{ words: string[]; tag: string }> = [
  { words: ['m&a', 'due diligence'], tag: 'M&A Diligence' },
  { words: ['reconcil', 'invoice'], tag: 'Reconciliation' },
  { words: ['contract', 'risk'], tag: 'Contract Risk' },
];

/** The row's second line: the first tag its title earns, else its message count. */
export function conversationTag(conversation: Conversation): string {
  const title = conversation.title.toLowerCase();
  for (const rule of TAG_RULES) {
    if (rule.words.some((w) => title.includes(w))) return rule.tag;
  }
  const count = conversation.messages.length;
  return `${count} ${count === 1 ? 'message' : 'messages'}`;
}

export type ArtifactRowIcon = 'activity' | 'file-spreadsheet' | 'file-check';

/** The icon of a deliverable row, by the file's extension. */
export function artifactRowIcon(artifact: Artifact): ArtifactRowIcon {
  const ext = artifactExtension(artifact.filename);
  if (ext === 'pptx') return 'activity';
  if (ext === 'csv' || ext === 'xlsx') return 'file-spreadsheet';
  return 'file-check';
}

/**
 * "PDF · 12 KB": the extension upper-cased (the type when the name has no
 * extension), then `size_bytes` alone in whole KB.
 */
export function artifactMetaLine(artifact: Artifact): string {
  const ext = artifactExtension(artifact.filename);
  const kind = ext !== '' ? ext.toUpperCase() : artifact.artifact_type;
  return `${kind} · ${bytesToKb(artifact.size_bytes ?? 0)} KB`;
}
