// What the model hub dialog derives from a package status: which progress
// card shows (if any), its title, buttons and bar colour, the byte and
// percentage figures, and one line per component.
import type { ModelHubStatus } from '../daemon';
import { finiteNumber, oneDecimal, toFixedHalfUp } from './figures';

export type HubFlag = 'downloading' | 'paused' | 'verifying' | 'failed';

export const HUB_BAR_GRADIENT = 'linear-gradient(90deg, #6366f1, #38bdf8)';
export const HUB_FAILED_COLOUR = '#ef4444';
export const HUB_ACCENT = '#38bdf8';
// Text in these colours takes a deeper shade on light surfaces (the style
// sheet's theme tokens), so it stays readable there.
export const HUB_ACCENT_TEXT = 'var(--hub-accent-text)';
export const HUB_VERIFIED_TEXT = 'var(--hub-verified-text)';

export const DEFAULT_FAILURE_TEXT =
  'The downloaded artifact does not match the signed manifest. The model was NOT activated.';

const FLAG_OF_STATE: Readonly<Record<string, HubFlag>> = {
  DOWNLOADING: 'downloading',
  PAUSED: 'paused',
  VERIFYING: 'verifying',
  STAGING: 'verifying',
  FAILED: 'failed',
  CORRUPTED: 'failed',
};

const CARD_TITLE: Readonly<Record<HubFlag, string>> = {
  downloading: 'Downloading Kavri Neural Pack',
  paused: 'Download Paused',
  verifying: 'Verifying Integrity...',
  failed: 'Verification Failed',
};

/** The flag that the status's state sets, or null when no progress card shows. */
export function hubFlag(status: ModelHubStatus | null | undefined): HubFlag | null {
  if (!status || typeof status.state !== 'string') return null;
  return Object.prototype.hasOwnProperty.call(FLAG_OF_STATE, status.state) ? FLAG_OF_STATE[status.state] : null;
}

export function progressCardTitle(flag: HubFlag): string {
  return CARD_TITLE[flag];
}

/** A byte count in MB (1024 × 1024 bytes) with one decimal; absent counts as 0. */
export function formatMegabytes(bytes: unknown): string {
  return oneDecimal((finiteNumber(bytes) ?? 0) / 1048576);
}

/** "2457.6 MB / 8192.0 MB" */
export function byteProgressText(status: ModelHubStatus): string {
  return `${formatMegabytes(status.total_downloaded_bytes)} MB / ${formatMegabytes(status.total_package_bytes)} MB`;
}

/** The overall percentage with one decimal and "%"; absent counts as 0. */
export function overallPercentText(status: ModelHubStatus): string {
  return `${oneDecimal(finiteNumber(status.overall_percentage) ?? 0)}%`;
}

/** The bar's width in percent, kept within the card. */
export function barWidthPercent(status: ModelHubStatus): number {
  return Math.min(100, Math.max(0, finiteNumber(status.overall_percentage) ?? 0));
}

export function componentLineText(status: ModelHubStatus): string {
  return status.current_component ? `Component: ${status.current_component}` : 'Component: Processing...';
}

export interface ComponentLine {
  key: string;
  name: string;
  verified: boolean;
  /** "✓ Verified", or the percentage without decimals and "%". */
  text: string;
}

/** One line per entry of `components_progress`, in the order the daemon sent them. */
export function componentLines(status: ModelHubStatus): ComponentLine[] {
  const components = status.components_progress;
  if (!components || typeof components !== 'object') return [];
  return Object.entries(components).map(([key, entry]) => {
    const verified = entry?.status === 'VERIFIED';
    return {
      key,
      name: typeof entry?.name === 'string' ? entry.name : '',
      verified,
      text: verified ? '✓ Verified' : `${toFixedHalfUp(finiteNumber(entry?.percentage) ?? 0, 0)}%`,
    };
  });
}

export function failureText(status: ModelHubStatus): string {
  return status.error_message || DEFAULT_FAILURE_TEXT;
}

/** The version the installed card and the updates tab name. */
export function activeVersion(status: ModelHubStatus | null | undefined): string {
  return (typeof status?.active_version === 'string' && status.active_version) || '1.0.0';
}
