// Reads the figures of a reconciliation (stated total, calculated total,
// variance) and decides what the calculation card says about them.
//
// Figures arrive as numbers or as texts written the way accountants write
// them ("$1,425.00", "(50.00)", "-$50.00", "N/A"). A figure that cannot be
// read never counts as zero: a card whose variance is unknown must not claim
// the books balance.
import { formatMoney, readAmount } from './money';
import type { Calculation } from './records';

/** A discrepancy is a variance whose size is above this, strictly. */
export const VARIANCE_TOLERANCE = 0.001;

function present(value: unknown): boolean {
  return value !== null && value !== undefined;
}

/** The calculation a card shows: the first of a list, or the one object. */
export function pickCalculation(calculations: unknown): Calculation | null {
  if (Array.isArray(calculations)) {
    const first: unknown = calculations[0];
    return first !== null && typeof first === 'object' ? (first as Calculation) : null;
  }
  // `null` is an object to typeof and comes back as itself: no calculation.
  return typeof calculations === 'object' ? (calculations as Calculation) : null;
}

export type Verdict = 'reconciled' | 'discrepancy' | 'unknown' | 'not-verifiable';

export interface ReconciliationView {
  /** The raw figures, as given (for display). */
  stated: unknown;
  calculated: unknown;
  /** The variance as a number with its sign, or null when it cannot be known. */
  variance: number | null;
  verdict: Verdict;
  formula: string;
}

/**
 * Works out the variance and verdict. The variance is the one given when it
 * is present, else stated minus calculated; when the figures it depends on
 * are missing or unreadable it is unknown, and so is the verdict.
 */
export function reconcile(calc: Calculation): ReconciliationView {
  const calculated = present(calc.calculated_value) ? calc.calculated_value : calc.expected_total;
  const stated = present(calc.stated_value) ? calc.stated_value : calc.stated_total;
  let variance: number | null;
  if (present(calc.variance)) {
    variance = readAmount(calc.variance);
  } else {
    const s = readAmount(stated);
    const c = readAmount(calculated);
    variance = s !== null && c !== null ? s - c : null;
  }
  let verdict: Verdict;
  // The daemon's word wins over the arithmetic: a total over lines in
  // several currencies has a "variance" against the lines of one of them
  // only, which is no discrepancy at all.
  if (calc.not_verifiable === true) verdict = 'not-verifiable';
  else if (variance === null) verdict = 'unknown';
  else verdict = Math.abs(variance) > VARIANCE_TOLERANCE ? 'discrepancy' : 'reconciled';
  const formula = typeof calc.formula_applied === 'string' ? calc.formula_applied : '';
  return { stated, calculated, variance, verdict, formula };
}

/** The captions under the stated and calculated figures when the daemon names none. */
export const STATED_CAPTION = 'Observed invoice total';
export const CALCULATED_CAPTION = 'Sum of subtotal + tax';

function caption(given: unknown, fallback: string): string {
  return typeof given === 'string' && given.trim() !== '' ? given : fallback;
}

/** Everything the calculation card writes, worked out from one calculation. */
export interface CalculationCardView {
  verdict: Verdict;
  /** `reconciled`, `has-discrepancy` or `not-verifiable` on the card. */
  cardClass: string;
  /** `reconciled`, `discrepancy` or `not-verifiable` on the status pill. */
  pillClass: string;
  pill: string;
  stated: string;
  statedCaption: string;
  calculated: string;
  calculatedCaption: string;
  variance: string;
  varianceClass: 'variance-zero' | 'variance-negative' | 'variance-unknown';
  varianceNote: string;
  formula: string;
  /** Whether the "Verified Math" badge may show. */
  verified: boolean;
}

/**
 * The card's texts. Figures are written in the calculation's own currency
 * and captioned with the daemon's names for what was stated and what was
 * computed. `isVerified` is the answer's flag: the badge shows only when the
 * answer is verified and this calculation does not say otherwise.
 */
export function calculationCard(calc: Calculation, isVerified: boolean): CalculationCardView {
  const view = reconcile(calc);
  const currency = calc.currency;
  const statedCaption = caption(calc.stated_label, STATED_CAPTION);
  const calculatedCaption = caption(calc.expected_label, CALCULATED_CAPTION);
  const base = {
    verdict: view.verdict,
    stated: formatMoney(view.stated, currency),
    statedCaption,
    calculated: formatMoney(view.calculated, currency),
    calculatedCaption,
    formula: view.formula,
  };
  if (view.verdict === 'not-verifiable') {
    const over = Array.isArray(calc.currencies) ? calc.currencies.filter((c) => typeof c === 'string' && c !== '') : [];
    return {
      ...base,
      cardClass: 'not-verifiable',
      pillClass: 'not-verifiable',
      pill: 'Not verifiable',
      variance: 'N/A',
      varianceClass: 'variance-unknown',
      varianceNote: over.length > 1 ? `Lines in ${over.join(' and ')} are not added together` : 'Not verifiable',
      verified: false,
    };
  }
  const verified = isVerified && calc.is_verified !== false;
  if (view.verdict === 'reconciled') {
    return {
      ...base,
      cardClass: 'reconciled',
      pillClass: 'reconciled',
      pill: '✓ Balanced & Reconciled',
      variance: formatMoney(view.variance, currency),
      varianceClass: 'variance-zero',
      varianceNote: 'Exact Match (0.00)',
      verified,
    };
  }
  const variance = view.variance;
  return {
    ...base,
    cardClass: 'has-discrepancy',
    pillClass: 'discrepancy',
    pill: `● ${variance === null ? 'N/A' : formatMoney(Math.abs(variance), currency)} Discrepancy`,
    variance: formatMoney(variance, currency),
    varianceClass: 'variance-negative',
    varianceNote: variance === null ? 'N/A' : variance > 0 ? 'Overstated' : 'Understated',
    verified,
  };
}
