// The evidence inspector's formal citation and its optional parts.
import { describe, expect, it } from 'vitest';
import type { Citation } from '../daemon';
import { describeCitation } from '../chat/evidence';
import { evidenceView, formalCitation } from './evidenceCitation';

describe('formal citation', () => {
  it.each<[string, Citation, string]>([
    [
      'with a page',
      { label: 'EV-1', source_document: 'ledger.csv', page_number: 3, excerpt: 'Total 1,300.00' },
      '[EV-1 - ledger.csv, Page 3]: "Total 1,300.00"',
    ],
    ['page 0 is no page', { label: 'EV-1', source_document: 'a.pdf', page_number: 0, excerpt: 'x' }, '[EV-1 - a.pdf]: "x"'],
    ['empty page text is no page', { label: 'EV-1', source_document: 'a.pdf', page_number: '', excerpt: 'x' }, '[EV-1 - a.pdf]: "x"'],
    ['a page given as text', { label: 'L', source_document: 'S', page_number: 'iv', excerpt: 'x' }, '[L - S, Page iv]: "x"'],
    ['no page, empty excerpt', { label: 'L', source_document: 'S', excerpt: '' }, '[L - S]: ""'],
    ['no excerpt at all', { label: 'L', source_document: 'S' }, '[L - S]: ""'],
  ])('%s', (_name, citation, text) => {
    expect(formalCitation(evidenceView(citation))).toBe(text);
  });

  it('keeps the id and path only when they hold text', () => {
    expect(evidenceView({ label: 'L', source_document: 'S', citation_id: '', file_path: '' })).toMatchObject({
      citation_id: undefined,
      file_path: undefined,
    });
    expect(evidenceView({ label: 'L', source_document: 'S', citation_id: 'c1', file_path: '/tmp/a.csv' })).toMatchObject({
      citation_id: 'c1',
      file_path: '/tmp/a.csv',
    });
  });
});

describe('whether a citation names a page, in the evidence list and the inspector alike', () => {
  it.each<[string, unknown, string | undefined]>([
    ['a number', 3, '3'],
    ['a text', '12', '12'],
    ['a roman numeral', 'iv', 'iv'],
    ['a negative number', -1, '-1'],
    ['0', 0, undefined],
    ['the text "0"', '0', undefined],
    ['the text "00" with spaces', ' 00 ', undefined],
    ['an empty text', '', undefined],
    ['white space', '  ', undefined],
    ['null', null, undefined],
    ['absent', undefined, undefined],
  ])('%s', (_name, page, shown) => {
    const citation = { label: 'L', source_document: 'S', page_number: page } as Citation;
    expect(describeCitation(citation, 0).pageText).toBe(shown === undefined ? '' : `Page ${shown}`);
    expect(evidenceView(citation).page).toBe(shown);
  });
});
