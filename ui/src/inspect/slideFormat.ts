// How the slide studio writes its slide numbers and hash (its money is
// written by chat/money, with the rest of the page's).
import type { Artifact } from '../daemon';
import { deliverableWording } from '../chat/verifiedWording';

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
