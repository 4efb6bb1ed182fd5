// The reconciliation card of an answer: the stated total, the calculated
// total, the variance between them and the verdict.
import { calculationCard, pickCalculation } from './reconciliation';
import type { Calculation } from './records';
import { ActivityIcon, CircleCheckIcon } from '../shell/icons';

export interface DiscrepancyCardProps {
  calculations: Calculation | Calculation[] | null | undefined;
  isVerified?: boolean;
}

export function DiscrepancyCard({ calculations, isVerified = false }: DiscrepancyCardProps) {
  const calc = pickCalculation(calculations);
  if (!calc) return null;
  const view = calculationCard(calc, isVerified === true);
  return (
    <div className={`fin-discrepancy-card ${view.cardClass}`}>
      <div className="fin-card-header">
        <div className="fin-card-title">
          <ActivityIcon />
          <span>Reconciliation &amp; Variance Analysis</span>
        </div>
        <div className="fin-card-status">
          <span className={`fin-status-pill ${view.pillClass}`}>{view.pill}</span>
          {view.verified && (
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
          <span className="fin-metric-value stated">{view.stated}</span>
          <span className="fin-metric-sub">{view.statedCaption}</span>
        </div>
        <div className="fin-metric-cell">
          <span className="fin-metric-label">Calculated / Expected</span>
          <span className="fin-metric-value expected">{view.calculated}</span>
          <span className="fin-metric-sub">{view.calculatedCaption}</span>
        </div>
        <div className="fin-metric-cell">
          <span className="fin-metric-label">Variance (Delta)</span>
          <span className={`fin-metric-value ${view.varianceClass}`}>{view.variance}</span>
          <span className="fin-metric-sub">{view.varianceNote}</span>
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
