// The evidence inspector's reading of a citation: whether it names a page,
// and the formal citation text that "Copy Citation" writes.
import { citationView, type Citation } from '../daemon';
import { citationPage } from '../chat/evidence';

export interface EvidenceView {
  label: string;
  source_document: string;
  /** Present only when the citation names a page (the evidence list's rule). */
  page?: string;
  excerpt: string;
  citation_id?: string;
  file_path?: string;
}

export function evidenceView(evidence: Citation): EvidenceView {
  const view = citationView(evidence, 0);
  return {
    label: view.label,
    source_document: view.source_document,
    page: citationPage(view.page_number),
    excerpt: view.excerpt ?? '',
    citation_id: view.citation_id || undefined,
    file_path: view.file_path || undefined,
  };
}

/** `[label - source, Page n]: "excerpt"`, the page part only when there is one. */
export function formalCitation(view: EvidenceView): string {
  const page = view.page !== undefined ? `, Page ${view.page}` : '';
  return `[${view.label} - ${view.source_document}${page}]: "${view.excerpt}"`;
}
