// How a deliverable card describes its artifact: the format (and so the
// application that opens it), the size label and the short integrity hash.
import type { Artifact } from './records';
import { deliverableWording } from './verifiedWording';

export interface DeliverableFormat {
  /** The word on the format badge. */
  word: string;
  /** The application named by "Open in ...". */
  application: string;
  badgeClass: string;
  /** Six hex digits; two more are appended as an alpha channel. */
  color: string;
  /** The colour the card's background runs to. */
  tint: string;
}

const PDF: Omit<DeliverableFormat, 'word'> = {
  application: 'Adobe Acrobat',
  badgeClass: 'badge-pdf',
  color: '#dc2626',
  tint: 'rgba(220, 38, 38, 0.08)',
};
const PPTX: Omit<DeliverableFormat, 'word'> = {
  application: 'PowerPoint',
  badgeClass: 'badge-pptx',
  color: '#ea580c',
  tint: 'rgba(234, 88, 12, 0.08)',
};
const CSV: Omit<DeliverableFormat, 'word'> = {
  application: 'Microsoft Excel',
  badgeClass: 'badge-csv',
  color: '#059669',
  tint: 'rgba(5, 150, 105, 0.08)',
};
const DOCX: Omit<DeliverableFormat, 'word'> = {
  application: 'Microsoft Word',
  badgeClass: 'badge-docx',
  color: '#2563eb',
  tint: 'rgba(37, 99, 235, 0.08)',
};
// A kind none of the tests recognise opens in whatever the system uses for it;
// calling it a Word document would promise the wrong program.
const OTHER: Omit<DeliverableFormat, 'word'> = {
  application: 'Default App',
  badgeClass: 'badge-file',
  color: '#64748b',
  tint: 'rgba(100, 116, 139, 0.08)',
};

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1);
}

/** The format of an artifact, by the first test that matches: PDF, PPTX, CSV, DOCX. */
export function deliverableFormat(artifact: Pick<Artifact, 'artifact_type' | 'filename'>): DeliverableFormat {
  const type = typeof artifact.artifact_type === 'string' ? artifact.artifact_type.toUpperCase() : '';
  const name = typeof artifact.filename === 'string' ? artifact.filename.toLowerCase() : '';
  if (type.includes('PDF') || name.endsWith('.pdf')) return { word: 'PDF', ...PDF };
  if (type.includes('PPT') || type.includes('PRESENTATION') || name.endsWith('.pptx')) return { word: 'PPTX', ...PPTX };
  if (type.includes('CSV') || name.endsWith('.csv')) return { word: 'CSV', ...CSV };
  if (type.includes('DOCX') || type.includes('WORD') || name.endsWith('.docx') || name.endsWith('.doc')) {
    return { word: 'DOCX', ...DOCX };
  }
  const word = extensionOf(name).toUpperCase() || type || 'FILE';
  return { word, ...OTHER };
}

/** "4 KB" for the byte count (size_bytes, else file_size_bytes), else the unknown-size wording. */
export function deliverableSizeLabel(artifact: Pick<Artifact, 'size_bytes' | 'file_size_bytes' | 'validation'>): string {
  const bytes = artifact.size_bytes || artifact.file_size_bytes || 0;
  return bytes > 0 ? `${Math.round(bytes / 1024)} KB` : deliverableWording(artifact).unknownSize;
}

/** The full integrity hash: content_hash, else content_hash_sha256. */
export function deliverableHash(artifact: Pick<Artifact, 'content_hash' | 'content_hash_sha256'>): string {
  return artifact.content_hash || artifact.content_hash_sha256 || '';
}
