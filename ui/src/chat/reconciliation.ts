// Reads the figures of a reconciliation (stated total, calculated total,
// variance) and decides what the calculation card says about them.
//
// Figures arrive as numbers or as texts written the way accountants write
// them ("$1,425.00", "(50.00)", "-$50.00", "N/A"). A figure that cannot be
// read never counts as zero: a card whose variance is unknown must not claim
// the books balance.
import type { Calculation } from './records';

/** A discrepancy is a variance whose size is above this, strictly. */
export const VARIANCE_TOLERANCE = 0.001;

/**
 * The number a figure stands for, or null when it is missing or cannot be
 * read. Texts read as table figures do ("$", "," and "%" are ignored), and an
 * amount in parentheses is that amount negated.
 */
export function readAmount(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string') return null;
  let text = value.trim();
  let negate = false;
  const bracketed = /^\((.*)\)$/.exec(text);
  if (bracketed) {
    text = bracketed[1].trim();
    negate = true;
  }
  const rest = text.replace(/[$,%]/g, '').trim();
  if (rest === '') return null;
  const n = Number(rest);
  if (!Number.isFinite(n)) return null;
  return negate ? -n : n;
}

const usd = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });

/**
 * A figure in US dollars ("$1,425.00", "-$50.00"); a missing one reads
 * "N/A"; a text that cannot be read is shown as it stands.
 */
export function formatMoney(value: unknown): string {
  if (value === null || value === undefined) return 'N/A';
  const n = readAmount(value);
  if (n !== null) return usd.format(n);
  return typeof value === 'string' ? value : 'N/A';
}

function present(value: unknown): boolean {
  return value !== null && value !== undefined;
}

/** The calculation a card shows: the first of a list, or the one object. */
export function pickCalculation(calculations: unknown): Calculation | null {
  if (calculations === null || calculations === undefined) return null;
  if (Array.isArray(calculations)) {
    const first: unknown = calculations[0];
    return first !== null && typeof first === 'object' ? (first as Calculation) : null;
  }
  return typeof calculations === 'object' ? (calculations as Calculation) : null;
}

export type Verdict = 'reconciled' | 'discrepancy' | 'unknown';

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
  if (variance === null) verdict = 'unknown';
  else verdict = Math.abs(variance) > VARIANCE_TOLERANCE ? 'discrepancy' : 'reconciled';
  const formula = typeof calc.formula_applied === 'string' ? calc.formula_applied : '';
  return { stated, calculated, variance, verdict, formula };
}
