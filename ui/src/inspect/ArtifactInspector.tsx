// The right panel: one deliverable, previewed by its kind (image, PDF, slide
// deck, word document, text), or one citation as grounded evidence. The root
// decides what is shown; the inspector keeps only the view state of the
// current selection and drops any reply that arrives for an earlier one.
import { useEffect, useState, type ReactNode } from 'react';
import { daemonApiClient, isSampleArtifact, OFFLINE_SAMPLE_LABEL, artifactContentHash, artifactSizeBytes, bytesToKb, type Artifact, type Citation, type DaemonApiClient, type Slide } from '../daemon';
import { isHost } from '../host/core';
import { deliverableWording, isValidDeliverable, loadHostBridge, MarkdownRenderer } from '../chat';
import {
  ActivityIcon,
  CircleCheckIcon,
  DownloadIcon,
  ExternalLinkIcon,
  FileCheckIcon,
  FileCodeIcon,
  FileSpreadsheetIcon,
  FileTextIcon,
  Maximize2Icon,
  Minimize2Icon,
  XIcon,
} from '../shell/icons';
import {
  applicationName,
  artifactKinds,
  bodyViewer,
  headerIconKind,
  readableArtifactText,
  selectionLoad,
  viewToggle,
  type ArtifactKinds,
  type SelectionLoad,
  type ViewMode,
} from './artifactKinds';
import { BUILTIN_DECK } from './builtinDeck';
import { EvidenceInspector } from './EvidenceInspector';
import { SlideStudio } from './SlideStudio';

/** The daemon calls the inspector makes; the page's client unless a test gives its own. */
export type InspectorClient = Pick<DaemonApiClient, 'getArtifactContentUrl' | 'fetchArtifactText' | 'getArtifactSlides'>;

export interface ArtifactInspectorProps {
  artifact: Artifact | null;
  evidence: Citation | null;
  onClose?: () => void;
  isMaximized?: boolean;
  onToggleMaximize?: () => void;
  client?: InspectorClient;
}

/** The view state of one selection; a new selection starts a new one. */
interface Selection {
  /** What makes a selection new: the artifact's id, MIME type, type and kinds ("" while none is shown). */
  key: string;
  /** Counts selections, so a reply is applied only to the one that asked for it. */
  seq: number;
  artifactId: string;
  load: SelectionLoad;
  viewMode: ViewMode;
  loading: boolean;
  text: string;
  /** Why the text could not be read, or empty. */
  error: string;
  deck: readonly Slide[];
  slideIndex: number;
}

const EMPTY_SELECTION: Selection = {
  key: '',
  seq: 0,
  artifactId: '',
  load: 'none',
  viewMode: 'formatted',
  loading: false,
  text: '',
  error: '',
  deck: BUILTIN_DECK,
  slideIndex: 0,
};

function selectionKey(artifact: Artifact, kinds: ArtifactKinds): string {
  const k = kinds;
  return JSON.stringify([artifact.artifact_id, artifact.mime_type, artifact.artifact_type, k.presentation, k.word, k.pdf, k.csv, k.image]);
}

function startSelection(previous: Selection, key: string, artifact: Artifact, kinds: ArtifactKinds): Selection {
  const load = selectionLoad(kinds);
  return {
    key,
    seq: previous.seq + 1,
    artifactId: artifact.artifact_id,
    load,
    // Image, PDF and word-document viewers ignore the mode, so it stays as it was.
    viewMode: load === 'slides' ? 'slides' : load === 'text' ? 'formatted' : previous.viewMode,
    loading: load === 'text',
    text: '',
    error: '',
    deck: BUILTIN_DECK,
    slideIndex: 0,
  };
}

function HeaderIcon({ kinds }: { kinds: ArtifactKinds }) {
  switch (headerIconKind(kinds)) {
    case 'csv':
      return <FileSpreadsheetIcon size={16} />;
    case 'presentation':
      return <ActivityIcon size={16} color="#ea580c" />;
    case 'pdf':
      return <FileCheckIcon size={16} color="#dc2626" />;
    case 'word':
      return <FileCheckIcon size={16} color="#2563eb" />;
    default:
      return <FileTextIcon size={16} />;
  }
}

function Banner({ status, hash, verified }: { status: string; hash: string; verified: boolean }) {
  return (
    <div className="doc-executive-banner">
      <span className="doc-banner-status">
        {verified && <CircleCheckIcon color="var(--success)" />}
        {status}
      </span>
      <span className="doc-banner-hash">
        SHA-256: <code>{hash}</code>
      </span>
    </div>
  );
}

function PlaceholderCard({ filename, onOpen, onSave }: { filename: string; onOpen: () => void; onSave: () => void }) {
  return (
    <div className="doc-summary-placeholder">
      <h3>{filename}</h3>
      <p>
        This formal artifact is compiled and stored on your local workstation. You can view the full layout, headers, and
        formulas by launching your default desktop application.
      </p>
      <div className="doc-summary-actions">
        <button type="button" className="primary-btn" onClick={onOpen}>
          Open in Default App
        </button>
        <button type="button" className="secondary-btn" onClick={onSave}>
          Download File
        </button>
      </div>
    </div>
  );
}

export function ArtifactInspector({
  artifact,
  evidence,
  onClose,
  isMaximized = false,
  onToggleMaximize,
  client = daemonApiClient,
}: ArtifactInspectorProps) {
  const kinds = artifact ? artifactKinds(artifact) : null;
  const key = artifact && kinds ? selectionKey(artifact, kinds) : '';
  let [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  // A new selection takes effect in this very render, so its first paint
  // never shows the previous artifact's text, deck or spinner state.
  if (selection.key !== key) {
    selection = artifact && kinds ? startSelection(selection, key, artifact, kinds) : { ...selection, key: '' };
    setSelection(selection);
  }

  useEffect(() => {
    const { seq, artifactId, load, key: shown } = selection;
    if (shown === '') return;
    const apply = (update: (s: Selection) => Selection) => setSelection((s) => (s.seq === seq ? update(s) : s));
    if (load === 'slides') {
      client.getArtifactSlides(artifactId).then(
        (reply) => {
          const slides = reply?.slides;
          if (!Array.isArray(slides) || slides.length === 0) return;
          // A shorter deck than the slide already reached brings the index back within it.
          apply((s) => ({ ...s, deck: slides, slideIndex: Math.min(s.slideIndex, slides.length - 1) }));
        },
        (error: unknown) => console.warn('Failed to load dynamic slides from daemon, using fallback:', error),
      );
    } else if (load === 'text') {
      client.fetchArtifactText(artifactId).then(
        (reply) => apply((s) => ({ ...s, text: readableArtifactText(typeof reply === 'string' ? reply : ''), loading: false })),
        (error: unknown) => {
          console.warn('Failed to load deliverable text:', error);
          const message = error instanceof Error ? error.message : String(error);
          apply((s) => ({ ...s, loading: false, error: message || 'the local AI daemon did not send it' }));
        },
      );
    }
    // Only a new selection loads; a refreshed record of the same one does not.
  }, [selection.seq]);

  const containerClassName = isMaximized ? 'artifact-inspector-container theater-mode' : 'artifact-inspector-container';

  if (!artifact || !kinds) {
    if (!evidence) return null;
    return (
      <EvidenceInspector
        evidence={evidence}
        containerClassName={containerClassName}
        onClose={onClose}
        isMaximized={isMaximized}
        onToggleMaximize={onToggleMaximize}
      />
    );
  }

  const contentUrl = client.getArtifactContentUrl(artifact.artifact_id);
  const filePath = artifact.file_path || undefined;

  const save = async () => {
    try {
      const bridge = await loadHostBridge();
      await bridge.downloadArtifactFile(contentUrl, artifact.filename, filePath);
    } catch (error) {
      console.error('Save failed:', error);
    }
  };

  const open = async () => {
    try {
      const bridge = await loadHostBridge();
      if (await bridge.openFileInDefaultApp(artifact.file_path ?? '', artifact.artifact_id)) return;
      // Opened nowhere: the user still gets the file, saved instead.
      await bridge.downloadArtifactFile(contentUrl, artifact.filename, filePath);
    } catch {
      await save();
    }
  };
  const runOpen = () => void open();
  const runSave = () => void save();

  const setViewMode = (viewMode: ViewMode) => setSelection((s) => ({ ...s, viewMode }));
  const appName = applicationName(kinds);
  const sizeBytes = artifactSizeBytes(artifact);
  const wording = deliverableWording(artifact);
  const valid = isValidDeliverable(artifact);
  const fullHash = artifactContentHash(artifact) || wording.noHash;
  const toggle = viewToggle(kinds);
  const viewer = bodyViewer(kinds, selection);
  // Inside the host the page's policy admits images and frames from the page
  // itself only, so the daemon's bytes cannot be shown there: offer opening
  // and saving instead of a broken frame.
  const daemonBytesBlocked = isHost();
  // The built-in sample never passes for a verified deliverable.
  const sample = isSampleArtifact(artifact);
  const loadError =
    selection.error !== '' ? (
      <p className="inspector-load-error" role="alert" style={{ color: 'var(--error)', margin: '12px 0' }}>
        Could not load this deliverable&apos;s text: {selection.error}
      </p>
    ) : null;

  let body;
  switch (viewer) {
    case 'loading':
      body = (
        <div className="inspector-loading-state">
          <span className="streaming-spinner" />
          {wording.loading}
        </div>
      );
      break;
    case 'image':
      body = daemonBytesBlocked ? (
        <div className="inspector-formatted-doc">
          <PlaceholderCard filename={artifact.filename} onOpen={runOpen} onSave={runSave} />
        </div>
      ) : (
        <div className="inspector-image-view">
          <img className="inspector-preview-image" src={contentUrl} alt={artifact.filename} />
        </div>
      );
      break;
    case 'pdf':
      body = daemonBytesBlocked ? (
        <div className="inspector-formatted-doc">
          <Banner status={wording.bannerPdf} hash={fullHash} verified={valid} />
          <PlaceholderCard filename={artifact.filename} onOpen={runOpen} onSave={runSave} />
        </div>
      ) : (
        <div className="inspector-pdf-container">
          <Banner status={wording.bannerPdf} hash={fullHash} verified={valid} />
          <iframe className="inspector-pdf-iframe" src={`${contentUrl}?inline=1`} title={artifact.filename} />
        </div>
      );
      break;
    case 'slides':
      body = (
        <SlideStudio
          artifact={artifact}
          deck={selection.deck}
          slideIndex={selection.slideIndex}
          onNext={() => setSelection((s) => ({ ...s, slideIndex: Math.min(s.deck.length - 1, s.slideIndex + 1) }))}
          onPrevious={() => setSelection((s) => ({ ...s, slideIndex: Math.max(0, s.slideIndex - 1) }))}
          onSelectSlide={(slideIndex) => setSelection((s) => ({ ...s, slideIndex }))}
          onOpen={runOpen}
          onSave={runSave}
        />
      );
      break;
    case 'word':
      body = (
        <div className="inspector-formatted-doc">
          <Banner status={wording.bannerWord} hash={fullHash} verified={valid} />
          <div className="doc-summary-placeholder">
            <div
              style={{
                width: 56,
                height: 56,
                borderRadius: 12,
                background: 'rgba(37, 99, 235, 0.12)',
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
              }}
            >
              <FileCheckIcon size={28} color="#2563eb" />
            </div>
            <h3>{artifact.filename}</h3>
            <p>
              Authoritative Microsoft Word document compiled deterministically on your local workstation with verified
              tables, calculations, and cryptographic provenance.
            </p>
            <div className="doc-summary-actions">
              <button type="button" className="primary-btn" onClick={runOpen}>
                <ExternalLinkIcon />
                Open in Microsoft Word
              </button>
              <button type="button" className="secondary-btn" onClick={runSave}>
                <DownloadIcon size={13} />
                Download .docx
              </button>
            </div>
          </div>
        </div>
      );
      break;
    case 'raw':
      body = (
        <>
          {loadError}
          <pre className="inspector-raw-pre">
            <code>{selection.text}</code>
          </pre>
        </>
      );
      break;
    default:
      body = (
        <div className="inspector-formatted-doc">
          <Banner
            status={sample ? OFFLINE_SAMPLE_LABEL : wording.bannerDocument}
            hash={artifact.content_hash || (sample ? OFFLINE_SAMPLE_LABEL : wording.noHash)}
            verified={valid && !sample}
          />
          {loadError}
          {selection.text !== '' ? (
            <MarkdownRenderer content={selection.text} />
          ) : (
            <PlaceholderCard filename={artifact.filename} onOpen={runOpen} onSave={runSave} />
          )}
        </div>
      );
  }

  const tab = (mode: ViewMode, label: ReactNode) => (
    <button type="button" className={selection.viewMode === mode ? 'toggle-tab active' : 'toggle-tab'} onClick={() => setViewMode(mode)}>
      {label}
    </button>
  );

  return (
    <div className={containerClassName}>
      <div className="artifact-inspector-header">
        <div className="inspector-icon-pill">
          <HeaderIcon kinds={kinds} />
        </div>
        <div className="inspector-header-text">
          <h2 className="inspector-title">{artifact.filename}</h2>
          <div className="inspector-submeta">
            <span className="badge-type">{artifact.artifact_type}</span>
            {sizeBytes !== 0 && <span className="meta-size">{bytesToKb(sizeBytes)} KB</span>}
            {artifact.content_hash && (
              <span className="meta-hash" title={`SHA-256: ${artifact.content_hash}`}>
                {artifact.content_hash.slice(0, 8)}...
              </span>
            )}
          </div>
        </div>
        <div className="inspector-controls">
          {toggle === 'slides-outline' && (
            <div className="inspector-view-toggle">
              {tab('slides', 'Slides')}
              {tab('formatted', 'Outline')}
            </div>
          )}
          {toggle === 'formatted-raw' && (
            <div className="inspector-view-toggle">
              {tab('formatted', 'Formatted')}
              {tab(
                'raw',
                <>
                  <FileCodeIcon size={13} />
                  Raw
                </>,
              )}
            </div>
          )}
          {(artifact.file_path || artifact.artifact_id) && (
            <button type="button" className="inspector-action-btn primary" title={`Launch file directly in ${appName}`} onClick={runOpen}>
              <ExternalLinkIcon />
              Open in {appName}
            </button>
          )}
          <button type="button" className="inspector-action-btn" title="Download file to disk" onClick={runSave}>
            <DownloadIcon size={13} />
            Download
          </button>
          {onToggleMaximize && (
            <button
              type="button"
              className={isMaximized ? 'inspector-action-btn active' : 'inspector-action-btn'}
              title={isMaximized ? 'Restore Split View' : 'Expand to Fullscreen Theater'}
              onClick={onToggleMaximize}
            >
              {isMaximized ? (
                <>
                  <Minimize2Icon size={13} />
                  Restore
                </>
              ) : (
                <>
                  <Maximize2Icon size={13} />
                  Theater
                </>
              )}
            </button>
          )}
          {onClose && (
            <button type="button" className="inspector-close-btn" title="Close artifact inspector" onClick={onClose}>
              <XIcon />
            </button>
          )}
        </div>
      </div>
      {/* A scroll region the keyboard can reach and scroll. */}
      <div className="artifact-inspector-body" tabIndex={0} role="region" aria-label="Inspector content">
        {body}
      </div>
    </div>
  );
}
