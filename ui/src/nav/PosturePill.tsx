// The posture pill in the sidebar's footer and its popover: the channel in use
// and what leaves the machine. The sidebar owns the popover flag and the
// posture detail; the pill only draws them.
import type { CSSProperties } from 'react';
import { shortSubsystem, type PostureDetail } from './networkPosture';

export interface PosturePillProps {
  detail: PostureDetail;
  isBackendConnected: boolean;
  popoverOpen: boolean;
  onTogglePopover: () => void;
}

const popoverStyle: CSSProperties = {
  position: 'absolute',
  bottom: 'calc(100% + 8px)',
  left: 12,
  right: 12,
  zIndex: 100,
  background: '#0f172a',
  border: '1px solid rgba(255,255,255,0.12)',
  borderRadius: 8,
  padding: 12,
  boxShadow: '0 8px 24px rgba(0,0,0,0.5)',
  fontSize: 11,
  color: '#94a3b8',
  display: 'flex',
  flexDirection: 'column',
  gap: 6,
  cursor: 'default',
};
// The popover is dark in either theme; its labels keep 4.5:1 against it.
const lineLabel: CSSProperties = { color: '#94a3b8' };
const lineValue: CSSProperties = { color: '#e2e8f0' };

export function PosturePill({ detail, isBackendConnected, popoverOpen, onTogglePopover }: PosturePillProps) {
  return (
    <>
      <div
        className="footer-system-pill"
        style={{ cursor: 'pointer' }}
        title="Click to inspect Network Posture & Telemetry Isolation"
        role="button"
        tabIndex={0}
        aria-expanded={popoverOpen}
        onClick={onTogglePopover}
        onKeyDown={(event) => {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            onTogglePopover();
          }
        }}
      >
        <div className="sys-status-indicator">
          <span className={isBackendConnected ? 'sys-status-dot live' : 'sys-status-dot err'} />
          <span className="sys-status-label" style={{ fontWeight: 600 }}>
            {isBackendConnected ? detail.state : 'OFFLINE'}
          </span>
        </div>
        <div className="sys-subtext">{shortSubsystem(detail.subsystem)}</div>
      </div>
      {popoverOpen && (
        <div className="footer-posture-popover" role="dialog" aria-label="Network Posture" style={popoverStyle}>
          <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 8 }}>
            <strong style={{ color: '#f8fafc' }}>Network Posture: {detail.state}</strong>
            <button
              type="button"
              aria-label="Close network posture"
              style={{ border: 'none', background: 'none', color: '#94a3b8', padding: 0, fontSize: 12 }}
              onClick={onTogglePopover}
            >
              ✕
            </button>
          </div>
          <div>
            <span style={lineLabel}>Subsystem: </span>
            <span style={lineValue}>{detail.subsystem}</span>
          </div>
          <div>
            <span style={lineLabel}>Activity: </span>
            <span style={lineValue}>{detail.reason}</span>
          </div>
          <div>
            <span style={lineLabel}>Outbound: </span>
            <span style={{ color: '#38bdf8' }}>{detail.dataTransmitted}</span>
          </div>
          <div style={{ background: 'rgba(56,189,248,0.06)', borderRadius: 4, fontSize: 10, color: '#38bdf8', padding: '6px 8px' }}>
            🛡️ {detail.privacyGuarantee}
          </div>
        </div>
      )}
    </>
  );
}
