// The dock at the bottom of the conversation: playbook chips, the files
// waiting to go, the prompt box and its toolbar (attach, key hints, send or
// stop).
import { useLayoutEffect, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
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
  const sendable = canSend(draft.text, draft.attachments.length);

  // The box grows with its text (the style sheet caps what is visible) and
  // goes back to one line when emptied.
  useLayoutEffect(() => {
    const box = textareaRef.current;
    if (!box) return;
    box.style.height = 'auto';
    box.style.height = `${textareaHeight(box.scrollHeight)}px`;
  }, [draft.text, textareaRef]);

  const send = () => {
    const { text, attachments } = store.getSnapshot();
    if (!canSend(text, attachments.length)) return;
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
    void attachFiles((attachment) => store.addAttachment(attachment), props.openPageChooser);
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
        {draft.attachments.length > 0 && (
          <div className="composer-attachments-bar">
            {draft.attachments.map((att) => (
              <span key={att.id} className="composer-att-chip">
                {att.isImage ? <ImageIcon size={13} /> : <PaperclipIcon size={13} />}
                <span className="att-chip-name" title={att.name}>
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
          </div>
        )}
        <textarea
          ref={textareaRef}
          className="composer-main-textarea"
          rows={1}
          placeholder="Ask anything, paste financial statements, or attach invoices & documents..."
          value={draft.text}
          disabled={isExecuting}
          onChange={(e) => store.setText(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="composer-toolbar-row">
          <div className="composer-toolbar-left">
            <button
              type="button"
              className="composer-tool-btn"
              title="Attach Document (PDF, XLSX, CSV, PNG, JPG)"
              disabled={isExecuting}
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
