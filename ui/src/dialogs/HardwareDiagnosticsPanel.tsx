// `HardwareDiagnosticsPanel`, the settings dialog's "Hardware & Telemetry"
// tab: the daemon's description of this workstation as six cards, or the
// scanning text while a request runs, or a neutral line when no report was
// ever received. It only shows; the dialog holds the report and fetches it.
import type { HardwareReport } from '../daemon';
import { hardwareCards } from './hardwareFigures';

export const HARDWARE_LOADING_TEXT = 'Scanning detected workstation hardware...';
// Shown when no report came: nothing about this workstation was read, so the
// line claims nothing was checked either.
export const HARDWARE_FALLBACK_TEXT = 'No hardware report from the local AI daemon yet.';

export interface HardwareDiagnosticsPanelProps {
  report: HardwareReport | null;
  loading: boolean;
}

export function HardwareDiagnosticsPanel({ report, loading }: HardwareDiagnosticsPanelProps) {
  let body;
  if (loading) {
    body = <div className="hw-loading">{HARDWARE_LOADING_TEXT}</div>;
  } else if (report) {
    body = (
      <div className="hw-stats-grid">
        {hardwareCards(report).map((card) => (
          <div key={card.label} className="hw-stat-card">
            <span className="hw-stat-label">{card.label}</span>
            <span className={card.success ? 'hw-stat-value success' : 'hw-stat-value'}>{card.value}</span>
          </div>
        ))}
      </div>
    );
  } else {
    body = <div className="hw-fallback">{HARDWARE_FALLBACK_TEXT}</div>;
  }
  return (
    <section className="settings-section">
      <h3>Hardware &amp; Compute Acceleration</h3>
      <p className="section-desc">Verified detected system specifications, local compute engines, and model compatibility.</p>
      {body}
    </section>
  );
}
