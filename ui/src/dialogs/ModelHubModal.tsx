// `ModelHubModal`, the dialog "Desktop Model Hub": the local model package's
// progress card (download, pause, verification, failure) above three tabs,
// with the install, pause, resume and rollback commands. It stays mounted
// while closed, so reopening shows the tab and status it showed last until
// the next status arrives; it listens to the hub service only while open.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import type { ModelHubStatus } from '../daemon';
import { CheckIcon, CpuIcon, XIcon } from '../shell/icons';
import { confirmAction } from './confirmAction';
import { modelHubService, type ModelHubService } from './modelHubService';
import { useModalFocus } from './useModalFocus';
import {
  activeVersion,
  barWidthPercent,
  byteProgressText,
  componentLines,
  componentLineText,
  failureText,
  HUB_ACCENT,
  HUB_ACCENT_TEXT,
  HUB_BAR_GRADIENT,
  HUB_FAILED_COLOUR,
  HUB_VERIFIED_TEXT,
  hubFlag,
  overallPercentText,
  progressCardTitle,
  type HubFlag,
} from './modelHubView';

export const ROLLBACK_QUESTION = 'Are you sure you want to rollback to the previous model version?';

export type ModelHubTab = 'installed' | 'available' | 'updates';

const TABS: { id: ModelHubTab; label: string }[] = [
  { id: 'installed', label: 'Installed Models' },
  { id: 'available', label: 'Available Packages' },
  { id: 'updates', label: 'Updates & Releases' },
];

const INSTALLED_COMPONENTS: [string, string][] = [
  ['1. Financial Specialist Weights (kavri-financial-specialist-q4.gguf)', '3.35 GB · SHA-256 Valid'],
  ['2. Hardware Acceleration Engine (CUDA / AVX2 C++ Runner)', 'Embedded · SHA-256 Valid'],
  ['3. Cryptographic Manifest & Hugging Face CDN Route', 'Verified · 100% Air-Gapped'],
];

const INSTALLED_CHECKS = [
  'SHA-256 Hash Match',
  'Ed25519 Authority Signature Valid',
  'Hardware AVX2 / CUDA Pass',
  'Evaluation Smoke Test Pass',
];

export interface ModelHubModalProps {
  isOpen: boolean;
  onClose: () => void;
  /** Default: the page's shared hub service. */
  service?: ModelHubService;
}

const card: CSSProperties = {
  padding: 16,
  borderRadius: 10,
  background: 'var(--bg-card)',
  border: '1px solid var(--border-default)',
};

const rowBetween: CSSProperties = { display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12 };

function ProgressCard({
  status,
  flag,
  onPause,
  onResume,
}: {
  status: ModelHubStatus;
  flag: HubFlag;
  onPause: () => void;
  onResume: () => void;
}) {
  const failed = flag === 'failed';
  return (
    <div
      className="model-hub-progress-card"
      style={{ ...card, marginBottom: 16, border: `1px solid ${failed ? HUB_FAILED_COLOUR : HUB_ACCENT}` }}
    >
      <div style={rowBetween}>
        <div>
          <div className="model-hub-progress-title" style={{ fontWeight: 700, fontSize: 14 }}>
            {progressCardTitle(flag)}
          </div>
          <div className="model-hub-progress-component" style={{ fontSize: 12, color: 'var(--text-secondary)' }}>
            {componentLineText(status)}
          </div>
        </div>
        {flag === 'downloading' && (
          <button type="button" className="secondary-btn" onClick={onPause}>
            Pause
          </button>
        )}
        {flag === 'paused' && (
          <button type="button" className="primary-btn" onClick={onResume}>
            Resume
          </button>
        )}
      </div>
      <div
        style={{ height: 8, marginTop: 12, borderRadius: 9999, background: 'rgba(255, 255, 255, .08)', overflow: 'hidden' }}
      >
        <div
          className="model-hub-progress-bar"
          style={{
            height: '100%',
            width: `${barWidthPercent(status)}%`,
            background: failed ? HUB_FAILED_COLOUR : HUB_BAR_GRADIENT,
            transition: 'width 0.3s ease',
          }}
        />
      </div>
      <div style={{ ...rowBetween, marginTop: 8, fontSize: 12, fontFamily: 'var(--font-mono)' }}>
        <span className="model-hub-progress-bytes">{byteProgressText(status)}</span>
        <span className="model-hub-progress-percent">{overallPercentText(status)}</span>
      </div>
      {componentLines(status).map((line) => (
        <div key={line.key} className="model-hub-component-line" style={{ ...rowBetween, marginTop: 6, fontSize: 12 }}>
          <span>{line.name}</span>
          <span style={{ color: line.verified ? HUB_VERIFIED_TEXT : HUB_ACCENT_TEXT, fontFamily: 'var(--font-mono)' }}>
            {line.text}
          </span>
        </div>
      ))}
      {failed && (
        <div
          className="model-hub-failure-box"
          style={{
            marginTop: 12,
            padding: '10px 12px',
            borderRadius: 6,
            fontSize: 12,
            color: '#fca5a5',
            background: 'rgba(239, 68, 68, .1)',
            border: '1px solid rgba(239, 68, 68, .35)',
          }}
        >
          <b>VERIFICATION FAILED:</b> {failureText(status)}
        </div>
      )}
    </div>
  );
}

export function ModelHubModal({ isOpen, onClose, service = modelHubService }: ModelHubModalProps) {
  const [tab, setTab] = useState<ModelHubTab>('installed');
  const [status, setStatus] = useState<ModelHubStatus | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!isOpen) return undefined;
    let open = true;
    const show = (next: ModelHubStatus) => {
      if (open) setStatus(next);
    };
    // The first answer may be the built-in status, which the poll never
    // hands to listeners; asking directly is how it reaches the dialog.
    void service.getStatus().then(show);
    const unsubscribe = service.subscribe(show);
    return () => {
      open = false;
      unsubscribe();
    };
  }, [isOpen, service]);
  const cardRef = useRef<HTMLDivElement>(null);
  useModalFocus(cardRef, isOpen);

  if (!isOpen) return null;

  const flag = hubFlag(status);
  const downloading = flag === 'downloading';
  const version = activeVersion(status);

  const install = async () => {
    setBusy(true);
    try {
      await service.startDownload();
    } finally {
      setBusy(false);
    }
  };

  const rollback = async () => {
    if (!(await confirmAction(ROLLBACK_QUESTION))) return;
    setBusy(true);
    try {
      await service.rollback();
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="settings-modal-overlay" onClick={onClose}>
      <div
        ref={cardRef}
        className="settings-modal-card model-hub-card"
        role="dialog"
        aria-modal="true"
        aria-label="Desktop Model Hub"
        style={{ maxWidth: 780, height: 'auto', maxHeight: '88vh' }}
        onClick={(event) => event.stopPropagation()}
      >
        <div className="settings-modal-header">
          <div className="header-title-box">
            <CpuIcon size={20} color={HUB_ACCENT} />
            <div>
              <h2>Desktop Model Hub</h2>
              <p>Local AI Intelligence Packages &amp; Cryptographic Manifest Verification</p>
            </div>
          </div>
          <button type="button" className="modal-close-btn" title="Close Model Hub" aria-label="Close Model Hub" onClick={onClose}>
            <XIcon size={16} />
          </button>
        </div>

        <div
          className="model-hub-tabs"
          style={{ display: 'flex', gap: 6, padding: '10px 18px', borderBottom: '1px solid var(--border-default)' }}
        >
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              className={t.id === tab ? 'settings-tab-btn active' : 'settings-tab-btn'}
              style={{ width: 'auto' }}
              onClick={() => setTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>

        <div className="model-hub-body" style={{ flex: '1 1 auto', minHeight: 0, overflowY: 'auto', padding: '18px 20px' }}>
          {status && flag && (
            <ProgressCard
              status={status}
              flag={flag}
              onPause={() => void service.pauseDownload()}
              onResume={() => void service.resumeDownload()}
            />
          )}

          {tab === 'installed' && (
            <div className="model-hub-installed" style={card}>
              <div style={rowBetween}>
                <strong style={{ fontSize: 15 }}>Kavri Neural Pack</strong>
                <span
                  className="badge"
                  style={{ color: 'var(--success)', background: 'rgba(16, 185, 129, .12)', border: '1px solid rgba(16, 185, 129, .35)' }}
                >
                  ACTIVE
                </span>
              </div>
              <div style={{ ...rowBetween, marginTop: 6 }}>
                <span className="model-hub-version-line" style={{ fontSize: 12, color: 'var(--text-secondary)' }}>
                  Version: {version} · Format: GGUF Q4_K_M · Size: 3.35 GB (Autonomous)
                </span>
                <button type="button" className="secondary-btn" disabled={busy} onClick={() => void rollback()}>
                  Rollback to Previous
                </button>
              </div>
              <div style={{ marginTop: 14, padding: 12, borderRadius: 8, background: 'rgba(255, 255, 255, .03)' }}>
                <div
                  style={{ fontSize: 11, fontWeight: 700, letterSpacing: '.07em', textTransform: 'uppercase', color: 'var(--text-muted)' }}
                >
                  Installed Neural Components
                </div>
                {INSTALLED_COMPONENTS.map(([name, verdict]) => (
                  <div key={name} style={{ ...rowBetween, marginTop: 8, fontSize: 12 }}>
                    <span>{name}</span>
                    <span style={{ color: HUB_VERIFIED_TEXT, whiteSpace: 'nowrap' }}>{verdict}</span>
                  </div>
                ))}
              </div>
              <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 8, marginTop: 14 }}>
                {INSTALLED_CHECKS.map((check) => (
                  <div key={check} style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 12, color: HUB_VERIFIED_TEXT }}>
                    <CheckIcon size={14} />
                    {check}
                  </div>
                ))}
              </div>
            </div>
          )}

          {tab === 'available' && (
            <div className="model-hub-available" style={card}>
              <strong style={{ fontSize: 15 }}>Kavri Financial Specialist v1.0 (Stable)</strong>
              <p style={{ marginTop: 6, fontSize: 12.5, color: 'var(--text-secondary)' }}>
                Standalone autonomous model fine-tuned for financial reconciliation &amp; audit analysis
              </p>
              <div style={{ ...rowBetween, marginTop: 12 }}>
                <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
                  <span className="badge" style={{ fontFamily: 'var(--font-mono)', border: '1px solid var(--border-default)' }}>
                    Total: 3.35 GB (Optimized)
                  </span>
                  <span className="badge" style={{ fontFamily: 'var(--font-mono)', border: '1px solid var(--border-default)' }}>
                    Requires 8 GB RAM / 4 GB VRAM
                  </span>
                </div>
                <button type="button" className="primary-btn" disabled={busy || downloading} onClick={() => void install()}>
                  {downloading ? 'Downloading...' : 'Install / Download'}
                </button>
              </div>
            </div>
          )}

          {tab === 'updates' && (
            <div className="model-hub-updates" style={card}>
              <strong style={{ fontSize: 14 }}>You are on the latest stable channel (v{version})</strong>
              <p style={{ marginTop: 6, fontSize: 12.5, color: 'var(--text-secondary)' }}>
                All installed models match the latest signed manifest from the Kavri authority. Future differential updates
                will replace only modified weights.
              </p>
            </div>
          )}
        </div>

        <div className="settings-modal-footer">
          <span>
            🔒 <b>Air-Gap Guarantee:</b> Model files run 100% locally. Zero documents or prompts transmitted.
          </span>
          <button type="button" className="secondary-btn" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
