// The answer blocks as drawn: tables, the calculation card, evidence.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { DiscrepancyCard } from './DiscrepancyCard';
import { EvidenceBlock } from './EvidenceBlock';
import { StructuredTablesBlock } from './StructuredTablesBlock';
import { MarkdownRenderer } from './MarkdownRenderer';
import type { Calculation } from './records';

afterEach(cleanup);

describe('StructuredTablesBlock', () => {
  let writeText: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  });

  const table = {
    title: 'AP Reconciliation',
    columns: ['Item', 'Amount', 'Note'],
    rows: [
      ['Subtotal', '$1,250.00', 'ok'],
      ['Credit', '(50.00)', 'reversal (Q3)'],
      ['Refund', '-$25.00', '12.5%'],
    ],
    alignment: ['center'],
  };

  it('draws the header, size pill and cells with their classes and alignment', () => {
    render(<StructuredTablesBlock tables={[table, { columns: ['X'], rows: [] }]} />);
    expect(screen.getByText('AP Reconciliation')).toBeTruthy();
    expect(screen.getByText('Financial Data Table')).toBeTruthy();
    expect(screen.getByText('3 rows · 3 columns')).toBeTruthy();
    const cell = (text: string) => screen.getByText(text, { selector: 'td' }) as HTMLTableCellElement;
    expect(cell('$1,250.00').className).toBe('tabular-cell');
    expect(cell('$1,250.00').style.textAlign).toBe('right');
    expect(cell('(50.00)').className).toBe('cell-negative');
    expect(cell('(50.00)').style.textAlign).toBe('left');
    expect(cell('-$25.00').className).toBe('tabular-cell cell-negative');
    expect(cell('reversal (Q3)').className).toBe('cell-negative');
    expect(cell('12.5%').className).toBe('tabular-cell');
    expect(cell('Subtotal').style.textAlign).toBe('center');
    const heads = [...document.querySelectorAll('th')].slice(0, 3).map((th) => (th as HTMLElement).style.textAlign);
    expect(heads).toEqual(['center', 'right', 'left']);
  });

  it('copies TSV and confirms only what the clipboard took', async () => {
    render(<StructuredTablesBlock tables={[table]} />);
    await act(async () => {
      fireEvent.click(screen.getByTitle('Copy table to clipboard for pasting into Excel or Google Sheets'));
    });
    expect(writeText).toHaveBeenCalledWith(
      'Item\tAmount\tNote\nSubtotal\t$1,250.00\tok\nCredit\t(50.00)\treversal (Q3)\nRefund\t-$25.00\t12.5%',
    );
    expect(screen.getByText('Copied for Excel!')).toBeTruthy();
    cleanup();
    writeText.mockRejectedValue(new Error('denied'));
    render(<StructuredTablesBlock tables={[table]} />);
    await act(async () => {
      fireEvent.click(screen.getByTitle('Copy table to clipboard for pasting into Excel or Google Sheets'));
    });
    expect(screen.queryByText('Copied for Excel!')).toBeNull();
    expect(screen.getByText('Copy TSV')).toBeTruthy();
  });

  it('draws nothing for a missing or empty list', () => {
    const { container } = render(
      <>
        <StructuredTablesBlock tables={[]} />
        <StructuredTablesBlock tables={undefined} />
      </>,
    );
    expect(container.innerHTML).toBe('');
  });
});

describe('DiscrepancyCard', () => {
  const read = () => ({
    card: document.querySelector('.fin-discrepancy-card')!.className,
    pill: document.querySelector('.fin-status-pill')!.textContent,
    pillClass: document.querySelector('.fin-status-pill')!.className,
    values: [...document.querySelectorAll('.fin-metric-value')].map((v) => `${v.className.replace('fin-metric-value ', '')}=${v.textContent}`),
    subs: [...document.querySelectorAll('.fin-metric-sub')].map((v) => v.textContent)[2],
  });

  const cases: { name: string; calc: Calculation; card: string; pill: string; values: string[]; sub: string }[] = [
    {
      name: 'stated 1425, calculated 1375',
      calc: { stated_value: 1425, calculated_value: 1375 },
      card: 'has-discrepancy',
      pill: '● $50.00 Discrepancy',
      values: ['stated=$1,425.00', 'expected=$1,375.00', 'variance-negative=$50.00'],
      sub: 'Overstated',
    },
    {
      name: 'variance exactly 0.001',
      calc: { variance: 0.001, stated_value: 10, calculated_value: 10 },
      card: 'reconciled',
      pill: '✓ Balanced & Reconciled',
      values: ['stated=$10.00', 'expected=$10.00', 'variance-zero=$0.00'],
      sub: 'Exact Match (0.00)',
    },
    {
      name: 'variance -0.002',
      calc: { variance: -0.002 },
      card: 'has-discrepancy',
      pill: '● $0.00 Discrepancy',
      values: ['stated=N/A', 'expected=N/A', 'variance-negative=-$0.00'],
      sub: 'Understated',
    },
    {
      name: 'accounting texts read as figures',
      calc: { stated_total: '$1,500.00', expected_total: '1,425.00', variance: '($75.00)' },
      card: 'has-discrepancy',
      pill: '● $75.00 Discrepancy',
      values: ['stated=$1,500.00', 'expected=$1,425.00', 'variance-negative=-$75.00'],
      sub: 'Understated',
    },
    {
      name: 'unreadable variance never balances',
      calc: { stated_value: 1425, calculated_value: 1425, variance: 'N/A' },
      card: 'has-discrepancy',
      pill: '● N/A Discrepancy',
      values: ['stated=$1,425.00', 'expected=$1,425.00', 'variance-negative=N/A'],
      sub: 'N/A',
    },
    {
      name: 'unreadable stated total never balances',
      calc: { stated_value: 'see attached', calculated_value: 1425 },
      card: 'has-discrepancy',
      pill: '● N/A Discrepancy',
      values: ['stated=see attached', 'expected=$1,425.00', 'variance-negative=N/A'],
      sub: 'N/A',
    },
    // What the daemon sends for a euro register whose stated total is off:
    // the figures read in euros, as the answer above the card does.
    {
      name: 'euro register, figures in euros',
      calc: { stated_value: 1300, calculated_value: 1250.5, variance: 49.5, currency: 'EUR', stated_label: 'Stated total', expected_label: 'Recomputed total' },
      card: 'has-discrepancy',
      pill: '● €49.50 Discrepancy',
      values: ['stated=€1,300.00', 'expected=€1,250.50', 'variance-negative=€49.50'],
      sub: 'Overstated',
    },
    {
      name: 'pound register understated',
      calc: { stated_value: '980.00', calculated_value: 1005.25, currency: 'GBP' },
      card: 'has-discrepancy',
      pill: '● £25.25 Discrepancy',
      values: ['stated=£980.00', 'expected=£1,005.25', 'variance-negative=-£25.25'],
      sub: 'Understated',
    },
    {
      name: 'Swiss francs by their code',
      calc: { stated_value: 2335, calculated_value: 2335, currency: 'CHF' },
      card: 'reconciled',
      pill: '✓ Balanced & Reconciled',
      values: ['stated=CHF 2,335.00', 'expected=CHF 2,335.00', 'variance-zero=CHF 0.00'],
      sub: 'Exact Match (0.00)',
    },
    {
      name: 'no currency named in the document',
      calc: { stated_value: 1425, calculated_value: 1375, currency: '' },
      card: 'has-discrepancy',
      pill: '● 50.00 Discrepancy',
      values: ['stated=1,425.00', 'expected=1,375.00', 'variance-negative=50.00'],
      sub: 'Overstated',
    },
    // A total over lines in euros and dollars: the daemon compares it with
    // the euro lines alone and says so; no discrepancy is claimed.
    {
      name: 'total over two currencies is not verifiable',
      calc: {
        stated_value: 1200, calculated_value: 700, variance: 500, currency: 'EUR', not_verifiable: true,
        currencies: ['EUR', 'USD'], stated_label: 'Stated total', expected_label: 'Lines in EUR only', is_verified: false,
      },
      card: 'not-verifiable',
      pill: 'Not verifiable',
      values: ['stated=€1,200.00', 'expected=€700.00', 'variance-unknown=N/A'],
      sub: 'Lines in EUR and USD are not added together',
    },
    {
      name: 'not verifiable over one named currency and odd entries',
      calc: { stated_value: 10, calculated_value: 4, not_verifiable: true, currencies: ['EUR', '', 7 as unknown as string] },
      card: 'not-verifiable',
      pill: 'Not verifiable',
      values: ['stated=$10.00', 'expected=$4.00', 'variance-unknown=N/A'],
      sub: 'Not verifiable',
    },
    {
      name: 'not verifiable with the currencies as one text',
      calc: { stated_value: 10, calculated_value: 4, not_verifiable: true, currencies: 'EUR, USD' as unknown as string[] },
      card: 'not-verifiable',
      pill: 'Not verifiable',
      values: ['stated=$10.00', 'expected=$4.00', 'variance-unknown=N/A'],
      sub: 'Not verifiable',
    },
    {
      name: 'not verifiable without the currencies named',
      calc: { stated_value: 10, calculated_value: 10, variance: 0, not_verifiable: true },
      card: 'not-verifiable',
      pill: 'Not verifiable',
      values: ['stated=$10.00', 'expected=$10.00', 'variance-unknown=N/A'],
      sub: 'Not verifiable',
    },
  ];
  it.each(cases)('$name', ({ calc, card, pill, values, sub }) => {
    render(<DiscrepancyCard calculations={calc} />);
    const shown = read();
    expect(shown.card).toBe(`fin-discrepancy-card ${card}`);
    expect(shown.pillClass).toBe(`fin-status-pill ${{ 'has-discrepancy': 'discrepancy', reconciled: 'reconciled', 'not-verifiable': 'not-verifiable' }[card]}`);
    expect(shown.pill).toBe(pill);
    expect(shown.values).toEqual(values);
    expect(shown.subs).toBe(sub);
  });

  it.each([
    { name: 'the Part captions when the daemon names none', calc: { stated_value: 1, calculated_value: 1 }, captions: ['Observed invoice total', 'Sum of subtotal + tax'] },
    { name: 'blank names count as none', calc: { stated_value: 1, calculated_value: 1, stated_label: ' ', expected_label: '' }, captions: ['Observed invoice total', 'Sum of subtotal + tax'] },
    {
      name: "the daemon's names when it sends them",
      calc: { stated_value: 1, calculated_value: 1, stated_label: 'Closing balance', expected_label: 'Opening balance + movements' },
      captions: ['Closing balance', 'Opening balance + movements'],
    },
    { name: 'one name alone', calc: { stated_value: 1, calculated_value: 1, expected_label: 'Sum of line items' }, captions: ['Observed invoice total', 'Sum of line items'] },
  ])('captions: $name', ({ calc, captions }) => {
    render(<DiscrepancyCard calculations={calc} />);
    expect([...document.querySelectorAll('.fin-metric-sub')].slice(0, 2).map((v) => v.textContent)).toEqual(captions);
  });

  it('shows the first of a list, the verified badge, and the formula', () => {
    render(
      <DiscrepancyCard
        calculations={[{ variance: 0, formula_applied: 'Subtotal + Tax = Total' }, { variance: 99 }]}
        isVerified
      />,
    );
    expect(read().pill).toBe('✓ Balanced & Reconciled');
    expect(screen.getByTitle('Cryptographically verified by Deterministic Math Engine').textContent).toBe('Verified Math');
    expect(document.querySelector('.fin-card-formula code')!.textContent).toBe('Subtotal + Tax = Total');
  });

  it.each([
    { name: 'a verified discrepancy', calc: { variance: 12 }, isVerified: true, badge: true },
    { name: 'an unverified answer', calc: { variance: 0 }, isVerified: false, badge: false },
    { name: 'a calculation the daemon did not verify', calc: { variance: 0, is_verified: false }, isVerified: true, badge: false },
    { name: 'a total that is not verifiable', calc: { variance: 0, not_verifiable: true }, isVerified: true, badge: false },
  ])('the badge under $name: $badge', ({ calc, isVerified, badge }) => {
    render(<DiscrepancyCard calculations={calc} isVerified={isVerified} />);
    expect(document.querySelector('.fin-verified-badge') !== null).toBe(badge);
  });

  it('shows no formula line for a formula that is not a text', () => {
    render(<DiscrepancyCard calculations={{ variance: 0, formula_applied: 42 as unknown as string }} />);
    expect(document.querySelector('.fin-card-formula')).toBeNull();
  });

  it('draws nothing without a calculation', () => {
    const { container } = render(<DiscrepancyCard calculations={[]} />);
    expect(container.innerHTML).toBe('');
  });
});

describe('EvidenceBlock', () => {
  it('starts collapsed, counts, expands into cards with their fallbacks', () => {
    render(
      <EvidenceBlock
        citations={['Net 30 terms apply', { label: 'Inv 7', source_document: 'inv.pdf', page_number: 0, excerpt: '' }, { page_number: '3' }]}
      />,
    );
    const toggle = screen.getByText('3 evidence citations').closest('button')!;
    expect(toggle.textContent).toContain('Inspect Evidence Sources ▾');
    expect(document.querySelector('.evidence-sources-list')).toBeNull();
    fireEvent.click(toggle);
    expect(toggle.textContent).toContain('Hide Evidence ▴');
    const cards = [...document.querySelectorAll('.evidence-item-card')];
    const shown = cards.map((c) => ({
      label: c.querySelector('.evidence-label-badge')!.textContent,
      source: c.querySelector('.evidence-source-doc')!.textContent!.trim(),
      excerpt: c.querySelector('.evidence-item-excerpt')?.textContent ?? null,
    }));
    expect(shown).toEqual([
      { label: 'Citation #1', source: 'Attached Document', excerpt: '"Net 30 terms apply"' },
      { label: 'Inv 7', source: 'inv.pdf', excerpt: null },
      { label: 'Citation #3', source: 'Attached Document · Page 3', excerpt: null },
    ]);
    // Without a callback the cards are inert.
    expect(cards[0].getAttribute('title')).toBeNull();
    expect(document.querySelector('.evidence-inspect-trigger')).toBeNull();
  });

  it('hands over the worked-out item with the citation id and path as given', () => {
    const onInspect = vi.fn();
    render(<EvidenceBlock citations={['plain text', { page_number: 0 }]} onInspect={onInspect} />);
    fireEvent.click(screen.getByText('2 evidence citations'));
    const cards = document.querySelectorAll('.evidence-item-card');
    expect(cards[0].getAttribute('title')).toBe('Click to inspect in side-by-side proof studio');
    fireEvent.click(cards[0]);
    fireEvent.keyDown(cards[1], { key: 'Enter' });
    expect(onInspect.mock.calls).toEqual([
      [{ label: 'Citation #1', source_document: 'Attached Document', excerpt: 'plain text' }],
      [{ label: 'Citation #2', source_document: 'Attached Document', excerpt: '', page_number: 0 }],
    ]);
  });
});

describe('MarkdownRenderer', () => {
  it('keeps unchanged blocks in place while an answer grows', async () => {
    const { rerender, container } = render(<MarkdownRenderer content={'First paragraph.\n\nSecond'} className="preview" />);
    const root = container.querySelector('.markdown-content-renderer.preview')!;
    const first = root.querySelector('p');
    rerender(<MarkdownRenderer content={'First paragraph.\n\nSecond, grown'} className="preview" />);
    await act(async () => {
      // A frame, then the drawing queued right after it (two tasks).
      await new Promise((r) => requestAnimationFrame(() => setTimeout(() => setTimeout(r, 0), 0)));
    });
    expect(root.querySelectorAll('p')).toHaveLength(2);
    expect(root.querySelector('p')).toBe(first);
    expect(root.textContent).toContain('Second, grown');
  });

  it('redraws at once when the text is replaced rather than grown', () => {
    const { rerender, container } = render(<MarkdownRenderer content="Old answer" />);
    rerender(<MarkdownRenderer content="New" />);
    expect(container.textContent!.trim()).toBe('New');
    rerender(<MarkdownRenderer content="" />);
    expect(container.querySelector('.markdown-content-renderer')!.innerHTML).toBe('');
  });
});
