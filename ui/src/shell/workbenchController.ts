// The application state of the workbench and everything that changes it:
// the 4-second health-gated refresh, the event feed, the chat turn with its
// uploads, stream, cancel and refine, engagement management and the
// inspector. The root component owns one controller and renders its state;
// screens only call the callbacks it hands down.
import {
  isDaemonConnected,
  isHealthyReport,
  type AgentEvent,
  type Artifact,
  type ChatMessage,
  type Citation,
  type Conversation,
  type DaemonApiClient,
  type ModelInfo,
  type RefineAction,
  type StreamHandle,
} from '../daemon';
import {
  appendMessages,
  buildAgentMessage,
  buildUserMessage,
  cancelStreamingMessages,
  deliverableToOpen,
  errorMessageOf,
  eventStatusLabel,
  finishWithCancel,
  finishWithDone,
  finishWithError,
  isEmptySend,
  keepHeldList,
  mergeKeptTurns,
  NEW_ENGAGEMENT_TITLE,
  receiptAttachmentId,
  sortByUpdatedDesc,
  titleFromPrompt,
  updateMessage,
  type TurnAttachment,
} from './workbenchLogic';

export const REFRESH_INTERVAL_MS = 4000;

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
  conversations: Conversation[];
  selectedId: string | null;
  artifacts: Artifact[];
  inspectedArtifact: Artifact | null;
  inspectedEvidence: EvidenceItem | null;
  rightOpen: boolean;
  rightMaximized: boolean;
  /** A turn or refinement runs: from the send until its end, the composer stays locked. */
  executing: boolean;
  statusLabel: string;
}

export interface WorkbenchDeps {
  client: WorkbenchClient;
  /** Persists the two flags the root owns. */
  storeSetting: (partial: { leftPanelCollapsed?: boolean; firstLaunchCompleted?: boolean }) => void;
  initialLeftCollapsed: boolean;
  firstLaunchCompleted: boolean;
  alert: (message: string) => void;
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

interface RunningTurn {
  conversationId: string;
  userMessage: ChatMessage | null;
  agentMessageId: string | null;
  stream: StreamHandle | null;
  cancelRequested: boolean;
}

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
  private closeFeed: (() => void) | null = null;
  private turn: RunningTurn | null = null;
  private refining = false;
  /** Stopped or failed turns that nothing else keeps, by engagement. */
  private readonly keptTurns = new Map<string, ChatMessage[]>();

  constructor(private readonly deps: WorkbenchDeps) {
    this.now = deps.now ?? Date.now;
    this.setIntervalFn = deps.setInterval ?? ((fn, ms) => globalThis.setInterval(fn, ms));
    this.clearIntervalFn = deps.clearInterval ?? ((h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>));
    this.state = {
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
      statusLabel: '',
    };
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
    if (this.state.connected !== previous.connected) this.syncFeed();
    if (this.state.selectedId !== previous.selectedId && this.running) this.restartRefresh();
    for (const listener of [...this.listeners]) listener();
  }

  /** Starts the refresh loop (a tick now, then every 4 s). Safe to call again. */
  start(): void {
    if (this.running) return;
    this.running = true;
    this.restartRefresh();
  }

  /** Stops the loop and the event feed; a later `start` resumes. */
  stop(): void {
    this.running = false;
    if (this.timer !== null) this.clearIntervalFn(this.timer);
    this.timer = null;
    this.closeFeed?.();
    this.closeFeed = null;
  }

  private restartRefresh(): void {
    if (this.timer !== null) this.clearIntervalFn(this.timer);
    void this.refresh();
    this.timer = this.setIntervalFn(() => void this.refresh(), REFRESH_INTERVAL_MS);
  }

  private syncFeed(): void {
    if (this.state.connected && this.running && !this.closeFeed) {
      this.closeFeed = this.deps.client.subscribeEvents(
        (event: AgentEvent) => {
          const label = eventStatusLabel(event);
          if (label !== null) this.set({ statusLabel: label });
        },
        undefined,
        () => {
          if (!this.state.connected) this.set({ connected: true });
        },
        () => {},
      );
    } else if (!this.state.connected && this.closeFeed) {
      this.closeFeed();
      this.closeFeed = null;
    }
  }

  private get turnActive(): boolean {
    return this.turn !== null || this.refining;
  }

  private withKept(list: Conversation[]): Conversation[] {
    return mergeKeptTurns(list, this.keptTurns);
  }

  // -------------------------------------------------------------------------
  // Refresh
  // -------------------------------------------------------------------------

  /**
   * One health-gated refresh. A tick that finds the previous one still
   * running is skipped, so slow replies never pile up or land out of order.
   */
  async refresh(): Promise<void> {
    if (this.refreshing) return;
    this.refreshing = true;
    const client = this.deps.client;
    try {
      const health = await client.getHealth();
      if (!isHealthyReport(health)) return;
      // The simulated report still lets the sample data load, but only the
      // daemon's own answer counts as a connection.
      this.set({ connected: isDaemonConnected(health) });

      const models = await client.getModels();
      this.set({ models });

      const sorted = sortByUpdatedDesc(await client.getConversations());
      const merged = this.withKept(sorted);
      if (!keepHeldList(this.state.conversations, merged, this.turnActive)) this.set({ conversations: merged });
      if (this.state.selectedId === null && sorted.length > 0) this.set({ selectedId: sorted[0].conversation_id });

      const artifacts = await client.getArtifacts();
      this.set({ artifacts });
    } catch {
      this.set({ connected: false });
    } finally {
      this.refreshing = false;
    }
  }

  // -------------------------------------------------------------------------
  // Engagements
  // -------------------------------------------------------------------------

  newEngagement = async (): Promise<void> => {
    try {
      const created = await this.deps.client.createConversation(NEW_ENGAGEMENT_TITLE);
      this.set({
        conversations: [created, ...this.state.conversations],
        selectedId: created.conversation_id,
        inspectedArtifact: null,
        rightOpen: false,
      });
    } catch (error) {
      console.error('Failed to create new conversation:', error);
    }
  };

  selectEngagement = (conversationId: string): void => {
    this.set({ selectedId: conversationId, inspectedArtifact: null, rightOpen: false });
  };

  renameEngagement = async (conversationId: string, title: string): Promise<void> => {
    try {
      const renamed = await this.deps.client.renameConversation(conversationId, title);
      this.set({
        conversations: this.state.conversations.map((c) => (c.conversation_id === conversationId ? renamed : c)),
      });
    } catch (error) {
      console.error('Failed to rename conversation:', error);
    }
  };

  renameSelected = (title: string): void => {
    if (this.state.selectedId !== null) void this.renameEngagement(this.state.selectedId, title);
  };

  deleteEngagement = async (conversationId: string): Promise<void> => {
    try {
      await this.deps.client.deleteConversation(conversationId);
      this.keptTurns.delete(conversationId);
      const remaining = this.state.conversations.filter((c) => c.conversation_id !== conversationId);
      const selectedId =
        this.state.selectedId === conversationId ? (remaining[0]?.conversation_id ?? null) : this.state.selectedId;
      this.set({ conversations: remaining, selectedId });
    } catch (error) {
      console.error('Failed to delete conversation:', error);
    }
  };

  selectModel = (modelId: string): void => {
    this.set({ selectedModel: modelId });
  };

  // -------------------------------------------------------------------------
  // Chat turn
  // -------------------------------------------------------------------------

  sendMessage = async (text: string, attachments: readonly OutgoingAttachment[], modelPreference: string): Promise<void> => {
    if (isEmptySend(text, attachments.length)) return;
    // One turn at a time: the composer is locked from the send to the end.
    if (this.turnActive) return;
    const client = this.deps.client;
    const turn: RunningTurn = {
      conversationId: this.state.selectedId ?? '',
      userMessage: null,
      agentMessageId: null,
      stream: null,
      cancelRequested: false,
    };
    this.turn = turn;
    this.set({ executing: true, statusLabel: 'Thinking...' });

    if (!turn.conversationId) {
      try {
        const created = await client.createConversation(titleFromPrompt(text));
        turn.conversationId = created.conversation_id;
        this.set({ conversations: [created, ...this.state.conversations], selectedId: created.conversation_id });
      } catch (error) {
        console.error('Failed to create new conversation:', error);
        this.endTurn();
        return;
      }
    }

    const attachmentIds: string[] = [];
    const failed = new Set<number>();
    for (const [index, file] of attachments.entries()) {
      try {
        const receipt = await client.uploadAttachment({
          filename: file.name,
          contentBase64: file.base64,
          claimedMime: file.type,
          conversationId: turn.conversationId,
        });
        const id = receiptAttachmentId(receipt);
        if (id) attachmentIds.push(id);
        else failed.add(index);
      } catch (error) {
        console.error('Attachment upload failed for:', file.name, error);
        failed.add(index);
      }
    }

    const nowMs = this.now();
    const user = buildUserMessage(turn.conversationId, text, [...attachments], nowMs);
    user.attachments = user.attachments?.map((item, i) => (failed.has(i) ? { ...item, upload_failed: true } : item));
    const agent = buildAgentMessage(turn.conversationId, modelPreference, nowMs);
    turn.userMessage = user;
    turn.agentMessageId = agent.message_id;

    if (turn.cancelRequested) {
      // Stopped while the engagement or the uploads were under way: show the
      // prompt with the note, and send nothing.
      this.set({ conversations: appendMessages(this.state.conversations, turn.conversationId, [user, finishWithCancel(agent)]) });
      this.keepTurnIfOffline(turn);
      this.endTurn();
      return;
    }

    this.set({ conversations: appendMessages(this.state.conversations, turn.conversationId, [user, agent]) });

    let lastAccumulated = '';
    const conversationId = turn.conversationId;
    const agentId = agent.message_id;
    try {
      turn.stream = client.streamChatMessage({
        conversationId,
        content: text,
        attachmentIds,
        modelPreference,
        onToken: (_delta, accumulated) => {
          lastAccumulated = accumulated;
          this.set({
            conversations: updateMessage(this.state.conversations, conversationId, agentId, (m) => ({ ...m, content: accumulated })),
          });
        },
        onDone: (payload) => {
          this.set({
            conversations: updateMessage(this.state.conversations, conversationId, agentId, (m) =>
              finishWithDone(m, payload, lastAccumulated),
            ),
          });
          this.endTurn();
          void this.reloadAfterTurn(payload);
        },
        onError: (error) => {
          this.set({
            conversations: updateMessage(this.state.conversations, conversationId, agentId, (m) =>
              finishWithError(m, errorMessageOf(error), m.content),
            ),
          });
          this.keepTurnIfOffline(turn);
          this.endTurn();
        },
      });
    } catch (error) {
      console.error('Stream request initiation error:', error);
      this.endTurn();
      this.deps.alert(`Error starting chat stream: ${errorMessageOf(error)}`);
    }
  };

  private endTurn(): void {
    this.turn = null;
    this.set({ executing: false, statusLabel: '' });
  }

  /**
   * Without a daemon nothing stores a stopped or failed turn, so the next
   * refresh would drop the prompt and the partial answer. Keep them here.
   */
  private keepTurnIfOffline(turn: RunningTurn): void {
    if (this.state.connected) return;
    const conversation = this.state.conversations.find((c) => c.conversation_id === turn.conversationId);
    if (!conversation || !turn.userMessage || !turn.agentMessageId) return;
    const ids = new Set([turn.userMessage.message_id, turn.agentMessageId]);
    const messages = conversation.messages.filter((m) => ids.has(m.message_id));
    const kept = this.keptTurns.get(turn.conversationId) ?? [];
    this.keptTurns.set(turn.conversationId, [...kept.filter((m) => !ids.has(m.message_id)), ...messages]);
  }

  private async reloadAfterTurn(payload: Parameters<typeof deliverableToOpen>[0]): Promise<void> {
    try {
      const conversations = await this.deps.client.getConversations();
      this.set({ conversations: this.withKept(conversations) });
      const artifacts = await this.deps.client.getArtifacts();
      this.set({ artifacts });
      const deliverable = deliverableToOpen(payload, artifacts);
      if (deliverable) this.set({ inspectedArtifact: deliverable, inspectedEvidence: null, rightOpen: true });
    } catch {
      // The finished answer is already on screen; the next refresh catches up.
    }
  }

  cancelActiveTask = async (): Promise<void> => {
    const turn = this.turn;
    if (!turn) return;
    if (!turn.stream) {
      turn.cancelRequested = true;
      return;
    }
    await turn.stream.cancelBackend();
    if (this.turn !== turn) return;
    // The turn's own engagement, even when the user has selected another one since.
    this.set({ conversations: cancelStreamingMessages(this.state.conversations, turn.conversationId) });
    this.keepTurnIfOffline(turn);
    this.endTurn();
  };

  refineMessage = async (action: RefineAction, instruction?: string): Promise<void> => {
    const conversationId = this.state.selectedId;
    if (conversationId === null || this.turnActive) return;
    this.refining = true;
    this.set({ executing: true, statusLabel: `Refining (${action})...` });
    try {
      await this.deps.client.refineChat({ conversationId, action, instruction });
      const conversations = await this.deps.client.getConversations();
      this.set({ conversations: this.withKept(conversations) });
    } catch (error) {
      console.error('Refinement failed:', error);
    } finally {
      this.refining = false;
      this.set({ executing: false, statusLabel: '' });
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
