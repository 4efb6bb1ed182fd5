// The body of the inspector for a presentation in "slides" mode: a deck of
// 16:9 slide cards with a navigation bar, keyboard navigation and a strip of
// thumbnails. The inspector owns the deck and the index; the studio draws
// them and reports navigation.
import type { Artifact, Slide } from '../daemon';
import { ChevronLeftIcon, ChevronRightIcon, CircleCheckIcon, DownloadIcon, ExternalLinkIcon } from '../shell/icons';
import { formatSlideAmount, formatVariance } from '../chat/money';
import { padSlideNumber, slideFooterHash, slideIndexPill } from './slideFormat';
import { useSlideKeys } from './useSlideKeys';

export interface SlideStudioProps {
  artifact: Artifact;
  deck: readonly Slide[];
  slideIndex: number;
  onNext: () => void;
  onPrevious: () => void;
  onSelectSlide: (index: number) => void;
  onOpen: () => void;
  onSave: () => void;
}

function SlideCard({ slide, deckSize, artifact }: { slide: Slide; deckSize: number; artifact: Artifact }) {
  const summary = slide.financial_summary;
  const table = slide.tables?.[0];
  const bullets = slide.bullets ?? [];
  return (
    <div className="slide-canvas-card">
      <div className="slide-card-top-accent" />
      <div className="slide-card-header">
        <CircleCheckIcon className="slide-shield-icon" size={13} color="#10b981" />
        <span className="slide-brand-eyebrow">KAVRI COGNITIVE EXECUTIVE BRIEFING</span>
        <span className="slide-brand-divider">·</span>
        <span className="slide-airgap-tag">AIR-GAPPED AUDIT</span>
        <span className="slide-index-pill">{slideIndexPill(slide.slide_number, deckSize)}</span>
      </div>
      <div className="slide-card-body">
        {slide.title && <h2 className="slide-card-title">{slide.title}</h2>}
        {slide.subtitle && <div className="slide-card-subtitle">{slide.subtitle}</div>}
        {summary && (
          <div className="slide-kpi-grid">
            <div className="kpi-stat-card">
              <div className="kpi-stat-label">EXPECTED TOTAL</div>
              <div className="kpi-stat-value success">{formatSlideAmount(summary.expected, summary.currency)}</div>
              <div className="kpi-stat-sub">Deterministic calculation</div>
            </div>
            <div className="kpi-stat-card">
              <div className="kpi-stat-label">STATED TOTAL</div>
              <div className="kpi-stat-value">{formatSlideAmount(summary.stated, summary.currency)}</div>
              <div className="kpi-stat-sub">AP invoice total</div>
            </div>
            <div className="kpi-stat-card delta">
              <div className="kpi-stat-label">VARIANCE / DELTA</div>
              <div className="kpi-stat-value warning">{formatVariance(summary.variance, summary.currency)}</div>
              <div className="kpi-stat-sub warning">⚠️ Discrepancy flagged</div>
            </div>
          </div>
        )}
        {table && table.length > 0 && (
          <div className="slide-table-wrapper">
            <table className="slide-exec-table">
              <thead>
                <tr>
                  {table[0].map((cell, i) => (
                    <th key={i}>{cell}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {table.slice(1).map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, c) => (
                      <td key={c}>{cell}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        {bullets.length > 0 && (
          <ul className="slide-bullet-list">
            {bullets.map((bullet, i) => (
              <li key={i} className="slide-bullet-item">
                <span className="slide-bullet-bullet">◆</span>
                <span className="slide-bullet-text">{bullet}</span>
              </li>
            ))}
          </ul>
        )}
        {slide.notes && (
          <div className="slide-speaker-notes-box">
            <span className="notes-heading">Speaker Notes:</span>
            <span className="notes-content">{slide.notes}</span>
          </div>
        )}
      </div>
      <div className="slide-card-footer">
        <span className="slide-footer-meta">
          Deterministic Engine: <code>python-pptx</code> · SHA-256: <code>{slideFooterHash(artifact)}...</code>
        </span>
        <span className="slide-footer-secure">
          <CircleCheckIcon size={12} color="#10b981" />
          Zero Cloud Telemetry Guaranteed
        </span>
      </div>
    </div>
  );
}

export function SlideStudio({ artifact, deck, slideIndex, onNext, onPrevious, onSelectSlide, onOpen, onSave }: SlideStudioProps) {
  useSlideKeys(onNext, onPrevious);
  const slide = deck[slideIndex] ?? deck[0];
  const last = deck.length - 1;
  return (
    <div className="slide-deck-studio">
      <div className="slide-deck-nav-bar">
        <div className="slide-nav-left">
          <span className="slide-counter-badge">
            Slide {slideIndex + 1} of {deck.length}
          </span>
          <span className="slide-widescreen-pill">16:9 Widescreen Presentation</span>
        </div>
        <div className="slide-nav-center">
          <button type="button" className="slide-nav-btn" title="Previous slide (← / PageUp)" disabled={slideIndex <= 0} onClick={onPrevious}>
            <ChevronLeftIcon size={14} />
            Prev
          </button>
          <button type="button" className="slide-nav-btn" title="Next slide (→ / PageDown)" disabled={slideIndex >= last} onClick={onNext}>
            Next
            <ChevronRightIcon size={14} />
          </button>
        </div>
        <div className="slide-nav-right">
          <button type="button" className="slide-quick-btn primary" title="Launch slide deck directly in desktop PowerPoint" onClick={onOpen}>
            <ExternalLinkIcon />
            Open in PowerPoint
          </button>
          <button type="button" className="slide-quick-btn" title="Save .pptx presentation file to disk" onClick={onSave}>
            <DownloadIcon size={13} />
            Download .pptx
          </button>
        </div>
      </div>
      <div className="slide-canvas-viewport">
        {slide && <SlideCard slide={slide} deckSize={deck.length} artifact={artifact} />}
      </div>
      <div className="slide-thumbnail-rail">
        <div className="thumbnail-track">
          {deck.map((s, i) => (
            <button
              type="button"
              // Keyed by slide number; the position keeps two slides that share a number apart.
              key={`${s.slide_number}:${i}`}
              className={i === slideIndex ? 'thumbnail-chip active' : 'thumbnail-chip'}
              onClick={() => onSelectSlide(i)}
            >
              <span className="thumb-num">{padSlideNumber(s.slide_number)}</span>
              <span className="thumb-title">{s.title}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
