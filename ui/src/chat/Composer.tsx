// The dock at the bottom of the conversation: playbook chips, the files
// waiting to go, the prompt box and its toolbar (attach, key hints, send or
// stop).
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { ArrowUpIcon, ImageIcon, PaperclipIcon, SquareIcon, XIcon } from '../shell/icons';
import { attachmentSizeLabel, type ComposerAttachment } from './composerAttachment';
import type { ComposerDraftStore } from './composerDraft';
import { canSend, composerKeyAction, textareaHeight } from './composerKeys';
import { attachFiles } from './hostAttach';
import { PLAYBOOKS } from './messageView';
import { useComposerDraft } from './useComposerDraft';
import { useDesktopDrops } from './useDesktopDrops';

export interface ComposerProps {
  store: ComposerDraftStore;
  textareaRef: RefObject<HTMLTextAreaElement>;
  isExecuting: boolean;
  selectedModel: string;
  onSendMessage?: (text: string, attachments: ComposerAttachment[], selectedModel: string) => void;
  onCancelActiveTask?: () => void;
  /** Replaces the text and focuses the box; never sends. */
  onPrefill: (text: string) => void;
  /** Called right after a send has emptied the composer. */
  onSent: () => void;
  /** Opens the page's own file chooser. */
  openPageChooser: () => void;
  /** Shown in the dock above the playbooks (the feed's jump button). */
  aboveDock?: ReactNode;
}

export function Composer(props: ComposerProps) {
  const { store, textareaRef, isExecuting, selectedModel } = props;
  const draft = useComposerDraft(store);
  useDesktopDrops(store);
  const stillReading = draft.reading.length > 0;
  const sendable = canSend(draft.text, draft.attachments.length) && !stillReading;

  // The box stays editable through a turn; when the turn ends with the focus
  // nowhere (its Stop button gone, say), the next question can be typed at once.
  const wasExecuting = useRef(isExecuting);
  useEffect(() => {
    const ended = wasExecuting.current && !isExecuting;
    wasExecuting.current = isExecuting;
    const focused = document.activeElement;
    if (ended && (focused === null || focused === document.body)) textareaRef.current?.focus();
  }, [isExecuting, textareaRef]);

  // The box grows with its text (the style sheet caps what is visible) and
  // goes back to one line when emptied.
  useLayoutEffect(() => {
    const box = textareaRef.current;
    if (!box) return;
    box.style.height = 'auto';
    box.style.height = `${textareaHeight(box.scrollHeight)}px`;
  }, [draft.text, textareaRef]);

  // Only sending waits: for the running turn to end and for every chosen
  // file to be read, so no question leaves without the files it was asked with.
  const send = () => {
    const { text, attachments, reading } = store.getSnapshot();
    if (isExecuting || reading.length > 0 || !canSend(text, attachments.length)) return;
    props.onSendMessage?.(text, [...attachments], selectedModel);
    store.take();
    props.onSent();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const action = composerKeyAction({
      key: e.key,
      shiftKey: e.shiftKey,
      isComposing: e.nativeEvent.isComposing,
      keyCode: e.keyCode,
    });
    if (action !== 'send') return;
    e.preventDefault();
    send();
  };

  const onAttach = () => {
    void attachFiles((name) => store.beginReading(name), props.openPageChooser);
  };

  return (
    <div className="composer-dock-container">
      {props.aboveDock}
      <div className="composer-playbooks-shelf">
        <span className="playbooks-label">⚡ Playbooks:</span>
        {PLAYBOOKS.map((playbook) => (
          <button
            key={playbook.text}
            type="button"
            className="playbook-chip-btn"
            title={playbook.tooltip}
            onClick={() => props.onPrefill(playbook.prompt)}
          >
            <span className="playbook-chip-icon">{playbook.icon}</span>
            <span>{playbook.text}</span>
          </button>
        ))}
      </div>
      <div className="composer-floating-card">
        {(draft.attachments.length > 0 || stillReading) && (
          <div className="composer-attachments-bar">
            {draft.attachments.map((att) => (
              <span key={att.id} className="composer-att-chip">
                {att.isImage ? <ImageIcon size={13} /> : <PaperclipIcon size={13} />}
                <span className="att-chip-name" title={att.name} dir="auto">
                  {att.name}
                </span>
                <span className="att-chip-size">{attachmentSizeLabel(att.size)}</span>
                <button
                  type="button"
                  className="att-chip-remove"
                  title="Remove attachment"
                  onClick={() => store.removeAttachment(att.id)}
                >
                  <XIcon size={12} />
                </button>
              </span>
            ))}
            {draft.reading.map((file) => (
              <span key={file.id} className="composer-att-chip reading" aria-busy="true">
                <PaperclipIcon size={13} />
                <span className="att-chip-name" title={file.name} dir="auto">
                  {file.name}
                </span>
                <span className="att-chip-size">reading…</span>
                <button
                  type="button"
                  className="att-chip-remove"
                  title="Remove attachment"
                  aria-label={`Remove ${file.name}`}
                  onClick={() => store.removeAttachment(file.id)}
                >
                  <XIcon size={12} />
                </button>
              </span>
            ))}
          </div>
        )}
        <textarea
          ref={textareaRef}
          className="composer-main-textarea"
          rows={1}
          placeholder="Ask anything, paste financial statements, or attach invoices & documents..."
          dir="auto"
          value={draft.text}
          onChange={(e) => store.setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="composer-toolbar-row">
          <div className="composer-toolbar-left">
            <button
              type="button"
              className="composer-tool-btn"
              title="Attach Document (PDF, XLSX, CSV, PNG, JPG)"
              aria-label="Attach Files"
              onClick={onAttach}
            >
              <PaperclipIcon />
              <span>Attach Files</span>
            </button>
            <span className="composer-kinds-badge">PDF, Excel, CSV, Images</span>
          </div>
          <div className="composer-toolbar-right">
            <span className="composer-key-hint">
              <kbd>↵</kbd> send <kbd>⇧↵</kbd> newline
            </span>
            {isExecuting ? (
              <button type="button" className="composer-stop-btn" title="Cancel active execution" onClick={() => props.onCancelActiveTask?.()}>
                <SquareIcon />
                <span>Stop</span>
              </button>
            ) : (
              <button
                type="button"
                className="composer-send-circle-btn"
                title="Send Prompt (Enter)"
                disabled={!sendable}
                onClick={send}
              >
                <ArrowUpIcon />
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
