// The page's stand-in for the daemon while none answers: the simulated
// health report, the built-in lists, and the engagements created or answered
// offline, kept in browser storage so they survive a reload.
//
// Nothing here fails: unreadable storage falls back to the built-in data and
// a write that the browser refuses (storage full or disabled) is dropped.

import {
  buildEmbeddedArtifact,
  buildSeedConversation,
  chooseCannedReply,
  embeddedCapabilities,
  embeddedModels,
  EMBEDDED_WORKPAPER_TEXT,
} from './offlineSamples';
import {
  readArtifacts,
  readConversations,
  type Artifact,
  type CapabilityInfo,
  type ChatMessage,
  type Conversation,
  type HealthReport,
  type ModelInfo,
} from './records';

export const CONVERSATIONS_STORAGE_KEY = 'kavri_embedded_conversations_v1';
export const ARTIFACTS_STORAGE_KEY = 'kavri_embedded_artifacts_v1';

/** The part of the browser's Storage that the store uses. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface EmbeddedFallbackStoreOptions {
  /** Where the offline engagements live; default: the page's localStorage. */
  storage?: KeyValueStorage | null;
  /** The clock, in milliseconds since 1970; default: Date.now. */
  now?: () => number;
  /** Random numbers in [0, 1) for new ids; default: Math.random. */
  random?: () => number;
}

function defaultStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    // Reading localStorage itself throws where storage is disabled.
    return null;
  }
}

const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

export class EmbeddedFallbackStore {
  private readonly storage: () => KeyValueStorage | null;
  private readonly nowMs: () => number;
  private readonly random: () => number;

  constructor(options: EmbeddedFallbackStoreOptions = {}) {
    const given = options.storage;
    this.storage = given === undefined ? defaultStorage : () => given;
    this.nowMs = options.now ?? Date.now;
    this.random = options.random ?? Math.random;
  }

  /** Unix seconds with the fraction, like every other time on the wire. */
  private nowSeconds(): number {
    return this.nowMs() / 1000;
  }

  private read(key: string): unknown {
    try {
      const text = this.storage()?.getItem(key);
      return text == null ? null : (JSON.parse(text) as unknown);
    } catch {
      return null;
    }
  }

  private write(key: string, value: unknown): void {
    try {
      this.storage()?.setItem(key, JSON.stringify(value));
    } catch {
      // Storage full or disabled: the offline copy is only a convenience.
    }
  }

  getEmbeddedHealth(): HealthReport {
    return {
      status: 'HEALTHY',
      air_gapped: true,
      service_ready: true,
      active_tasks_count: 0,
      conversations_count: this.loadEmbeddedConversations().length,
      model_health: {
        backend_name: 'kavri-embedded-financial',
        is_available: true,
        discovered_models: embeddedModels.map((m) => m.model_id),
        active_sessions: 1,
      },
      simulated: true,
    };
  }

  get embeddedModels(): ModelInfo[] {
    return embeddedModels.map((m) => ({ ...m }));
  }

  get embeddedCapabilities(): CapabilityInfo[] {
    return embeddedCapabilities.map((c) => ({ ...c, permitted_tools: [...(c.permitted_tools ?? [])] }));
  }

  /** The stored engagements, or the seed (stored now) when there are none. */
  loadEmbeddedConversations(): Conversation[] {
    const stored = readConversations(this.read(CONVERSATIONS_STORAGE_KEY));
    if (stored && stored.length > 0) return stored;
    const seeded = [buildSeedConversation(this.nowSeconds())];
    this.write(CONVERSATIONS_STORAGE_KEY, seeded);
    return seeded;
  }

  /** The stored engagement with this id, else a new empty one (not stored). */
  getEmbeddedConversation(conversationId: string): Conversation {
    const found = this.loadEmbeddedConversations().find((c) => c.conversation_id === conversationId);
    if (found) return found;
    const now = this.nowSeconds();
    return { conversation_id: conversationId, title: 'Audit Investigation', created_at: now, updated_at: now, tasks: [], messages: [] };
  }

  saveEmbeddedConversation(conversation: Conversation): void {
    const list = this.loadEmbeddedConversations();
    const at = list.findIndex((c) => c.conversation_id === conversation.conversation_id);
    if (at >= 0) list[at] = conversation;
    else list.unshift(conversation);
    this.write(CONVERSATIONS_STORAGE_KEY, list);
  }

  createEmbeddedConversation(title: string): Conversation {
    let suffix = '';
    for (let i = 0; i < 8; i += 1) suffix += ID_ALPHABET[Math.floor(this.random() * ID_ALPHABET.length) % ID_ALPHABET.length];
    const now = this.nowSeconds();
    const conversation: Conversation = {
      conversation_id: `conv_${suffix}`,
      title,
      created_at: now,
      updated_at: now,
      tasks: [],
      messages: [],
    };
    const list = this.loadEmbeddedConversations();
    list.unshift(conversation);
    this.write(CONVERSATIONS_STORAGE_KEY, list);
    return conversation;
  }

  /**
   * The stored artifacts (filtered by task when one is given), or the
   * built-in one, whatever the task, when none are stored.
   */
  getEmbeddedArtifacts(taskId?: string): Artifact[] {
    const stored = readArtifacts(this.read(ARTIFACTS_STORAGE_KEY));
    if (stored && stored.length > 0) {
      return taskId === undefined ? stored : stored.filter((a) => a.task_id === taskId);
    }
    return [buildEmbeddedArtifact(this.nowSeconds())];
  }

  /** Whether a deliverable is one of the offline samples (stored or built in). */
  isEmbeddedArtifact(artifactId: string): boolean {
    return this.getEmbeddedArtifacts().some((a) => a.artifact_id === artifactId);
  }

  getEmbeddedArtifactText(): string {
    return EMBEDDED_WORKPAPER_TEXT;
  }

  chooseCannedReply(prompt: string): string {
    return chooseCannedReply(prompt);
  }

  /** Keeps a turn that the simulated answer played to its end. */
  recordSimulatedTurn(conversationId: string, prompt: string, answer: string): void {
    try {
      const conversation = this.getEmbeddedConversation(conversationId);
      const nowMs = this.nowMs();
      const now = nowMs / 1000;
      const user: ChatMessage = {
        message_id: `msg_user_${nowMs}`,
        conversation_id: conversationId,
        role: 'user',
        content: prompt,
        timestamp: now - 1,
      };
      // A canned answer is sample content: it is never marked verified.
      const agent: ChatMessage = {
        message_id: `msg_agent_${nowMs}`,
        conversation_id: conversationId,
        role: 'agent',
        content: answer,
        timestamp: now,
        is_verified: false,
        classification: 'FINANCIAL_RECONCILIATION',
      };
      this.saveEmbeddedConversation({
        ...conversation,
        messages: [...conversation.messages, user, agent],
        updated_at: now,
      });
    } catch {
      // Recording is best effort; the answer has been shown already.
    }
  }
}

/** The store that the shared daemon client falls back to. */
export const embeddedFallbackStore = new EmbeddedFallbackStore();
