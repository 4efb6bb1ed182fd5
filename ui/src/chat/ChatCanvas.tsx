// The centre panel: the selected engagement's messages as one scrolling feed
// (or the welcome hero), the jump-to-latest button, the file drop zone and
// the composer dock. It keeps no copy of the engagement: every change comes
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
const SCROLL_AFTER_SEND_MS = 60;
const NO_ARTIFACTS: readonly Artifact[] = [];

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

  const feedRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const fileInputRef = useRef<HTMLInputElement>(null);
  const textareaRef = useRef<HTMLTextAreaElement>(null);
  const lastSeenCount = useRef(count);
  const [scrolledAway, setScrolledAway] = useState(false);
  const [newBelow, setNewBelow] = useState(false);
  const [dragOver, setDragOver] = useState(false);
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

  // Glides to the very end of the feed, where the end anchor ends. The feed
  // also keeps room for the composer below the anchor, so lining the anchor
  // up with the bottom edge would stop short and leave the reader "scrolled
  // away" from the end.
  const scrollEndIntoView = () => {
    const feed = feedRef.current;
    if (feed && endRef.current && typeof feed.scrollTo === 'function') {
      feed.scrollTo({ top: feed.scrollHeight, behavior: 'smooth' });
    }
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
  };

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
      // Each file is read on its own and joins the list when its read ends;
      // one that cannot be read is left out.
      readFileAsAttachment(file).then(
        (attachment) => draftStore.addAttachment(attachment),
        () => {},
      );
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

  const canRefine = typeof props.onRefineMessage === 'function';

  return (
    <div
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
              {messages.map((message) => {
                const waiting = message.metadata?.is_streaming === true && !message.content;
                return (
                  <MessageRow
                    key={message.message_id}
                    message={message}
                    allArtifacts={allArtifacts}
                    statusLabel={waiting ? executingStatusLabel : ''}
                    canRefine={canRefine}
                    copied={copiedId === message.message_id}
                    onCopy={onCopy}
                    onRefine={onRefine}
                    onOpenArtifact={onOpenArtifact}
                    onInspectEvidence={onInspectEvidence}
                  />
                );
              })}
              <div className="canvas-end-anchor" ref={endRef} style={{ height: 220, flexShrink: 0 }} />
            </div>
          ) : (
            <WelcomeHero onPickPrompt={prefill} />
          )}
        </div>
      </div>
      {scrolledAway && (
        <button type="button" className="jump-to-latest-btn" title="Scroll down to latest response" onClick={scrollToEnd}>
          <span>↓</span>
          <span>{newBelow ? 'New updates below' : 'Jump to latest'}</span>
          {newBelow && <span className="new-msg-dot" />}
        </button>
      )}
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
      />
    </div>
  );
}
