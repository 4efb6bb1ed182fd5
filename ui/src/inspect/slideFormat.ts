// How the slide studio writes its figures and numbers.
import type { Artifact } from '../daemon';
import { deliverableWording } from '../chat/verifiedWording';

const US_FIGURE = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 3 });

/** US English with thousands separators and two to three decimals: 19250 reads 19,250.00. */
export function formatFigure(value: number): string {
  return US_FIGURE.format(value);
}

/**
 * The variance card's figure: its sign, then the dollar sign, then the
 * amount without sign ("+$306.25", "-$306.25"); a zero variance has no sign.
 */
export function formatVariance(value: number): string {
  const amount = formatFigure(Math.abs(value));
  if (value > 0) return `+$${amount}`;
  if (value < 0) return `-$${amount}`;
  return `$${amount}`;
}

/** A slide number as the index pill and thumbnails show it: at least two digits ("02", "12", "120"). */
export function padSlideNumber(value: number): string {
  return String(value).padStart(2, '0');
}

/** The index pill: "02 / 08". */
export function slideIndexPill(slideNumber: number, deckSize: number): string {
  return `${padSlideNumber(slideNumber)} / ${padSlideNumber(deckSize)}`;
}

/** The footer's hash: the first 16 characters of the artifact's hash, else the no-hash wording ("Verified" only for a validated deck). */
export function slideFooterHash(artifact: Pick<Artifact, 'content_hash' | 'content_hash_sha256' | 'validation'>): string {
  return (artifact.content_hash || artifact.content_hash_sha256 || deliverableWording(artifact).slideNoHash).slice(0, 16);
}
