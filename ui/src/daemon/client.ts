// `DaemonApiClient`: the page's one way to talk to the local AI daemon's HTTP
// API. Every request and reply goes through here, typed by the readers of
// ./records; the reads that the page needs in order to show anything fall
// back to the offline store when the daemon is away or answers badly.

import { startChatStream, type StreamChatArgs, type StreamHandle } from './chatStream';
import { openEventFeed, type AgentEventCallback, type EventSourceConstructor, type FeedErrorCallback } from './eventFeed';
import { embeddedFallbackStore, type EmbeddedFallbackStore } from './offlineStore';
import {
  encodeBody,
  readAgentTask,
  readArtifact,
  readArtifacts,
  readAttachmentReceipt,
  readCapabilities,
  readConversation,
  readConversations,
  readDaemonErrorMessage,
  readHardwareReport,
  readHealthReport,
  readModelHubStatus,
  readModels,
  readSlidesReply,
  readSuccessReply,
  isRecordObject,
  type AgentTask,
  type Artifact,
  type ArtifactGenerateRequest,
  type AttachmentReceipt,
  type AttachmentUpload,
  type CapabilityInfo,
  type ChatCancelRequest,
  type Conversation,
  type HardwareReport,
  type HealthReport,
  type ModelHubStatus,
  type ModelInfo,
  type RefineAction,
  type RefineRequest,
  type SendMessageRequest,
  type SlidesReply,
  type TaskApproval,
  type TaskCancelRequest,
  type TaskRejection,
  type TaskRequest,
  type TitleRequest,
} from './records';

/** The daemon's fixed address; the page never talks to another. */
export const DAEMON_BASE_URL = 'http://127.0.0.1:8765';

/** How long a read may wait for the daemon before it counts as failed. */
export const READ_TIMEOUT_MS = 10_000;

/** How long a write (create, rename, delete, refine, cancel) may wait. */
export const WRITE_TIMEOUT_MS = 15_000;

/** An upload may wait this long per started MiB of its body (30 s at least). */
export const UPLOAD_TIMEOUT_PER_MIB_MS = 30_000;

/** How long the chat stream may take to start answering. */
export const STREAM_START_TIMEOUT_MS = 15_000;

/** The upload time-out for a body of this many characters. */
export function uploadTimeoutMs(bodyLength: number, perMiB: number = UPLOAD_TIMEOUT_PER_MIB_MS): number {
  return Math.max(1, Math.ceil(bodyLength / (1024 * 1024))) * perMiB;
}

/** A daemon call that failed; `status` is set when the daemon answered. */
export class DaemonRequestError extends Error {
  readonly status?: number;

  constructor(message: string, status?: number) {
    super(message);
    this.name = 'DaemonRequestError';
    this.status = status;
  }
}

/** A refused reply as an error: the daemon's own `message`, else "Server error N: reason". */
function replyError(response: Response, text: string): DaemonRequestError {
  let message = `Server error ${response.status}: ${response.statusText}`;
  try {
    message = readDaemonErrorMessage(JSON.parse(text)) ?? message;
  } catch {
    // not JSON: keep the generic text
  }
  return new DaemonRequestError(message, response.status);
}

export interface RequestOptions {
  method?: 'GET' | 'POST' | 'PATCH' | 'DELETE';
  /** The JSON text of the body. */
  body?: string;
  headers?: Record<string, string>;
  /** Default: READ_TIMEOUT_MS for GET, WRITE_TIMEOUT_MS for the rest. */
  timeoutMs?: number;
  /** Ends the call early, as the user's Stop does. */
  signal?: AbortSignal;
}

/**
 * Whether a read may answer with the offline samples when the daemon fails
 * it. Once a daemon has answered, the page asks with `fallback: false`, so a
 * failure reaches it as an error instead of sample data.
 */
export interface ReadOptions {
  fallback?: boolean;
}

export interface DaemonApiClientOptions {
  /** Default: the page's fetch, looked up at each call. */
  fetch?: typeof fetch;
  /** Default: the page's EventSource, looked up when the feed opens. */
  EventSource?: EventSourceConstructor;
  /** Default: the shared offline store. */
  store?: EmbeddedFallbackStore;
  /** Default: READ_TIMEOUT_MS. */
  readTimeoutMs?: number;
  /** Default: WRITE_TIMEOUT_MS; uploads scale UPLOAD_TIMEOUT_PER_MIB_MS instead. */
  writeTimeoutMs?: number;
  /** Default: UPLOAD_TIMEOUT_PER_MIB_MS. */
  uploadTimeoutPerMiBMs?: number;
  /** Default: STREAM_START_TIMEOUT_MS. */
  streamStartTimeoutMs?: number;
  /** Default: Date.now. */
  now?: () => number;
}

type SendOptions = RequestOptions;

interface RawReply {
  response: Response;
  text: string;
}

function describe(method: string, path: string): string {
  return `${method} ${path}`;
}

function seg(id: string): string {
  return encodeURIComponent(id);
}

function taskQuery(taskId: string | undefined): string {
  return taskId === undefined ? '' : `?task_id=${encodeURIComponent(taskId)}`;
}

async function orElse<T>(call: () => Promise<T>, fallback: () => T, allowed = true): Promise<T> {
  if (!allowed) return call();
  try {
    return await call();
  } catch {
    return fallback();
  }
}

export class DaemonApiClient {
  private readonly baseUrl: string;
  private readonly fetchImpl: typeof fetch;
  private readonly eventSourceImpl?: EventSourceConstructor;
  private readonly store: EmbeddedFallbackStore;
  private readonly readTimeoutMs: number;
  private readonly writeTimeoutMs: number;
  private readonly uploadTimeoutPerMiBMs: number;
  private readonly streamStartTimeoutMs: number;
  private readonly now: () => number;

  /** `baseUrl` is for tests against a daemon on another port; the page uses the default. */
  constructor(baseUrl: string = DAEMON_BASE_URL, options: DaemonApiClientOptions = {}) {
    this.baseUrl = baseUrl;
    this.fetchImpl = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.eventSourceImpl = options.EventSource;
    this.store = options.store ?? embeddedFallbackStore;
    this.readTimeoutMs = options.readTimeoutMs ?? READ_TIMEOUT_MS;
    this.writeTimeoutMs = options.writeTimeoutMs ?? WRITE_TIMEOUT_MS;
    this.uploadTimeoutPerMiBMs = options.uploadTimeoutPerMiBMs ?? UPLOAD_TIMEOUT_PER_MIB_MS;
    this.streamStartTimeoutMs = options.streamStartTimeoutMs ?? STREAM_START_TIMEOUT_MS;
    this.now = options.now ?? Date.now;
  }

  getBaseUrl(): string {
    return this.baseUrl;
  }

  // -------------------------------------------------------------------------
  // Transport
  // -------------------------------------------------------------------------

  /** Sends one request and reads the whole body, within the time-out if one is given. */
  private async send(path: string, options: SendOptions): Promise<RawReply> {
    const method = options.method ?? 'GET';
    const external = options.signal;
    const controller = options.timeoutMs === undefined && !external ? undefined : new AbortController();
    let timedOut = false;
    const timer =
      controller && options.timeoutMs !== undefined
        ? setTimeout(() => {
            timedOut = true;
            controller.abort();
          }, options.timeoutMs)
        : undefined;
    const onStop = () => controller?.abort();
    if (external?.aborted) onStop();
    external?.addEventListener('abort', onStop);
    try {
      const response = await this.fetchImpl(this.baseUrl + path, {
        method,
        headers: options.headers,
        body: options.body,
        signal: controller?.signal,
      });
      const text = await response.text();
      return { response, text };
    } catch (error) {
      if (timedOut) {
        throw new DaemonRequestError(
          `The local AI daemon did not answer ${describe(method, path)} within ${(options.timeoutMs ?? 0) / 1000} s.`,
        );
      }
      throw error;
    } finally {
      if (timer !== undefined) clearTimeout(timer);
      external?.removeEventListener('abort', onStop);
    }
  }

  /**
   * The common JSON request: every call carries the JSON content type (reads
   * included); a status outside 200-299 fails with the daemon's `message` or
   * "Server error N: reason"; a 2xx reply must hold JSON.
   */
  async request(path: string, options: RequestOptions = {}): Promise<unknown> {
    const method = options.method ?? 'GET';
    const { response, text } = await this.send(path, {
      ...options,
      headers: { 'Content-Type': 'application/json', ...options.headers },
      timeoutMs: options.timeoutMs ?? (method === 'GET' ? this.readTimeoutMs : this.writeTimeoutMs),
    });
    if (!response.ok) throw replyError(response, text);
    try {
      return JSON.parse(text) as unknown;
    } catch {
      throw new DaemonRequestError(`The daemon's reply to ${describe(method, path)} is not JSON.`, response.status);
    }
  }

  /** A request whose reply must read as a given record. */
  private async requestRecord<T>(
    path: string,
    options: RequestOptions,
    read: (value: unknown) => T | null,
    what: string,
  ): Promise<T> {
    const value = await this.request(path, options);
    const record = read(value);
    if (record === null) {
      throw new DaemonRequestError(`The daemon's reply to ${describe(options.method ?? 'GET', path)} is not ${what}.`);
    }
    return record;
  }

  private post(body: object, extra: RequestOptions = {}): RequestOptions {
    return { ...extra, method: 'POST', body: encodeBody(body) };
  }

  // -------------------------------------------------------------------------
  // Health, models, capabilities, hardware
  // -------------------------------------------------------------------------

  /** The daemon's health, or the simulated report (flagged `simulated`) when none answers. */
  getHealth(): Promise<HealthReport> {
    return orElse(
      () => this.requestRecord('/api/health', {}, readHealthReport, 'a health report'),
      () => this.store.getEmbeddedHealth(),
    );
  }

  /** The daemon's models, or the built-in list when it sends none. */
  getModels(): Promise<ModelInfo[]> {
    return orElse(
      async () => {
        const models = readModels(await this.request('/api/models'));
        if (!models || models.length === 0) throw new DaemonRequestError('The daemon listed no models.');
        return models;
      },
      () => this.store.embeddedModels,
    );
  }

  getCapabilities(): Promise<CapabilityInfo[]> {
    return orElse(
      () => this.requestRecord('/api/capabilities', {}, readCapabilities, 'a list of capabilities'),
      () => this.store.embeddedCapabilities,
    );
  }

  async getHardware(): Promise<HardwareReport | null> {
    // A null reply says the daemon holds no report: the panel then shows its
    // fallback text rather than an earlier report.
    const held = await this.requestRecord(
      '/api/diagnostics/hardware',
      {},
      (value) => {
        if (value === null) return { report: null };
        const report = readHardwareReport(value);
        return report ? { report } : null;
      },
      'a hardware report',
    );
    return held.report;
  }

  // -------------------------------------------------------------------------
  // Conversations
  // -------------------------------------------------------------------------

  /** The daemon's engagements as sent (an empty list included), else the offline ones. */
  getConversations(options: ReadOptions = {}): Promise<Conversation[]> {
    return orElse(
      () => this.requestRecord('/api/conversations', {}, readConversations, 'a list of conversations'),
      () => this.store.loadEmbeddedConversations(),
      options.fallback !== false,
    );
  }

  getConversation(conversationId: string): Promise<Conversation> {
    return orElse(
      () => this.requestRecord(`/api/conversations/${seg(conversationId)}`, {}, readConversation, 'a conversation'),
      () => this.store.getEmbeddedConversation(conversationId),
    );
  }

  createConversation(title?: string, options: ReadOptions & { signal?: AbortSignal } = {}): Promise<Conversation> {
    const body: TitleRequest = { title: title ?? 'New Investigation' };
    const create = () =>
      this.requestRecord('/api/conversations', this.post(body, { signal: options.signal }), readConversation, 'a conversation');
    if (options.fallback === false) return create();
    return create().catch((error: unknown) => {
      // A stopped create is abandoned, not replaced by an offline one.
      if (options.signal?.aborted) throw error;
      return this.store.createEmbeddedConversation(body.title);
    });
  }

  renameConversation(conversationId: string, title: string): Promise<Conversation> {
    const body: TitleRequest = { title };
    return this.requestRecord(
      `/api/conversations/${seg(conversationId)}`,
      { method: 'PATCH', body: encodeBody(body) },
      readConversation,
      'a conversation',
    );
  }

  /** The reply's `success`. */
  async deleteConversation(conversationId: string): Promise<boolean> {
    const reply = await this.requestRecord(
      `/api/conversations/${seg(conversationId)}`,
      { method: 'DELETE' },
      readSuccessReply,
      'a success reply',
    );
    return reply.success;
  }

  // -------------------------------------------------------------------------
  // Tasks
  // -------------------------------------------------------------------------

  submitTask(args: {
    objective: string;
    conversationId?: string;
    initialContext?: Record<string, unknown>;
    permissions?: unknown[];
  }): Promise<AgentTask> {
    const body: TaskRequest = {
      objective: args.objective,
      conversation_id: args.conversationId,
      initial_context: args.initialContext ?? {},
      permissions: args.permissions ?? [],
    };
    return this.requestRecord('/api/tasks', this.post(body), readAgentTask, 'a task');
  }

  getTask(taskId: string): Promise<AgentTask> {
    return this.requestRecord(`/api/tasks/${seg(taskId)}`, {}, readAgentTask, 'a task');
  }

  cancelTask(taskId: string, reason?: string): Promise<AgentTask> {
    const body: TaskCancelRequest = { reason: reason || 'User requested cancellation' };
    return this.requestRecord(`/api/tasks/${seg(taskId)}/cancel`, this.post(body), readAgentTask, 'a task');
  }

  approveTask(args: { taskId: string; stepId: string; nonce: string; decisionNotes?: string }): Promise<AgentTask> {
    const body: TaskApproval = {
      step_id: args.stepId,
      nonce: args.nonce,
      decision_notes: args.decisionNotes || 'Approved by user',
    };
    return this.requestRecord(`/api/tasks/${seg(args.taskId)}/approve`, this.post(body), readAgentTask, 'a task');
  }

  rejectTask(args: { taskId: string; stepId: string; nonce: string; reason?: string }): Promise<AgentTask> {
    const body: TaskRejection = { step_id: args.stepId, nonce: args.nonce, reason: args.reason || 'Rejected by user' };
    return this.requestRecord(`/api/tasks/${seg(args.taskId)}/reject`, this.post(body), readAgentTask, 'a task');
  }

  // -------------------------------------------------------------------------
  // Attachments and messages
  // -------------------------------------------------------------------------

  uploadAttachment(args: {
    filename: string;
    contentBase64: string;
    claimedMime?: string;
    taskId?: string;
    conversationId?: string;
    signal?: AbortSignal;
  }): Promise<AttachmentReceipt> {
    const body: AttachmentUpload = {
      filename: args.filename,
      content_base64: args.contentBase64,
      claimed_mime: args.claimedMime,
      task_id: args.taskId,
      conversation_id: args.conversationId,
    };
    const options = this.post(body, { signal: args.signal });
    options.timeoutMs = uploadTimeoutMs(options.body?.length ?? 0, this.uploadTimeoutPerMiBMs);
    return this.requestRecord('/api/attachments', options, readAttachmentReceipt, 'an attachment receipt');
  }

  sendChatMessage(args: {
    conversationId: string;
    content: string;
    attachmentIds?: string[];
    modelPreference?: string;
  }): Promise<unknown> {
    const body: SendMessageRequest = {
      content: args.content,
      attachment_ids: args.attachmentIds ?? [],
      model_preference: args.modelPreference,
    };
    return this.request(`/api/conversations/${seg(args.conversationId)}/messages`, this.post(body));
  }

  // -------------------------------------------------------------------------
  // Artifacts
  // -------------------------------------------------------------------------

  /** The daemon's deliverables as sent, else the offline ones. */
  getArtifacts(taskId?: string, options: ReadOptions = {}): Promise<Artifact[]> {
    return orElse(
      () => this.requestRecord(`/api/artifacts${taskQuery(taskId)}`, {}, readArtifacts, 'a list of artifacts'),
      () => this.store.getEmbeddedArtifacts(taskId),
      options.fallback !== false,
    );
  }

  getArtifact(artifactId: string): Promise<Artifact> {
    return this.requestRecord(`/api/artifacts/${seg(artifactId)}`, {}, readArtifact, 'an artifact');
  }

  getArtifactContentUrl(artifactId: string): string {
    return `${this.baseUrl}/api/artifacts/${seg(artifactId)}/content`;
  }

  /**
   * The content as text (a plain GET, no header). The canned workpaper stands
   * in only for an offline sample deliverable; a real one that cannot be read
   * fails, so the inspector never shows sample text under a real file's name.
   */
  fetchArtifactText(artifactId: string): Promise<string> {
    const path = `/api/artifacts/${seg(artifactId)}/content`;
    return orElse(
      async () => {
        const { response, text } = await this.send(path, { timeoutMs: this.readTimeoutMs });
        if (!response.ok) throw replyError(response, text);
        return text;
      },
      () => this.store.getEmbeddedArtifactText(),
      this.store.isEmbeddedArtifact(artifactId),
    );
  }

  getArtifactSlides(artifactId: string): Promise<SlidesReply> {
    return this.requestRecord(`/api/artifacts/${seg(artifactId)}/slides`, {}, readSlidesReply, 'a slides reply');
  }

  generateArtifact(args: {
    prompt: string;
    artifactType?: string;
    outputFormat?: string;
    taskId?: string;
    dataPayload?: unknown;
    maxTokens?: number;
  }): Promise<unknown> {
    const body: ArtifactGenerateRequest = {
      prompt: args.prompt,
      artifact_type: args.artifactType || 'TEXT_REPORT',
      output_format: args.outputFormat || 'markdown',
      task_id: args.taskId,
      data_payload: args.dataPayload,
      max_tokens: args.maxTokens || 256,
    };
    return this.request('/api/artifacts/generate', this.post(body));
  }

  /**
   * Asks the daemon to open a deliverable in the desktop's default
   * application. The reply is read whatever its status; true when it says
   * `success`. Fails only when nothing or no JSON came back.
   */
  async openArtifact(artifactId: string): Promise<boolean> {
    const path = `/api/artifacts/${seg(artifactId)}/open`;
    const { text } = await this.send(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
      timeoutMs: this.writeTimeoutMs,
    });
    let reply: unknown;
    try {
      reply = JSON.parse(text);
    } catch {
      throw new DaemonRequestError(`The daemon's reply to ${describe('POST', path)} is not JSON.`);
    }
    return isRecordObject(reply) && reply.success === true;
  }

  // -------------------------------------------------------------------------
  // Chat: refine, interaction models, stream, cancel, event feed
  // -------------------------------------------------------------------------

  refineChat(args: { conversationId: string; action: RefineAction; instruction?: string; signal?: AbortSignal }): Promise<unknown> {
    const body: RefineRequest = {
      conversation_id: args.conversationId,
      action: args.action,
      instruction: args.instruction,
    };
    return this.request('/api/chat/refine', this.post(body, { signal: args.signal }));
  }

  getInteractionModels(): Promise<unknown> {
    return this.request('/api/interaction/models');
  }

  /** Starts a chat turn; the handle comes back at once and the answer through the callbacks. */
  streamChatMessage(args: StreamChatArgs): StreamHandle {
    return startChatStream(
      {
        fetch: this.fetchImpl,
        url: `${this.baseUrl}/api/chat/stream`,
        store: this.store,
        cancelChatStream: (id) => this.cancelChatStream(id),
        now: this.now,
        startTimeoutMs: this.streamStartTimeoutMs,
      },
      args,
    );
  }

  cancelChatStream(conversationId: string): Promise<unknown> {
    const body: ChatCancelRequest = { conversation_id: conversationId };
    return this.request('/api/chat/cancel', this.post(body));
  }

  /**
   * Opens the daemon's event feed and returns the function that closes it.
   * There is no fallback: without an event source nothing is delivered.
   */
  subscribeEvents(
    onEvent: AgentEventCallback,
    taskId?: string,
    onConnected?: () => void,
    onError?: FeedErrorCallback,
  ): () => void {
    const EventSourceImpl =
      this.eventSourceImpl ?? (globalThis as { EventSource?: EventSourceConstructor }).EventSource;
    if (!EventSourceImpl) {
      console.warn('Event feed unavailable: this environment has no EventSource.');
      return () => undefined;
    }
    return openEventFeed(EventSourceImpl, `${this.baseUrl}/api/events${taskQuery(taskId)}`, onEvent, onConnected, onError);
  }

  // -------------------------------------------------------------------------
  // Model hub: the status read and the four package commands
  // -------------------------------------------------------------------------

  /** The package status as the daemon sends it (no header); fails when it cannot be had. */
  async getModelHubStatus(): Promise<ModelHubStatus> {
    const path = '/api/model-hub/status';
    const { response, text } = await this.send(path, { timeoutMs: this.readTimeoutMs });
    if (!response.ok) throw new DaemonRequestError(`HTTP ${response.status}`, response.status);
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      throw new DaemonRequestError(`The daemon's reply to ${describe('GET', path)} is not JSON.`, response.status);
    }
    const status = readModelHubStatus(value);
    if (status === null) throw new DaemonRequestError(`The daemon's reply to ${describe('GET', path)} is not a model-hub status.`);
    return status;
  }

  /** True when the daemon accepted the command (2xx); false on anything else. */
  private async hubCommand(path: string, withJsonBody: boolean): Promise<boolean> {
    try {
      const { response } = await this.send(
        path,
        withJsonBody
          ? { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}', timeoutMs: this.writeTimeoutMs }
          : { method: 'POST', timeoutMs: this.writeTimeoutMs },
      );
      return response.ok;
    } catch {
      return false;
    }
  }

  startModelHubDownload(): Promise<boolean> {
    return this.hubCommand('/api/model-hub/download', true);
  }

  pauseModelHubDownload(): Promise<boolean> {
    return this.hubCommand('/api/model-hub/pause', false);
  }

  resumeModelHubDownload(): Promise<boolean> {
    return this.hubCommand('/api/model-hub/resume', false);
  }

  rollbackModelHub(): Promise<boolean> {
    return this.hubCommand('/api/model-hub/rollback', false);
  }
}

/** The page's one client, at the fixed address. */
export const daemonApiClient = new DaemonApiClient();
