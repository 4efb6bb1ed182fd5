// One message of the feed: the user's plain text with its attachments, or the
// agent's answer with its text, tables, calculation card, evidence, refine
// toolbar and deliverables.
import { memo, useEffect, useRef } from 'react';
import { attachmentItemName, messageAttachments, messageDeliverables, messageModelBadge, type RefineAction } from '../daemon';
import { BrandBadge } from '../shell/BrandBadge';
import { CheckIcon, CircleCheckIcon, CopyIcon, PaperclipIcon, TriangleAlertIcon } from '../shell/icons';
import { ArtifactResultCard } from './ArtifactResultCard';
import { DiscrepancyCard } from './DiscrepancyCard';
import { EvidenceBlock } from './EvidenceBlock';
import { MarkdownRenderer } from './MarkdownRenderer';
import { StructuredTablesBlock } from './StructuredTablesBlock';
import type { EvidenceItem } from './evidence';
import { REFINE_CHOICES, showsCalculation, timeLabel } from './messageView';
import type { Artifact, AttachmentItem, ChatMessage } from './records';
import { STREAMING_STATUS } from './verifiedWording';

export interface MessageRowProps {
  message: ChatMessage;
  allArtifacts: readonly Artifact[];
  /** The status label, given only to a streaming answer that has no text yet. */
  statusLabel: string;
  /** Whether a finished answer shows its toolbar (copy, and refine where it acts). */
  showToolbar: boolean;
  /** Whether this answer is the one a refine would rewrite. */
  canRefine: boolean;
  copied: boolean;
  onCopy: (message: ChatMessage) => void;
  onRefine: (action: RefineAction) => void;
  onOpenArtifact: (artifact: Artifact) => void;
  onInspectEvidence: (item: EvidenceItem) => void;
}

function AttachmentChip({ item }: { item: AttachmentItem }) {
  const name = attachmentItemName(item);
  if (item.upload_failed === true) {
    return (
      <span className="msg-attachment-badge upload-failed" title={`${name} could not be uploaded and was not sent`}>
        <TriangleAlertIcon size={13} />
        <span dir="auto">{name}</span>
        <span className="msg-attachment-failed-note">· upload failed</span>
      </span>
    );
  }
  return (
    <span className="msg-attachment-badge">
      <PaperclipIcon size={13} />
      <span dir="auto">{name}</span>
    </span>
  );
}

function RefineToolbar({ message, copied, canRefine, onCopy, onRefine }: Pick<MessageRowProps, 'message' | 'copied' | 'canRefine' | 'onCopy' | 'onRefine'>) {
  return (
    <div className="msg-refinement-toolbar">
      {canRefine && (
        <>
          <span className="msg-refinement-label">Refine Response:</span>
          {REFINE_CHOICES.map((choice) => (
            <button key={choice.action} type="button" className="refine-chip" title={choice.tooltip} onClick={() => onRefine(choice.action)}>
              {choice.text}
            </button>
          ))}
        </>
      )}
      <button type="button" className="msg-action-copy-btn" title="Copy response markdown" onClick={() => onCopy(message)}>
        {copied ? <CheckIcon /> : <CopyIcon />}
      </button>
    </div>
  );
}

function MessageRowView(props: MessageRowProps) {
  const { message, allArtifacts, statusLabel, showToolbar } = props;
  const isUser = message.role === 'user';
  const meta = message.metadata;
  const streaming = meta?.is_streaming === true;
  const content = typeof message.content === 'string' ? message.content : '';
  const responseSpec = meta?.response_spec;

  // A table in the answer's text scrolls sideways when wide (the style
  // sheet), so the keyboard must be able to reach it. The finished text is
  // drawn before this runs.
  const markdownRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (streaming) return;
    for (const table of markdownRef.current?.querySelectorAll('table') ?? []) table.tabIndex = 0;
  }, [content, streaming]);

  let body;
  if (isUser) {
    const attachments = messageAttachments(message) as AttachmentItem[];
    const hasList = Array.isArray(message.attachments) || Array.isArray(meta?.attachments);
    body = (
      <>
        <div className="user-message-text" dir="auto">
          {content}
        </div>
        {hasList && (
          <div className="msg-attachments-chips">
            {attachments.map((item, i) => (
              <AttachmentChip key={i} item={item} />
            ))}
          </div>
        )}
      </>
    );
  } else {
    const deliverables = messageDeliverables(message, allArtifacts);
    body = (
      <>
        {content !== '' ? (
          <div className="agent-markdown-wrap" dir="auto" ref={markdownRef}>
            <MarkdownRenderer content={content} />
            {streaming && <span className="streaming-cursor">▋</span>}
          </div>
        ) : (
          streaming && (
            <div className="streaming-thinking-row">
              <span className="streaming-spinner" />
              <span>{statusLabel || STREAMING_STATUS}</span>
            </div>
          )
        )}
        {Array.isArray(responseSpec?.tables) && responseSpec.tables.length > 0 && <StructuredTablesBlock tables={responseSpec.tables} />}
        {showsCalculation(responseSpec) && <DiscrepancyCard calculations={responseSpec?.calculations} isVerified={message.is_verified === true} />}
        {Array.isArray(responseSpec?.citations) && responseSpec.citations.length > 0 && (
          <EvidenceBlock citations={responseSpec.citations} onInspect={props.onInspectEvidence} isVerified={message.is_verified === true} />
        )}
        {!streaming && content !== '' && showToolbar && (
          <RefineToolbar message={message} copied={props.copied} canRefine={props.canRefine} onCopy={props.onCopy} onRefine={props.onRefine} />
        )}
        {deliverables.length > 0 && (
          <div className="msg-artifacts-container">
            {deliverables.map((artifact) => (
              <ArtifactResultCard key={artifact.artifact_id} artifact={artifact} onOpen={props.onOpenArtifact} />
            ))}
          </div>
        )}
      </>
    );
  }

  return (
    <div className={`message-row ${isUser ? 'user-row' : 'agent-row'}`}>
      <div className="message-container">
        <div className="message-meta-header">
          {!isUser && <BrandBadge size={16} className="agent-avatar-icon" />}
          <span className="meta-author-name">{isUser ? 'You' : 'Kavri'}</span>
          {!isUser && <span className="meta-model-badge">{messageModelBadge(message)}</span>}
          <span className="meta-time">{timeLabel(message.timestamp)}</span>
          {!isUser && message.is_verified === true && (
            <span className="meta-verified-badge" title="Cryptographically verified calculations">
              <CircleCheckIcon />
              Verified Math
            </span>
          )}
        </div>
        {body}
      </div>
    </div>
  );
}

/** Rows redraw only when their own message (or what it shows) changes. */
export const MessageRow = memo(MessageRowView);
