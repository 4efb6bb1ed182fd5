// The centre panel: the selected engagement's messages as one scrolling feed
// (or the welcome hero), the file drop zone and the composer dock, which
// floats over the feed's bottom and holds the jump-to-latest button. It keeps no copy of the engagement: every change comes
// in as a new `conversation` from the root.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type DragEvent } from 'react';
import type { RefineAction } from '../daemon';
import { PaperclipIcon } from '../shell/icons';
import { copyText } from './clipboard';
import { Composer } from './Composer';
import { readFileAsAttachment, type ComposerAttachment } from './composerAttachment';
import { composerDraft, type ComposerDraftStore } from './composerDraft';
import type { EvidenceItem } from './evidence';
import { MessageRow } from './MessageRow';
import { refineTargetId } from './messageView';
import { feedRowKeys, type FeedRow } from './feedRowKeys';
import type { Artifact, ChatMessage, Conversation } from './records';
import { useTimedMark } from './useTimedMark';
import { WelcomeHero } from './WelcomeHero';

export interface ChatCanvasProps {
  conversation: Conversation | null | undefined;
  allArtifacts?: readonly Artifact[];
  isExecuting?: boolean;
  executingStatusLabel?: string;
  selectedModel?: string;
  onSendMessage?: (text: string, attachments: ComposerAttachment[], selectedModel: string) => void;
  onCancelActiveTask?: () => void;
  onOpenArtifact?: (artifact: Artifact) => void;
  onInspectEvidence?: (item: EvidenceItem) => void;
  onRefineMessage?: (action: RefineAction) => void;
  /** Where the unsent prompt lives; the page's one draft unless a test gives its own. */
  draftStore?: ComposerDraftStore;
  // Handed over by the root but not used here: the top bar owns these.
  availableModels?: unknown;
  onSelectModel?: unknown;
  onRenameConversation?: unknown;
  activeTask?: unknown;
  onApproveTask?: unknown;
  onRejectTask?: unknown;
}

/** Scrolled away: more than this many pixels above the end of the feed. */
export const SCROLLED_AWAY_PX = 160;
/** The empty block after the last message, so it can be scrolled above the dock. */
export const END_ANCHOR_PX = 220;
// Messages stand this far apart (the style sheet's gap), the end anchor too.
const MESSAGE_GAP_PX = 28;
// What a dock taller than usual (a long draft, many attachments) still leaves
// between itself and the last message.
const DOCK_CLEARANCE_PX = 24;

/** The end anchor's height: its own, or more when the dock stands taller. */
export function endAnchorHeight(dockHeight: number): number {
  return Math.max(END_ANCHOR_PX, Math.ceil(dockHeight + DOCK_CLEARANCE_PX - MESSAGE_GAP_PX));
}
const SCROLL_AFTER_SEND_MS = 60;
const NO_ARTIFACTS: readonly Artifact[] = [];
// Keys that scroll the feed: pressing one is the reader taking over.
const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ']);

export function ChatCanvas(props: ChatCanvasProps) {
  const {
    conversation,
    allArtifacts = NO_ARTIFACTS,
    isExecuting = false,
    executingStatusLabel = '',
    selectedModel = 'auto',
    draftStore = composerDraft,
  } = props;
  const messages: ChatMessage[] = Array.isArray(conversation?.messages) ? conversation.messages : [];
  const count = messages.length;
  // A landed turn's stored copies keep the rows of the page's own copies.
  const rowsRef = useRef<FeedRow[]>([]);
  const rows = feedRowKeys(rowsRef.current, messages);
  rowsRef.current = rows;

  const canvasRef = useRef<HTMLDivElement>(null);
  const feedRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const fileInputRef = useRef<HTMLInputElement>(null);
  const textareaRef = useRef<HTMLTextAreaElement>(null);
  const lastSeenCount = useRef(count);
  const [scrolledAway, setScrolledAway] = useState(false);
  const scrolledAwayRef = useRef(false);
  scrolledAwayRef.current = scrolledAway;
  const [newBelow, setNewBelow] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [dockHeight, setDockHeight] = useState(0);
  const endRoom = endAnchorHeight(dockHeight);
  const [copiedId, markCopied] = useTimedMark<string>();

  // The rows are memoised; these hand them callbacks that never change and
  // always reach the root's latest ones.
  const latest = useRef(props);
  latest.current = props;
  const onOpenArtifact = useCallback((a: Artifact) => latest.current.onOpenArtifact?.(a), []);
  const onInspectEvidence = useCallback((item: EvidenceItem) => latest.current.onInspectEvidence?.(item), []);
  const onRefine = useCallback((action: RefineAction) => latest.current.onRefineMessage?.(action), []);
  const onCopy = useCallback(
    (message: ChatMessage) => {
      void copyText(message.content).then((accepted) => {
        if (accepted) markCopied(message.message_id);
      });
    },
    [markCopied],
  );

  // Once taken to the end, the feed keeps to it until the reader scrolls
  // elsewhere: a finished answer's last blocks and its deliverables arrive
  // after the turn has ended. `flight` is the stretch our own scrolling
  // covers, so that any other scroll is known for the reader's.
  const following = useRef(false);
  const flight = useRef({ from: 0, to: 0 });
  const executingRef = useRef(isExecuting);
  executingRef.current = isExecuting;

  // Lines the end anchor's bottom up with the feed's bottom edge: the last
  // message then ends just above the dock that floats over the feed. The
  // feed's own smooth scrolling applies unless `behavior` says otherwise.
  const scrollEndIntoView = (behavior?: ScrollBehavior) => {
    const feed = feedRef.current;
    const end = endRef.current;
    if (!feed || !end || typeof feed.scrollTo !== 'function') return;
    const wanted = feed.scrollTop + end.getBoundingClientRect().bottom - feed.getBoundingClientRect().bottom;
    const top = Math.max(0, Math.min(wanted, feed.scrollHeight - feed.clientHeight));
    following.current = true;
    flight.current = { from: feed.scrollTop, to: top };
    feed.scrollTo(behavior ? { top, behavior } : { top });
  };

  const scrollToEnd = useCallback(() => {
    scrollEndIntoView();
    setScrolledAway(false);
    setNewBelow(false);
  }, []);

  const onScroll = () => {
    const feed = feedRef.current;
    if (!feed) return;
    const distance = feed.scrollHeight - feed.scrollTop - feed.clientHeight;
    const away = distance > SCROLLED_AWAY_PX;
    setScrolledAway(away);
    if (!away) setNewBelow(false);
    const { from, to } = flight.current;
    const at = feed.scrollTop;
    if (at < Math.min(from, to) - 1 || at > Math.max(from, to) + 1) following.current = false;
    else if (Math.abs(at - to) <= 1) flight.current = { from: to, to };
  };

  // Another engagement with as many messages keeps the scroll position as it
  // was, so nothing that grows there is followed either.
  const conversationId = conversation?.conversation_id;
  const shownId = useRef(conversationId);
  useLayoutEffect(() => {
    if (shownId.current === conversationId) return;
    shownId.current = conversationId;
    if (count === lastSeenCount.current) following.current = false;
  }, [conversationId, count]);

  // Follow the feed when messages come or go and when a turn starts or ends,
  // unless the reader has scrolled away; then only say that something is new.
  // Growing text of a streaming answer changes no count and does not move it.
  useLayoutEffect(() => {
    const grew = count > lastSeenCount.current;
    lastSeenCount.current = count;
    if (scrolledAway) {
      if (grew) setNewBelow(true);
    } else {
      scrollEndIntoView();
    }
  }, [count, isExecuting, scrolledAway]);

  // The room below the last message follows the composer's height; the jump
  // button's row comes and goes with scrolling and is not counted.
  useEffect(() => {
    const dock = canvasRef.current?.querySelector<HTMLElement>('.composer-dock-container');
    if (!dock || typeof ResizeObserver === 'undefined') return;
    const measure = () => {
      const first = Array.from(dock.children).find((child) => !child.classList.contains('canvas-jump-slot'));
      if (!first) return;
      const padding = parseFloat(getComputedStyle(dock).paddingTop) || 0;
      setDockHeight(dock.getBoundingClientRect().bottom - first.getBoundingClientRect().top + padding);
    };
    const observer = new ResizeObserver(measure);
    observer.observe(dock);
    return () => observer.disconnect();
  }, []);

  // A reader at the end stays there when the feed itself changes size (the
  // window, the sidebar or the inspector): the text reflows, and the last
  // message would otherwise slide under the dock or far above it. Content
  // that grows at the end is followed too, unless an answer is streaming.
  useEffect(() => {
    const feed = feedRef.current;
    if (!feed) return;
    const letGo = () => {
      following.current = false;
    };
    const onKey = (e: KeyboardEvent) => {
      const typing = e.target instanceof Element && e.target.closest('input, textarea, select, [contenteditable]');
      if (!typing && SCROLL_KEYS.has(e.key)) letGo();
    };
    feed.addEventListener('wheel', letGo, { passive: true });
    feed.addEventListener('touchstart', letGo, { passive: true });
    feed.addEventListener('pointerdown', letGo);
    window.addEventListener('keydown', onKey);
    let observer: ResizeObserver | undefined;
    if (typeof ResizeObserver !== 'undefined') {
      let box = [feed.clientWidth, feed.clientHeight];
      let content = -1;
      observer = new ResizeObserver(() => {
        const nextBox = [feed.clientWidth, feed.clientHeight];
        const nextContent = feed.firstElementChild?.clientHeight ?? 0;
        const resized = nextBox[0] !== box[0] || nextBox[1] !== box[1];
        const grown = content >= 0 && nextContent !== content;
        box = nextBox;
        content = nextContent;
        if (resized && (following.current || !scrolledAwayRef.current)) scrollEndIntoView('instant');
        else if (grown && following.current && !executingRef.current) scrollEndIntoView();
      });
      observer.observe(feed);
      if (feed.firstElementChild) observer.observe(feed.firstElementChild);
    }
    return () => {
      observer?.disconnect();
      feed.removeEventListener('wheel', letGo);
      feed.removeEventListener('touchstart', letGo);
      feed.removeEventListener('pointerdown', letGo);
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  // A reader at the end stays there when the dock grows or shrinks.
  const lastEndRoom = useRef(endRoom);
  useLayoutEffect(() => {
    if (endRoom === lastEndRoom.current) return;
    lastEndRoom.current = endRoom;
    if (!scrolledAway) scrollEndIntoView('instant');
  }, [endRoom, scrolledAway]);

  const sendTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = sendTimers.current;
    return () => {
      for (const t of pending) clearTimeout(t);
    };
  }, []);

  const onSent = useCallback(() => {
    setScrolledAway(false);
    setNewBelow(false);
    const timer = setTimeout(() => {
      sendTimers.current.delete(timer);
      scrollToEnd();
    }, SCROLL_AFTER_SEND_MS);
    sendTimers.current.add(timer);
  }, [scrollToEnd]);

  const prefill = useCallback(
    (text: string) => {
      draftStore.setText(text);
      textareaRef.current?.focus();
    },
    [draftStore],
  );

  const takeFiles = (files: FileList | File[] | null | undefined) => {
    for (const file of Array.from(files ?? [])) {
      // Each file is read on its own and shows as being read until then;
      // one that cannot be read is left out.
      const end = draftStore.beginReading(file.name);
      readFileAsAttachment(file).then(end, () => end(null));
    }
  };

  const openPageChooser = useCallback(() => fileInputRef.current?.click(), []);

  const onDragOver = (e: DragEvent) => {
    e.preventDefault();
    if (!dragOver) setDragOver(true);
  };
  const onDragLeave = (e: DragEvent) => {
    // Moving onto a child (the overlay) is not leaving the canvas.
    const next = e.relatedTarget;
    if (next instanceof Node && e.currentTarget.contains(next)) return;
    setDragOver(false);
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragOver(false);
    takeFiles(e.dataTransfer?.files);
  };

  const showToolbar = typeof props.onRefineMessage === 'function';
  const refineTarget = showToolbar ? refineTargetId(messages) : null;

  return (
    <div
      ref={canvasRef}
      className={`hero-canvas-container${dragOver ? ' drag-over' : ''}`}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <input
        ref={fileInputRef}
        type="file"
        multiple
        className="canvas-file-input"
        style={{ display: 'none' }}
        onChange={(e) => {
          takeFiles(e.target.files);
          // Choosing the same file again must fire a change.
          e.target.value = '';
        }}
      />
      {dragOver && (
        <div className="canvas-drag-overlay">
          <div className="canvas-drag-card">
            <PaperclipIcon size={32} color="var(--accent)" />
            <div className="canvas-drag-title">Drop Documents Here to Ingest</div>
            <div className="canvas-drag-subtitle">PDF, XLSX, CSV, PNG, JPG (Supported up to 25 MB per file)</div>
          </div>
        </div>
      )}
      <div className="canvas-scroll-feed" ref={feedRef} onScroll={onScroll}>
        <div className="canvas-content-column">
          {count > 0 ? (
            <div className="messages-stream">
              {messages.map((message, index) => {
                const waiting = message.metadata?.is_streaming === true && !message.content;
                return (
                  <MessageRow
                    key={rows[index].key}
                    message={message}
                    allArtifacts={allArtifacts}
                    statusLabel={waiting ? executingStatusLabel : ''}
                    showToolbar={showToolbar}
                    canRefine={refineTarget !== null && message.message_id === refineTarget}
                    copied={copiedId === message.message_id}
                    onCopy={onCopy}
                    onRefine={onRefine}
                    onOpenArtifact={onOpenArtifact}
                    onInspectEvidence={onInspectEvidence}
                  />
                );
              })}
              <div className="canvas-end-anchor" ref={endRef} style={{ height: endRoom, flexShrink: 0 }} />
            </div>
          ) : (
            <WelcomeHero onPickPrompt={prefill} />
          )}
        </div>
      </div>
      <Composer
        store={draftStore}
        textareaRef={textareaRef}
        isExecuting={isExecuting}
        selectedModel={selectedModel}
        onSendMessage={props.onSendMessage}
        onCancelActiveTask={props.onCancelActiveTask}
        onPrefill={prefill}
        onSent={onSent}
        openPageChooser={openPageChooser}
        aboveDock={
          // Its own row at the top of the dock: it never covers the feed's content.
          scrolledAway && (
            <div className="canvas-jump-slot">
              <button type="button" className="jump-to-latest-btn" title="Scroll down to latest response" onClick={scrollToEnd}>
                <span>↓</span>
                <span>{newBelow ? 'New updates below' : 'Jump to latest'}</span>
                {newBelow && <span className="new-msg-dot" />}
              </button>
            </div>
          )
        }
      />
    </div>
  );
}
