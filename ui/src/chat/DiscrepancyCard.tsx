// The reconciliation card of an answer: the stated total, the calculated
// total, the variance between them and the verdict.
import { formatMoney, pickCalculation, reconcile } from './reconciliation';
import type { Calculation } from './records';
import { ActivityIcon, CircleCheckIcon } from '../shell/icons';

export interface DiscrepancyCardProps {
  calculations: Calculation | Calculation[] | null | undefined;
  isVerified?: boolean;
}

export function DiscrepancyCard({ calculations, isVerified = false }: DiscrepancyCardProps) {
  const calc = pickCalculation(calculations);
  if (!calc) return null;
  const view = reconcile(calc);
  const balanced = view.verdict === 'reconciled';
  const varianceText = view.variance === null ? 'N/A' : formatMoney(view.variance);
  const pillText = balanced
    ? '✓ Balanced & Reconciled'
    : `● ${view.variance === null ? 'N/A' : formatMoney(Math.abs(view.variance))} Discrepancy`;
  let varianceNote: string;
  if (balanced) varianceNote = 'Exact Match (0.00)';
  else if (view.variance === null) varianceNote = 'N/A';
  else varianceNote = view.variance > 0 ? 'Overstated' : 'Understated';

  return (
    <div className={`fin-discrepancy-card ${balanced ? 'reconciled' : 'has-discrepancy'}`}>
      <div className="fin-card-header">
        <div className="fin-card-title">
          <ActivityIcon />
          <span>Reconciliation &amp; Variance Analysis</span>
        </div>
        <div className="fin-card-status">
          <span className={`fin-status-pill ${balanced ? 'reconciled' : 'discrepancy'}`}>{pillText}</span>
          {isVerified === true && (
            <span className="fin-verified-badge" title="Cryptographically verified by Deterministic Math Engine">
              <CircleCheckIcon />
              <span>Verified Math</span>
            </span>
          )}
        </div>
      </div>
      <div className="fin-metrics-grid">
        <div className="fin-metric-cell">
          <span className="fin-metric-label">Stated in Document</span>
          <span className="fin-metric-value stated">{formatMoney(view.stated)}</span>
          <span className="fin-metric-sub">Observed invoice total</span>
        </div>
        <div className="fin-metric-cell">
          <span className="fin-metric-label">Calculated / Expected</span>
          <span className="fin-metric-value expected">{formatMoney(view.calculated)}</span>
          <span className="fin-metric-sub">Sum of subtotal + tax</span>
        </div>
        <div className="fin-metric-cell">
          <span className="fin-metric-label">Variance (Delta)</span>
          <span className={`fin-metric-value ${balanced ? 'variance-zero' : 'variance-negative'}`}>{varianceText}</span>
          <span className="fin-metric-sub">{varianceNote}</span>
        </div>
      </div>
      {view.formula !== '' && (
        <div className="fin-card-formula">
          <span>Audit Verification Logic:</span> <code>{view.formula}</code>
        </div>
      )}
    </div>
  );
}
