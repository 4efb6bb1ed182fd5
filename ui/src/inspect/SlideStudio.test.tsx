// One slide card: each block drawn only when its data is there.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import type { Artifact, Slide } from '../daemon';
import { BUILTIN_DECK } from './builtinDeck';
import { SlideStudio } from './SlideStudio';

afterEach(cleanup);

const ARTIFACT: Artifact = { artifact_id: 'd', filename: 'd.pptx', artifact_type: 'PPTX', mime_type: '' };

function show(slide: Slide, artifact: Artifact = ARTIFACT) {
  const noop = () => {};
  render(
    <SlideStudio artifact={artifact} deck={[slide]} slideIndex={0} onNext={noop} onPrevious={noop} onSelectSlide={noop} onOpen={noop} onSave={noop} />,
  );
  const q = (sel: string) => document.querySelectorAll(`.slide-canvas-card ${sel}`);
  return {
    grid: q('.slide-kpi-grid').length,
    tables: q('.slide-exec-table').length,
    headers: Array.from(q('.slide-exec-table th')).map((e) => e.textContent),
    bullets: Array.from(q('.slide-bullet-text')).map((e) => e.textContent),
    notes: q('.slide-speaker-notes-box').length,
    subtitle: q('.slide-card-subtitle').length,
    footer: q('.slide-footer-meta')[0].textContent,
  };
}

describe('slide card blocks', () => {
  it.each<[string, Slide, Partial<ReturnType<typeof show>>]>([
    ['title only', { slide_number: 1, title: 'T' }, { grid: 0, tables: 0, bullets: [], notes: 0, subtitle: 0 }],
    ['a first table without rows', { slide_number: 1, title: 'T', tables: [[], [['x'], ['y']]] }, { tables: 0 }],
    ['only the first of two tables', { slide_number: 1, title: 'T', tables: [[['H1', 'H2']], [['Other']]] }, { tables: 1, headers: ['H1', 'H2'] }],
    ['empty bullets and notes', { slide_number: 1, title: 'T', bullets: [], notes: '' }, { bullets: [], notes: 0 }],
    ['bullets and notes', { slide_number: 1, title: 'T', bullets: ['a', 'b'], notes: 'n' }, { bullets: ['a', 'b'], notes: 1 }],
    ['a financial summary', { slide_number: 1, title: 'T', financial_summary: { expected: 1, stated: 2, variance: 1 } }, { grid: 1 }],
  ])('%s', (_name, slide, expected) => {
    expect(show(slide)).toMatchObject(expected);
  });

  it.each<[string, Slide['financial_summary'], string[]]>([
    ['a euro register', { expected: 5705.75, stated: 4730.5, variance: -975.25, currency: 'EUR' }, ['€5,705.75', '€4,730.50', '-€975.25']],
    ['a yen register', { expected: 384000, stated: 173000, variance: -211000, currency: 'JPY' }, ['¥384,000', '¥173,000', '-¥211,000']],
    ['a pound register', { expected: 1200, stated: 1250.5, variance: 50.5, currency: 'GBP' }, ['£1,200.00', '£1,250.50', '+£50.50']],
    ['documents that name no currency', { expected: 1, stated: 2, variance: 1, currency: '' }, ['1.00', '2.00', '+1.00']],
    ['a deck made before figures named their currency', { expected: 18943.75, stated: 19250, variance: 306.25 }, ['18,943.75', '19,250.00', '+306.25']],
  ])('writes the key figures of %s in its currency', (_name, summary, shown) => {
    show({ slide_number: 2, title: 'Reconciliation & Variance Analysis', financial_summary: summary });
    expect(Array.from(document.querySelectorAll('.kpi-stat-value')).map((e) => e.textContent)).toEqual(shown);
  });

  it('writes the built-in sample deck in US dollars, as its tables', () => {
    show(BUILTIN_DECK[1]);
    expect(Array.from(document.querySelectorAll('.kpi-stat-value')).map((e) => e.textContent)).toEqual(['$18,943.75', '$19,250.00', '+$306.25']);
  });

  it.each([
    { validation: undefined, hash: 'none' },
    { validation: { is_valid: false }, hash: 'none' },
    { validation: { is_valid: true }, hash: 'Verified' },
  ])('writes "Verified" in the footer of a deck without any hash only when it is valid ($validation)', ({ validation, hash }) => {
    expect(show({ slide_number: 1, title: 'T' }, { ...ARTIFACT, validation }).footer).toBe(`Deterministic Engine: python-pptx · SHA-256: ${hash}...`);
  });

  it('has notes on built-in slides 1, 2, 6 and 8 only', () => {
    expect(BUILTIN_DECK.filter((s) => s.notes).map((s) => s.slide_number)).toEqual([1, 2, 6, 8]);
    expect(BUILTIN_DECK.map((s) => s.slide_number)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });
});
