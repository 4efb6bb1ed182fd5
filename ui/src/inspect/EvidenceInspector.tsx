// The inspector's evidence mode: one citation shown as grounded evidence with
// its source, page, quoted excerpt, id and local path. From here the user
// opens the source file through the host or copies a formal citation.
import type { Citation } from '../daemon';
import { invoke } from '../host/core';
import { copyText } from '../chat/clipboard';
import { useTimedMark } from '../chat/useTimedMark';
import { CheckIcon, CircleCheckIcon, CopyIcon, ExternalLinkIcon, FileCheckIcon, Maximize2Icon, Minimize2Icon, XIcon } from '../shell/icons';
import { evidenceView, formalCitation } from './evidenceCitation';

export interface EvidenceInspectorProps {
  evidence: Citation;
  containerClassName: string;
  onClose?: () => void;
  isMaximized: boolean;
  onToggleMaximize?: () => void;
}

async function openSource(filePath: string): Promise<void> {
  try {
    await invoke('open_file_in_default_app', { filePath });
  } catch (error) {
    // No fallback through the daemon and no save: the source is the user's own file.
    console.error('Failed to open evidence doc in native app:', error);
  }
}

export function EvidenceInspector({ evidence, containerClassName, onClose, isMaximized, onToggleMaximize }: EvidenceInspectorProps) {
  const [copied, markCopied] = useTimedMark<true>();
  const view = evidenceView(evidence);

  const copyCitation = async () => {
    // "Copied" is a promise that the citation is on the clipboard, so it
    // shows only once the clipboard has taken the text.
    if (await copyText(formalCitation(view))) markCopied(true);
  };

  return (
    <div className={containerClassName}>
      <div className="artifact-inspector-header">
        <div
          className="inspector-icon-pill"
          style={{ background: 'rgba(16, 185, 129, 0.15)', border: '1px solid rgba(16, 185, 129, 0.3)' }}
        >
          <FileCheckIcon size={16} color="#10b981" />
        </div>
        <div className="inspector-header-text">
          <div className="inspector-filename-row">
            <span className="inspector-filename">{view.label}</span>
            <span className="badge-verified">GROUNDED EVIDENCE</span>
          </div>
          <div className="inspector-meta-row">
            <span className="inspector-size-label">{view.source_document}</span>
            {view.page !== undefined && <span className="inspector-size-label">· Page {view.page}</span>}
          </div>
        </div>
        <div className="inspector-controls">
          {view.file_path && (
            <button
              type="button"
              className="inspector-action-btn primary"
              title="Open source file on this computer"
              onClick={() => void openSource(view.file_path!)}
            >
              <ExternalLinkIcon />
              Open Source
            </button>
          )}
          <button type="button" className="inspector-action-btn" title="Copy formal evidence citation" onClick={() => void copyCitation()}>
            {copied ? (
              <>
                <CheckIcon color="var(--success)" />
                Copied
              </>
            ) : (
              <>
                <CopyIcon />
                Copy Citation
              </>
            )}
          </button>
          {onToggleMaximize && (
            <button
              type="button"
              className="inspector-action-btn"
              title={isMaximized ? 'Restore Split View' : 'Maximize Theater Mode'}
              onClick={onToggleMaximize}
            >
              {isMaximized ? <Minimize2Icon size={14} /> : <Maximize2Icon size={14} />}
            </button>
          )}
          {onClose && (
            <button type="button" className="inspector-close-btn" title="Close evidence inspector" onClick={onClose}>
              <XIcon />
            </button>
          )}
        </div>
      </div>
      <div className="artifact-inspector-body">
        <div className="evidence-proof-card">
          <div className="evidence-proof-meta-banner">
            <div className="proof-banner-left">
              <CircleCheckIcon color="var(--success)" />
              <span className="proof-banner-title">Deterministic Grounding Match</span>
            </div>
            {view.citation_id && <span className="proof-banner-id">{view.citation_id}</span>}
          </div>
          <div className="evidence-quote-section">
            <div className="evidence-quote-label">VERIFIED EXCERPT FROM SOURCE DOCUMENT:</div>
            <blockquote className="evidence-quote-text">{`\u201C${view.excerpt}\u201D`}</blockquote>
          </div>
          <div className="evidence-audit-grid">
            <div className="audit-field">
              <span className="audit-field-label">Source File:</span>
              <span className="audit-field-value">{view.source_document}</span>
            </div>
            {view.page !== undefined && (
              <div className="audit-field">
                <span className="audit-field-label">Page / Section:</span>
                <span className="audit-field-value">Page {view.page}</span>
              </div>
            )}
            {view.file_path && (
              <div className="audit-field full-width">
                <span className="audit-field-label">Physical Local Path:</span>
                <span className="audit-field-value">
                  <code className="audit-path-code">{view.file_path}</code>
                </span>
              </div>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
