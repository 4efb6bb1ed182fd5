// The application state of the workbench and everything that changes it:
// the 4-second health-gated refresh, the event feed, the chat turn with its
// uploads, stream, Stop and refine, engagement management and the inspector.
// The root component owns one controller and renders its state; screens
// only call the callbacks it hands down.
//
// State model. What the screens see of the engagements comes from two
// sources, merged by the pure `merge` of ./turnMerge after every change:
//  - the snapshot: the daemon's engagements and deliverables exactly as last
//    read, or the offline samples while no daemon has answered since the
//    page loaded. Refresh, the reload after a turn or a refine, create,
//    rename and delete only replace or edit the snapshot; a read that began
//    before a newer read or a local edit landed is dropped. Once a daemon has
//    answered, a failing read keeps the last good snapshot and says so in
//    `notice`; samples never come back.
//  - the pending turns, keyed by engagement: the user's prompt, the answer
//    as it streams, the turn's status (running, done, failed, stopped) and
//    its failed-upload marks. A turn leaves when the snapshot holds its
//    stored copy (its marks carry over to that copy), or, failed or stopped,
//    when the user starts the next turn in that engagement or deletes it.
// The selection is checked against the merged list after every change: no
// selection, or an id the list lacks, becomes its first engagement, or none.
// Every daemon call has a time-out, and Stop ends whatever phase runs, at
// once.
import {
  isDaemonConnected,
  isHealthyReport,
  isSampleArtifact,
  type AgentEvent,
  type Artifact,
  type ChatStreamDone,
  type Citation,
  type Conversation,
  type DaemonApiClient,
  type ModelInfo,
  type RefineAction,
  type StreamHandle,
} from '../daemon';
import { landedTurns, merge, type MarkedAttachment, type PendingTurn } from './turnMerge';
import {
  buildAgentMessage,
  buildUserMessage,
  deliverableToOpen,
  errorMessageOf,
  eventStatusLabel,
  finishWithCancel,
  finishWithDone,
  finishWithError,
  isAnsweredElsewhere,
  isEmptySend,
  NEW_ENGAGEMENT_TITLE,
  receiptAttachmentId,
  sameEngagementList,
  answerAnnouncement,
  sortByUpdatedDesc,
  storedMessageId,
  titleFromPrompt,
  withAnswerBeingWritten,
  type TurnAttachment,
} from './workbenchLogic';

export const REFRESH_INTERVAL_MS = 4000;

export const DAEMON_SILENT_NOTICE =
  'The local AI daemon is not answering; the engagements shown are the last it sent.';
export const STOPPED_BEFORE_SEND_NOTICE = 'Stopped before the question was sent; it is back in the composer.';
export const ASKED_OFFLINE_NOTICE =
  'The local AI daemon has started. The question answered offline from the built-in samples is back in the composer, to ask the daemon.';
export const REFINE_STOPPED_NOTICE = 'Refinement stopped.';

export type WorkbenchClient = Pick<
  DaemonApiClient,
  | 'getHealth'
  | 'getModels'
  | 'getConversations'
  | 'getArtifacts'
  | 'createConversation'
  | 'renameConversation'
  | 'deleteConversation'
  | 'uploadAttachment'
  | 'streamChatMessage'
  | 'subscribeEvents'
  | 'refineChat'
  | 'cancelChatStream'
>;

/** A file from the composer as the root uploads it. */
export interface OutgoingAttachment extends TurnAttachment {
  base64: string;
}

/** The evidence item a citation click hands over. */
export type EvidenceItem = Citation;

export interface WorkbenchState {
  leftCollapsed: boolean;
  settingsOpen: boolean;
  modelHubOpen: boolean;
  paletteOpen: boolean;
  onboardingOpen: boolean;
  /** True only while the daemon itself answers the health probe. */
  connected: boolean;
  models: ModelInfo[];
  selectedModel: string;
  /** The merged list: the snapshot with the pending turns laid over it. */
  conversations: Conversation[];
  selectedId: string | null;
  artifacts: Artifact[];
  inspectedArtifact: Artifact | null;
  inspectedEvidence: EvidenceItem | null;
  rightOpen: boolean;
  rightMaximized: boolean;
  /** A turn or refinement runs: from the send until its end or Stop, the composer stays locked. */
  executing: boolean;
  /**
   * The daemon writes an answer in the selected engagement that this page
   * did not ask for (e.g. asked before a reload): sending waits and Stop
   * stops it.
   */
  answeringHere: boolean;
  statusLabel: string;
  /** One line on what went wrong last (a failed read, create, delete or refine), or empty. */
  notice: string;
  /**
   * What a screen reader is told when a turn ends: the answer's first line or
   * the error. `seq` grows with each, so the same words are told again.
   */
  announcement: { text: string; seq: number };
}

export interface WorkbenchDeps {
  client: WorkbenchClient;
  /** Persists the two flags the root owns. */
  storeSetting: (partial: { leftPanelCollapsed?: boolean; firstLaunchCompleted?: boolean }) => void;
  initialLeftCollapsed: boolean;
  firstLaunchCompleted: boolean;
  alert: (message: string) => void;
  /** Gives a question that was not sent (with its files) back to the composer. */
  restoreDraft: (text: string, attachments: readonly OutgoingAttachment[]) => void;
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

/** What the screens show before anything was read: closed, disconnected and empty. */
export function initialWorkbenchState(
  deps: Pick<WorkbenchDeps, 'initialLeftCollapsed' | 'firstLaunchCompleted'>,
): WorkbenchState {
  return {
    leftCollapsed: deps.initialLeftCollapsed,
    settingsOpen: false,
    modelHubOpen: false,
    paletteOpen: false,
    onboardingOpen: !deps.firstLaunchCompleted,
    connected: false,
    models: [],
    selectedModel: 'auto',
    conversations: [],
    selectedId: null,
    artifacts: [],
    inspectedArtifact: null,
    inspectedEvidence: null,
    rightOpen: false,
    rightMaximized: false,
    executing: false,
    answeringHere: false,
    statusLabel: '',
    notice: '',
    announcement: { text: '', seq: 0 },
  };
}

/** What runs while the composer is locked; Stop ends it through `stop`. */
type Work =
  | {
      kind: 'turn';
      stop: AbortController;
      turnId: string | null;
      stream: StreamHandle | null;
      /** The question as sent, for the composer when it never leaves. */
      text: string;
      attachments: readonly OutgoingAttachment[];
    }
  | { kind: 'refine'; stop: AbortController };

type Listener = () => void;

export class WorkbenchController {
  private state: WorkbenchState;
  private readonly listeners = new Set<Listener>();
  private readonly now: () => number;
  private readonly setIntervalFn: (fn: () => void, ms: number) => unknown;
  private readonly clearIntervalFn: (handle: unknown) => void;
  private timer: unknown = null;
  private running = false;
  private refreshing = false;
  private refreshAgain = false;
  private closeFeed: (() => void) | null = null;

  // The snapshot's engagements as read (its deliverables are the state's own).
  private snapshotConversations: Conversation[] = [];
  // Reads and local edits are numbered as they begin; a read applies only
  // when nothing newer has landed since.
  private conversationSeq = 0;
  private conversationApplied = 0;
  private artifactSeq = 0;
  private artifactApplied = 0;
  /** A daemon has answered health since the page loaded: no samples from now on. */
  private daemonSeen = false;
  private readNotice = '';
  private actionNotice = '';

  private pending: PendingTurn[] = [];
  private readonly uploadMarks = new Map<string, readonly MarkedAttachment[]>();
  private turnCount = 0;
  private active: Work | null = null;
  /** Questions put to the samples (answered, failed or stopped): the daemon never saw them. */
  private askedOffline: Array<{ text: string; attachments: readonly OutgoingAttachment[] }> = [];
  private announcements = 0;

  constructor(private readonly deps: WorkbenchDeps) {
    this.now = deps.now ?? Date.now;
    this.setIntervalFn = deps.setInterval ?? ((fn, ms) => globalThis.setInterval(fn, ms));
    this.clearIntervalFn = deps.clearInterval ?? ((h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>));
    this.state = initialWorkbenchState(deps);
  }

  // -------------------------------------------------------------------------
  // Store plumbing
  // -------------------------------------------------------------------------

  getState = (): WorkbenchState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private set(partial: Partial<WorkbenchState>): void {
    const previous = this.state;
    this.state = { ...previous, ...partial };
    this.syncFeed();
    if (this.state.selectedId !== previous.selectedId && this.running) this.restartRefresh();
    for (const listener of [...this.listeners]) listener();
  }

  /**
   * Publishes a change together with the merged list and the checked
   * selection: no selection, or one the merged list lacks, becomes its first
   * engagement, or none.
   */
  private publish(partial: Partial<WorkbenchState> = {}): void {
    const elsewhere = new Set<string>();
    const conversations = merge(this.snapshotConversations, { turns: this.pending, uploadMarks: this.uploadMarks }).map((c) => {
      if (!isAnsweredElsewhere(c)) return c;
      elsewhere.add(c.conversation_id);
      return withAnswerBeingWritten(c);
    });
    const wanted = partial.selectedId !== undefined ? partial.selectedId : this.state.selectedId;
    const selected = conversations.find((c) => c.conversation_id === wanted) ?? conversations[0];
    const selectedId = selected?.conversation_id ?? null;
    const answeringHere = selected !== undefined && elsewhere.has(selected.conversation_id);
    this.set({ ...partial, conversations, selectedId, answeringHere, notice: this.actionNotice || this.readNotice });
  }

  /** Starts the refresh loop (a tick now, then every 4 s). Safe to call again. */
  start(): void {
    if (this.running) return;
    this.running = true;
    this.restartRefresh();
    // Still connected from before a stop: the feed that stop closed reopens
    // now, since no change of connection will come to reopen it.
    this.syncFeed();
  }

  /** Stops the loop and the event feed; a later `start` resumes. */
  stop(): void {
    this.running = false;
    if (this.timer !== null) this.clearIntervalFn(this.timer);
    this.timer = null;
    this.closeFeed?.();
    this.closeFeed = null;
  }

  /** A tick now (or right after the one still running), then every 4 s. */
  private restartRefresh(): void {
    if (this.timer !== null) this.clearIntervalFn(this.timer);
    if (this.refreshing) this.refreshAgain = true;
    else void this.refresh();
    this.timer = this.setIntervalFn(() => void this.refresh(), REFRESH_INTERVAL_MS);
  }

  private syncFeed(): void {
    if (this.state.connected && this.running && !this.closeFeed) {
      this.closeFeed = this.deps.client.subscribeEvents((event: AgentEvent) => {
        const label = eventStatusLabel(event);
        if (label !== null) this.set({ statusLabel: label });
      });
    } else if (!this.state.connected && this.closeFeed) {
      this.closeFeed();
      this.closeFeed = null;
    }
  }

  // -------------------------------------------------------------------------
  // Snapshot
  // -------------------------------------------------------------------------

  /** Marks a local edit of the engagement list: reads that began before it are stale. */
  private editConversations(change: (list: Conversation[]) => Conversation[]): void {
    this.conversationSeq += 1;
    this.conversationApplied = this.conversationSeq;
    this.snapshotConversations = change(this.snapshotConversations);
  }

  /**
   * Applies a read of the engagement list begun as `seq`, unless something
   * newer landed since; the caller publishes. `keepWhenSame` keeps the held
   * records when the list reads the same (a refresh that changes nothing
   * changes nothing on screen).
   */
  private applyConversations(seq: number, list: Conversation[], keepWhenSame: boolean): void {
    if (seq < this.conversationApplied) return;
    this.conversationApplied = seq;
    if (!(keepWhenSame && sameEngagementList(this.snapshotConversations, list))) this.snapshotConversations = list;
    for (const landed of landedTurns(this.snapshotConversations, this.pending)) {
      this.pending = this.pending.filter((t) => t.turnId !== landed.turnId);
      if (landed.marks) this.uploadMarks.set(landed.storedUserId, landed.marks);
    }
  }

  private applyArtifacts(seq: number, artifacts: Artifact[]): void {
    if (seq < this.artifactApplied) return;
    this.artifactApplied = seq;
    this.set({ artifacts });
  }

  /**
   * Runs once, at the first health answer from a daemon, even one not ready
   * yet: whatever was read before it came from the samples (reads still
   * under way too), and leaves the screen.
   */
  private dropSamples(): void {
    this.editConversations(() => []);
    this.artifactSeq += 1;
    this.artifactApplied = this.artifactSeq;
    this.state = { ...this.state, artifacts: [] };
    // The samples' engagements leave with the questions asked in them; those
    // go back to the composer, so the daemon can be asked them for real.
    for (const question of this.askedOffline) this.deps.restoreDraft(question.text, question.attachments);
    if (this.askedOffline.length > 0) this.actionNotice = ASKED_OFFLINE_NOTICE;
    // Every turn so far was put to the samples.
    this.pending = [];
    const inspectingSample = isSampleArtifact(this.state.inspectedArtifact);
    this.publish(inspectingSample ? { inspectedArtifact: null, rightOpen: false } : {});
  }

  /** A failed read keeps the last good list (a daemon has answered: reads no longer fall back to samples). */
  private readFailed(what: string, error: unknown): void {
    this.readNotice = `Could not read the ${what} from the local AI daemon: ${errorMessageOf(error)}`;
  }

  // -------------------------------------------------------------------------
  // Refresh
  // -------------------------------------------------------------------------

  /**
   * One health-gated refresh. A tick that finds the previous one still
   * running is skipped, so slow replies never pile up; a change of the
   * selection during a tick runs one more right after it.
   */
  async refresh(): Promise<void> {
    if (this.refreshing) return;
    this.refreshing = true;
    try {
      do {
        this.refreshAgain = false;
        await this.refreshOnce();
      } while (this.refreshAgain && this.running);
    } finally {
      this.refreshing = false;
    }
  }

  private async refreshOnce(): Promise<void> {
    const client = this.deps.client;
    try {
      const health = await client.getHealth();
      const answered = health.simulated !== true;
      if (answered && !this.daemonSeen) {
        this.daemonSeen = true;
        this.dropSamples();
      }
      if (!isHealthyReport(health)) return;
      // The simulated report lets the samples load, but only the daemon's
      // own answer counts as a connection.
      this.set({ connected: isDaemonConnected(health) });
      if (!answered && this.daemonSeen) {
        // The daemon went away: keep what it last sent rather than samples.
        this.readNotice = DAEMON_SILENT_NOTICE;
        this.publish();
        return;
      }

      const models = await client.getModels();
      this.set({ models });

      const fallback = !this.daemonSeen;
      const conversationSeq = ++this.conversationSeq;
      try {
        const list = sortByUpdatedDesc(await client.getConversations({ fallback }));
        this.applyConversations(conversationSeq, list, true);
        this.readNotice = '';
      } catch (error) {
        this.readFailed('engagement list', error);
      }
      this.publish();

      const artifactSeq = ++this.artifactSeq;
      try {
        this.applyArtifacts(artifactSeq, await client.getArtifacts(undefined, { fallback }));
      } catch (error) {
        this.readFailed('deliverable list', error);
        this.publish();
      }
    } catch {
      this.set({ connected: false });
    }
  }

  // -------------------------------------------------------------------------
  // Engagements
  // -------------------------------------------------------------------------

  private createOptions(signal?: AbortSignal) {
    return { fallback: !this.daemonSeen, signal };
  }

  private setActionNotice(text: string): void {
    this.actionNotice = text;
    this.publish();
  }

  newEngagement = async (): Promise<void> => {
    try {
      const created = await this.deps.client.createConversation(NEW_ENGAGEMENT_TITLE, this.createOptions());
      this.actionNotice = '';
      this.editConversations((list) => [created, ...list.filter((c) => c.conversation_id !== created.conversation_id)]);
      this.publish({ selectedId: created.conversation_id, inspectedArtifact: null, rightOpen: false });
    } catch (error) {
      console.error('Failed to create new conversation:', error);
      this.setActionNotice(`Could not create a new engagement: ${errorMessageOf(error)}`);
    }
  };

  selectEngagement = (conversationId: string): void => {
    this.publish({ selectedId: conversationId, inspectedArtifact: null, rightOpen: false });
  };

  renameEngagement = async (conversationId: string, title: string): Promise<void> => {
    const before = this.state.conversations.find((c) => c.conversation_id === conversationId)?.title || 'Untitled Engagement';
    try {
      const renamed = await this.deps.client.renameConversation(conversationId, title);
      this.actionNotice = '';
      this.editConversations((list) => list.map((c) => (c.conversation_id === conversationId ? renamed : c)));
      this.publish();
    } catch (error) {
      console.error('Failed to rename conversation:', error);
      // The title shown stays the daemon's; the user learns why theirs did not hold.
      this.setActionNotice(`Could not rename "${before}": ${errorMessageOf(error)}`);
    }
  };

  renameSelected = (title: string): void => {
    if (this.state.selectedId !== null) void this.renameEngagement(this.state.selectedId, title);
  };

  deleteEngagement = async (conversationId: string): Promise<void> => {
    const title = this.state.conversations.find((c) => c.conversation_id === conversationId)?.title || 'Untitled Engagement';
    let deleted: boolean;
    try {
      deleted = await this.deps.client.deleteConversation(conversationId);
    } catch (error) {
      console.error('Failed to delete conversation:', error);
      this.setActionNotice(`Could not delete "${title}": ${errorMessageOf(error)}`);
      return;
    }
    if (deleted === false) {
      // The daemon kept it: so does the page, and says so.
      this.setActionNotice(`The local AI daemon did not delete "${title}".`);
      return;
    }
    const work = this.active;
    if (work?.kind === 'turn' && this.pending.some((t) => t.turnId === work.turnId && t.conversationId === conversationId)) {
      this.stopWork(work);
    }
    this.actionNotice = '';
    this.pending = this.pending.filter((t) => t.conversationId !== conversationId);
    this.editConversations((list) => list.filter((c) => c.conversation_id !== conversationId));
    this.publish();
  };

  selectModel = (modelId: string): void => {
    this.set({ selectedModel: modelId });
  };

  // -------------------------------------------------------------------------
  // Chat turn
  // -------------------------------------------------------------------------

  private updateTurn(turnId: string, change: (turn: PendingTurn) => PendingTurn): void {
    this.pending = this.pending.map((t) => (t.turnId === turnId ? change(t) : t));
    this.publish();
  }

  private announce(text: string): void {
    this.announcements += 1;
    this.set({ announcement: { text, seq: this.announcements } });
  }

  private endWork(work: Work): void {
    if (this.active !== work) return;
    this.active = null;
    this.set({ executing: false, statusLabel: '' });
  }

  sendMessage = async (text: string, attachments: readonly OutgoingAttachment[], modelPreference: string): Promise<void> => {
    if (isEmptySend(text, attachments.length)) return;
    // One turn at a time: the composer is locked from the send to the end,
    // and while the daemon still writes an answer asked before a reload.
    if (this.active || this.state.answeringHere) return;
    const client = this.deps.client;
    const work: Work & { kind: 'turn' } = {
      kind: 'turn',
      stop: new AbortController(),
      turnId: null,
      stream: null,
      text,
      attachments: [...attachments],
    };
    this.active = work;
    this.actionNotice = '';
    this.publish({ executing: true, statusLabel: 'Thinking...' });

    const selectedId = this.state.selectedId;
    let engagement = this.state.conversations.find((c) => c.conversation_id === selectedId);
    if (!engagement) {
      let created: Conversation;
      try {
        created = await client.createConversation(titleFromPrompt(text), this.createOptions(work.stop.signal));
      } catch (error) {
        if (this.active !== work) return;
        console.error('Failed to create new conversation:', error);
        this.actionNotice = `Could not create the engagement for this question: ${errorMessageOf(error)}`;
        this.deps.restoreDraft(text, work.attachments);
        this.endWork(work);
        this.publish();
        return;
      }
      // Stopped meanwhile, the new engagement is listed all the same: it exists
      // now. Nothing was selected, so it is, being first.
      this.editConversations((list) => [created, ...list.filter((c) => c.conversation_id !== created.conversation_id)]);
      this.publish();
      if (this.active !== work) return;
      engagement = created;
    }
    const conversationId = engagement.conversation_id;

    // The next turn in an engagement replaces its failed or stopped one.
    this.pending = this.pending.filter(
      (t) => !(t.conversationId === conversationId && (t.status === 'failed' || t.status === 'stopped')),
    );
    const nowMs = this.now();
    this.turnCount += 1;
    const turnId = `turn_${nowMs}_${this.turnCount}`;
    const stored = this.snapshotConversations.find((c) => c.conversation_id === conversationId);
    const turn: PendingTurn = {
      turnId,
      conversationId,
      status: 'running',
      sentAt: nowMs / 1000,
      knownMessageIds: (stored?.messages ?? []).map((m) => m.message_id),
      engagement: { ...engagement, messages: [] },
      user: buildUserMessage(conversationId, text, [...attachments], nowMs),
      agent: buildAgentMessage(conversationId, modelPreference, nowMs),
    };
    work.turnId = turnId;
    if (!this.daemonSeen) this.askedOffline.push({ text, attachments: work.attachments });
    this.pending = [...this.pending, turn];
    this.publish();

    const attachmentIds: string[] = [];
    for (const [index, file] of attachments.entries()) {
      let id: string | undefined;
      try {
        const receipt = await client.uploadAttachment({
          filename: file.name,
          contentBase64: file.base64,
          claimedMime: file.type,
          conversationId,
          signal: work.stop.signal,
        });
        id = receiptAttachmentId(receipt);
      } catch (error) {
        // A Stop ends the upload with an error too; the check below drops it.
        console.error('Attachment upload failed for:', file.name, error);
      }
      if (this.active !== work) return;
      if (id) attachmentIds.push(id);
      else {
        this.updateTurn(turnId, (t) => ({
          ...t,
          user: {
            ...t.user,
            attachments: t.user.attachments?.map((item, i) => (i === index ? { ...item, upload_failed: true } : item)),
          },
        }));
      }
    }

    let lastAccumulated = '';
    try {
      work.stream = client.streamChatMessage({
        conversationId,
        content: text,
        attachmentIds,
        modelPreference,
        offlineSample: !this.daemonSeen,
        onToken: (_delta, accumulated) => {
          if (this.active !== work) return;
          lastAccumulated = accumulated;
          this.updateTurn(turnId, (t) => ({ ...t, agent: { ...t.agent, content: accumulated } }));
        },
        onDone: (payload) => {
          if (this.active !== work) return;
          this.updateTurn(turnId, (t) => ({
            ...t,
            status: 'done',
            agent: finishWithDone(t.agent, payload, lastAccumulated),
            storedAgentId: storedMessageId(payload),
          }));
          this.endWork(work);
          this.announce(answerAnnouncement(payload.accumulated || lastAccumulated));
          void this.reloadAfterTurn(payload);
        },
        onError: (error) => {
          if (this.active !== work) return;
          this.updateTurn(turnId, (t) => ({
            ...t,
            status: 'failed',
            agent: finishWithError(t.agent, errorMessageOf(error), t.agent.content),
          }));
          this.endWork(work);
          this.announce(`The answer failed: ${errorMessageOf(error)}`);
        },
      });
    } catch (error) {
      console.error('Stream request initiation error:', error);
      this.updateTurn(turnId, (t) => ({ ...t, status: 'failed', agent: finishWithError(t.agent, errorMessageOf(error), '') }));
      this.endWork(work);
      this.deps.alert(`Error starting chat stream: ${errorMessageOf(error)}`);
    }
  };

  private async reloadAfterTurn(payload: ChatStreamDone): Promise<void> {
    const client = this.deps.client;
    const fallback = !this.daemonSeen;
    const conversationSeq = ++this.conversationSeq;
    try {
      // The daemon's order, as it sends it.
      this.applyConversations(conversationSeq, await client.getConversations({ fallback }), false);
      this.publish();
    } catch {
      // The answer is on screen as the page's own copy; the next refresh catches up.
    }
    const artifactSeq = ++this.artifactSeq;
    try {
      this.applyArtifacts(artifactSeq, await client.getArtifacts(undefined, { fallback }));
    } catch {
      // The deliverable named by the answer can still be opened below.
    }
    const deliverable = deliverableToOpen(payload, this.state.artifacts);
    if (deliverable) this.set({ inspectedArtifact: deliverable, inspectedEvidence: null, rightOpen: true });
  }

  /** Ends the running work at once: the composer is free and the feed says what happened. */
  private stopWork(work: Work): void {
    this.active = null;
    work.stop.abort();
    if (work.kind === 'refine') {
      this.actionNotice = REFINE_STOPPED_NOTICE;
    } else if (work.turnId === null) {
      this.actionNotice = STOPPED_BEFORE_SEND_NOTICE;
      this.deps.restoreDraft(work.text, work.attachments);
    } else {
      const turnId = work.turnId;
      // The running work's turn is live: its end (done, failed) ends the work.
      this.pending = this.pending.map((t) =>
        t.turnId === turnId ? { ...t, status: 'stopped', agent: finishWithCancel(t.agent) } : t,
      );
      // Not awaited: the daemon's answer to the cancel may take its time.
      if (work.stream) void work.stream.cancelBackend();
    }
    this.publish({ executing: false, statusLabel: '' });
  }

  cancelActiveTask = async (): Promise<void> => {
    if (this.active) {
      this.stopWork(this.active);
      return;
    }
    const conversationId = this.state.selectedId;
    if (conversationId === null || !this.state.answeringHere) return;
    try {
      // The daemon answers once the turn has stored what it kept.
      await this.deps.client.cancelChatStream(conversationId);
      this.actionNotice = '';
    } catch (error) {
      console.error('Failed to stop the answer:', error);
      this.actionNotice = `Could not stop the answer being written: ${errorMessageOf(error)}`;
    }
    this.publish();
    if (this.refreshing) this.refreshAgain = true;
    else void this.refresh();
  };

  refineMessage = async (action: RefineAction, instruction?: string): Promise<void> => {
    const conversationId = this.state.selectedId;
    if (conversationId === null || this.active) return;
    const work: Work = { kind: 'refine', stop: new AbortController() };
    this.active = work;
    this.actionNotice = '';
    this.publish({ executing: true, statusLabel: `Refining (${action})...` });
    try {
      await this.deps.client.refineChat({ conversationId, action, instruction, signal: work.stop.signal });
      // Stopped but done all the same: the daemon's list shows what it did.
      const seq = ++this.conversationSeq;
      const list = await this.deps.client.getConversations({ fallback: !this.daemonSeen });
      this.applyConversations(seq, list, false);
    } catch (error) {
      if (this.active !== work) return;
      console.error('Refinement failed:', error);
      this.actionNotice = `Refinement failed: ${errorMessageOf(error)}`;
    } finally {
      this.endWork(work);
      this.publish();
    }
  };

// -------------------------------------------------------------------------
  // Panels, dialogs, inspector
  // -------------------------------------------------------------------------

  toggleLeft = (): void => {
    const leftCollapsed = !this.state.leftCollapsed;
    this.set({ leftCollapsed });
    this.deps.storeSetting({ leftPanelCollapsed: leftCollapsed });
  };

  expandLeft = (): void => {
    if (!this.state.leftCollapsed) return;
    this.set({ leftCollapsed: false });
    this.deps.storeSetting({ leftPanelCollapsed: false });
  };

  toggleRightOpen = (): void => this.set({ rightOpen: !this.state.rightOpen });
  toggleMaximized = (): void => this.set({ rightMaximized: !this.state.rightMaximized });
  togglePalette = (): void => this.set({ paletteOpen: !this.state.paletteOpen });
  closePalette = (): void => this.set({ paletteOpen: false });
  toggleModelHub = (): void => this.set({ modelHubOpen: !this.state.modelHubOpen });
  openModelHub = (): void => this.set({ modelHubOpen: true });
  closeModelHub = (): void => this.set({ modelHubOpen: false });
  openSettings = (): void => this.set({ settingsOpen: true });
  closeSettings = (): void => this.set({ settingsOpen: false });
  closePaletteAndSettings = (): void => this.set({ paletteOpen: false, settingsOpen: false });

  completeOnboarding = (): void => {
    this.set({ onboardingOpen: false });
    this.deps.storeSetting({ firstLaunchCompleted: true });
  };

  inspectArtifact = (artifact: Artifact): void => {
    this.set({ inspectedEvidence: null, inspectedArtifact: artifact, rightOpen: true });
  };

  inspectEvidence = (evidence: EvidenceItem): void => {
    this.set({ inspectedArtifact: null, inspectedEvidence: evidence, rightOpen: true });
  };

  closeInspector = (): void => {
    this.set({ inspectedArtifact: null, inspectedEvidence: null, rightOpen: false, rightMaximized: false });
  };
}
