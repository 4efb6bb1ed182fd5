// The evidence under an answer: a collapsed count that opens into one card per
// citation; a click on a card shows it in the evidence inspector.
import { useState, type KeyboardEvent } from 'react';
import type { Citation } from './records';
import { describeCitation, type EvidenceItem } from './evidence';
import { citationCountText } from './verifiedWording';
import { FileCheckIcon } from '../shell/icons';

export interface EvidenceBlockProps {
  citations: Citation[] | null | undefined;
  onInspect?: (item: EvidenceItem) => void;
  /** Whether the answer these citations ground is verified. */
  isVerified?: boolean;
}

export function EvidenceBlock({ citations, onInspect, isVerified = false }: EvidenceBlockProps) {
  const [expanded, setExpanded] = useState(false);
  if (!Array.isArray(citations) || citations.length === 0) return null;

  return (
    <div className="msg-evidence-block">
      <button type="button" className="evidence-toggle-btn" onClick={() => setExpanded((e) => !e)}>
        <span className="evidence-toggle-left">
          <FileCheckIcon color={isVerified ? 'var(--success)' : 'var(--text-secondary)'} />
          <span>{citationCountText(citations.length, isVerified)}</span>
        </span>
        <span className="evidence-toggle-right">{expanded ? 'Hide Evidence ▴' : 'Inspect Evidence Sources ▾'}</span>
      </button>
      {expanded && (
        <div className="evidence-sources-list">
          {citations.map((citation, index) => {
            const shown = describeCitation(citation, index);
            const inspect = onInspect ? () => onInspect(shown.item) : undefined;
            const onKeyDown = inspect
              ? (e: KeyboardEvent) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    inspect();
                  }
                }
              : undefined;
            return (
              <div
                key={index}
                className="evidence-item-card"
                style={inspect ? { cursor: 'pointer' } : undefined}
                title={inspect ? 'Click to inspect in side-by-side proof studio' : undefined}
                role={inspect ? 'button' : undefined}
                tabIndex={inspect ? 0 : undefined}
                onClick={inspect}
                onKeyDown={onKeyDown}
              >
                <div className="evidence-item-header">
                  <span className="evidence-label-badge">{shown.label}</span>
                  <span className="evidence-source-doc">
                    {shown.source} {shown.pageText !== '' ? `· ${shown.pageText}` : ''}
                  </span>
                  {inspect && <span className="evidence-inspect-trigger">Side Proof →</span>}
                </div>
                {shown.excerpt !== '' && <div className="evidence-item-excerpt">"{shown.excerpt}"</div>}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
