// How the inspector tells what a deliverable is. Five independent tests (one
// artifact can pass several) and, for each use, its own order of precedence:
// the header icon, the application named on the open button, what is loaded
// at selection, which viewer draws the body, and which view toggle is shown.

import type { Artifact } from '../daemon';

export interface ArtifactKinds {
  presentation: boolean;
  word: boolean;
  pdf: boolean;
  csv: boolean;
  image: boolean;
}

/** The five kind tests. The `mime_type` tests and the image type tests are case-sensitive. */
export function artifactKinds(artifact: Pick<Artifact, 'filename' | 'artifact_type' | 'mime_type'>): ArtifactKinds {
  const name = artifact.filename.toLowerCase();
  const type = artifact.artifact_type;
  const upperType = type.toUpperCase();
  const mime = artifact.mime_type;
  return {
    presentation: name.endsWith('.pptx') || upperType.includes('PPTX') || mime.includes('presentation'),
    word: name.endsWith('.docx') || upperType.includes('DOCX'),
    pdf: name.endsWith('.pdf') || upperType.includes('PDF'),
    csv: name.endsWith('.csv') || mime.includes('csv'),
    image: mime.startsWith('image/') || type.includes('IMAGE') || type.includes('CHART'),
  };
}

/** The text kinds: a CSV, and every artifact that passes none of the tests. */
export function isTextKind(kinds: ArtifactKinds): boolean {
  return kinds.csv || !(kinds.presentation || kinds.word || kinds.pdf || kinds.image);
}

export type HeaderIcon = 'csv' | 'presentation' | 'pdf' | 'word' | 'other';

/** Header icon: CSV, presentation, PDF, word document, other. */
export function headerIconKind(k: ArtifactKinds): HeaderIcon {
  if (k.csv) return 'csv';
  if (k.presentation) return 'presentation';
  if (k.pdf) return 'pdf';
  if (k.word) return 'word';
  return 'other';
}

/** The application the open button names: PDF, presentation, word document, CSV, other. */
export function applicationName(k: ArtifactKinds): string {
  if (k.pdf) return 'Adobe Acrobat';
  if (k.presentation) return 'PowerPoint';
  if (k.word) return 'Microsoft Word';
  if (k.csv) return 'Microsoft Excel';
  return 'Default App';
}

export type SelectionLoad = 'slides' | 'none' | 'text';

/** What a new selection loads: a deck's slides; nothing for an image, PDF or word document; else its text. */
export function selectionLoad(k: ArtifactKinds): SelectionLoad {
  if (k.presentation) return 'slides';
  if (k.image || k.pdf || k.word) return 'none';
  return 'text';
}

export type ViewMode = 'formatted' | 'raw' | 'slides';

export type BodyViewer = 'loading' | 'image' | 'pdf' | 'slides' | 'word' | 'raw' | 'formatted';

/** The first viewer that applies to the body. */
export function bodyViewer(k: ArtifactKinds, state: { loading: boolean; viewMode: ViewMode; text: string }): BodyViewer {
  if (state.loading) return 'loading';
  if (k.image) return 'image';
  if (k.pdf) return 'pdf';
  if (k.presentation && state.viewMode === 'slides') return 'slides';
  if (k.word) return 'word';
  if (state.viewMode === 'raw' && state.text !== '') return 'raw';
  return 'formatted';
}

export type ViewToggle = 'slides-outline' | 'none' | 'formatted-raw';

/** The view toggle: Slides and Outline for a deck; none for a PDF or word document; else Formatted and Raw. */
export function viewToggle(k: ArtifactKinds): ViewToggle {
  if (k.presentation) return 'slides-outline';
  if (k.pdf || k.word) return 'none';
  return 'formatted-raw';
}

/**
 * The text a text kind shows. A reply that is really a zipped office file, a
 * PDF, or a daemon error object indented by two spaces holds nothing to
 * read, and shows as no text (the placeholder card) instead.
 */
export function readableArtifactText(reply: string): string {
  if (reply.startsWith('PK') || reply.startsWith('%PDF-') || reply.startsWith('{\n  "error"')) return '';
  return reply;
}
