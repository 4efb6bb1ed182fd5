// What a citation shows and the evidence item that a click on it hands to the
// evidence inspector.
import type { Citation, CitationRecord } from './records';

/** The evidence item the inspector reads. */
export interface EvidenceItem {
  label: string;
  source_document: string;
  page_number?: number | string;
  excerpt: string;
  citation_id?: string;
  file_path?: string;
}

export interface CitationDisplay {
  label: string;
  source: string;
  /** "Page 3", or empty when the citation names no page. */
  pageText: string;
  excerpt: string;
  item: EvidenceItem;
}

function record(citation: Citation): CitationRecord {
  return typeof citation === 'string' || citation === null || typeof citation !== 'object' ? {} : citation;
}

function nonEmpty(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

/**
 * The page a citation names, as text, or undefined when it names none. The
 * evidence list and the evidence inspector both go by this one rule: no
 * page for a missing value, 0, or a text that is empty or reads as 0 ("0",
 * " 0 ", "00").
 */
export function citationPage(page: unknown): string | undefined {
  if (typeof page === 'number') return page === 0 || !Number.isFinite(page) ? undefined : String(page);
  if (typeof page !== 'string') return undefined;
  const trimmed = page.trim();
  return trimmed === '' || Number(trimmed) === 0 ? undefined : page;
}

/** A citation at `index` (from 0) with its fallbacks filled in. */
export function describeCitation(citation: Citation, index: number): CitationDisplay {
  const c = record(citation);
  const label = nonEmpty(c.label) ?? `Citation #${index + 1}`;
  const source = nonEmpty(c.source_document) ?? 'Attached Document';
  const page = c.page_number;
  const pageText = citationPage(page);
  const excerpt = nonEmpty(c.excerpt) ?? (typeof citation === 'string' ? citation : '');
  const item: EvidenceItem = { label, source_document: source, excerpt };
  if (page !== undefined && page !== null) item.page_number = page;
  if (c.citation_id !== undefined) item.citation_id = c.citation_id;
  if (c.file_path !== undefined) item.file_path = c.file_path;
  return { label, source, pageText: pageText === undefined ? '' : `Page ${pageText}`, excerpt, item };
}

