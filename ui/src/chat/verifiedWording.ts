// The words the page uses where it could call something verified. Each
// place has two wordings: the product's own, which says "verified", shown
// only when the record it describes says so (a deliverable whose validation
// is valid, an answer the daemon marked verified), and a neutral one of the
// same place otherwise. A deliverable without a validation at all is not
// verified: the page never claims more than the daemon said.
import type { Artifact } from '../daemon';

/** Whether the daemon validated this deliverable. */
export function isValidDeliverable(artifact: Pick<Artifact, 'validation'> | null | undefined): boolean {
  return artifact?.validation?.is_valid === true;
}

/** The places of a deliverable that speak of verification, in one wording or the other. */
export interface DeliverableWording {
  /** The card's meta row. */
  cardLabel: string;
  /** The card's size label when the size is unknown. */
  unknownSize: string;
  /** The inspector's banner over a text or markdown deliverable. */
  bannerDocument: string;
  bannerPdf: string;
  bannerWord: string;
  /** The banner's hash cell when the deliverable has no hash. */
  noHash: string;
  loading: string;
  /** The slide footer's hash when the deliverable has none. */
  slideNoHash: string;
}

const VERIFIED: DeliverableWording = {
  cardLabel: '100% Offline Airgap Verified',
  unknownSize: 'Verified Deliverable',
  bannerDocument: 'Verified Executive Deliverable',
  bannerPdf: 'Verified PDF Deliverable (100% Offline Airgap)',
  bannerWord: 'Verified Microsoft Word (.docx) Deliverable',
  noHash: 'Verified deterministic compilation',
  loading: 'Loading verified deliverable...',
  slideNoHash: 'Verified',
};

const NOT_VERIFIED: DeliverableWording = {
  cardLabel: 'Offline deliverable',
  unknownSize: 'Size unknown',
  bannerDocument: 'Deliverable — not verified',
  bannerPdf: 'PDF deliverable — not verified',
  bannerWord: 'Microsoft Word (.docx) deliverable — not verified',
  noHash: 'No integrity hash',
  loading: 'Loading deliverable...',
  slideNoHash: 'none',
};

export function deliverableWording(artifact: Pick<Artifact, 'validation'> | null | undefined): DeliverableWording {
  return isValidDeliverable(artifact) ? VERIFIED : NOT_VERIFIED;
}

/**
 * The evidence toggle: "1 verified evidence citation grounded" under a
 * verified answer, "1 evidence citation" under any other.
 */
export function citationCountText(count: number, answerVerified: boolean): string {
  const noun = `evidence citation${count > 1 ? 's' : ''}`;
  return answerVerified ? `${count} verified ${noun} grounded` : `${count} ${noun}`;
}

/** The line under an answer still being written: it is not verified yet. */
export const STREAMING_STATUS = 'Analyzing request & compiling data...';
