// Figure parsing for tables and reconciliations, and the tab-separated copy.
import { describe, expect, it } from 'vitest';
import { cellAlignment, headAlignment, isNegativeCell, isNumericCell, tableToTsv } from './tables';
import { pickCalculation, reconcile } from './reconciliation';
import { formatMoney, readAmount } from './money';

describe('table cells', () => {
  const cases: { value: unknown; numeric: boolean; negative: boolean }[] = [
    { value: '$1,250.00', numeric: true, negative: false },
    { value: '(1,250.00)', numeric: false, negative: true },
    { value: '-$50.00', numeric: true, negative: true },
    { value: '$-50.00', numeric: true, negative: false },
    { value: 'Accrual (reversed)', numeric: false, negative: true },
    { value: '12.5%', numeric: true, negative: false },
    { value: '  42  ', numeric: true, negative: false },
    { value: '1e3', numeric: true, negative: false },
    { value: '0x1F', numeric: true, negative: false },
    { value: 'Infinity', numeric: true, negative: false },
    { value: '1 250', numeric: false, negative: false },
    { value: '$', numeric: false, negative: false },
    { value: ' $ ', numeric: false, negative: false },
    { value: ' , ', numeric: false, negative: false },
    { value: '', numeric: false, negative: false },
    { value: 'N/A', numeric: false, negative: false },
    { value: -3, numeric: true, negative: true },
    { value: 0, numeric: true, negative: false },
    { value: null, numeric: false, negative: false },
    { value: true, numeric: false, negative: false },
  ];
  it.each(cases)('$value: numeric $numeric, negative $negative', ({ value, numeric, negative }) => {
    expect(isNumericCell(value)).toBe(numeric);
    expect(isNegativeCell(value)).toBe(negative);
  });

  it('aligns by the given alignment, else by the figures', () => {
    const table = { columns: ['Item', 'Amount', 'Note'], rows: [['Tax', '$125.00', 'x'], ['Sub', 'n/a', '7']], alignment: ['center'] };
    expect([0, 1, 2].map((c) => headAlignment(table, c))).toEqual(['center', 'right', 'left']);
    expect(cellAlignment(table, 0, '$1')).toBe('center');
    expect(cellAlignment(table, 1, 'n/a')).toBe('left');
    expect(cellAlignment(table, 2, '7')).toBe('right');
  });

  it('ignores an alignment entry that is empty or not a word', () => {
    const table = { columns: ['Item', 'Amount'], rows: [['Tax', '$125.00']], alignment: ['', 7] };
    expect([0, 1].map((c) => headAlignment(table, c))).toEqual(['left', 'right']);
    expect(cellAlignment(table, 0, '$125.00')).toBe('right');
    expect(cellAlignment(table, 1, '$1')).toBe('right');
  });
});

describe('tab-separated copy', () => {
  it.each([
    {
      name: 'two by two',
      table: { columns: ['Item', 'Amount'], rows: [['Subtotal', '$1,250.00'], ['Tax', 125]] },
      tsv: 'Item\tAmount\nSubtotal\t$1,250.00\nTax\t125',
    },
    { name: 'no rows', table: { columns: ['A', 'B'], rows: [] }, tsv: 'A\tB' },
    {
      name: 'ragged rows and missing values',
      table: { columns: ['A', 'B', 'C'], rows: [['1'], ['1', null, '3', '4']] },
      tsv: 'A\tB\tC\n1\n1\t\t3\t4',
    },
    // Values are written as they stand; a spreadsheet takes the text.
    { name: 'values unchanged', table: { columns: ['Note'], rows: [['a\tb'], ['(5)']] }, tsv: 'Note\na\tb\n(5)' },
  ])('$name', ({ table, tsv }) => {
    expect(tableToTsv(table)).toBe(tsv);
    expect(tableToTsv(table).endsWith('\n')).toBe(false);
  });

  it('copies what it can of a malformed record: no column list, rows that are not lists', () => {
    expect(tableToTsv({ columns: ['A'], rows: 'oops' } as never)).toBe('A');
    expect(tableToTsv({ rows: ['oops', ['1', '2']] } as never)).toBe('\n\n1\t2');
  });
});

describe('reading amounts', () => {
  it.each([
    [1425, 1425],
    ['1425', 1425],
    ['$1,425.00', 1425],
    ['1,425.00', 1425],
    ['-$50.00', -50],
    ['(50.00)', -50],
    ['($1,050.25)', -1050.25],
    [' 12.5% ', 12.5],
    ['N/A', null],
    ['', null],
    ['about 12', null],
    ['12 USD', null],
    [null, null],
    [undefined, null],
    [Number.NaN, null],
    [{}, null],
    [' (50.00) ', -50],
    ['( )', null],
    ['(50) due', null],
    ['owed (50)', null],
    ['()', null],
  ])('%j reads %j', (value, expected) => {
    expect(readAmount(value)).toBe(expected);
  });

  it.each([
    [1425, '$1,425.00'],
    [-50, '-$50.00'],
    ['$1,425', '$1,425.00'],
    ['(50)', '-$50.00'],
    [0.004, '$0.00'],
    [null, 'N/A'],
    [undefined, 'N/A'],
    ['pending review', 'pending review'],
  ])('money %j shows %s', (value, shown) => {
    expect(formatMoney(value)).toBe(shown);
  });
});

describe('reconciliation verdict', () => {
  const cases: { name: string; calc: Record<string, unknown>; variance: number | null; verdict: string }[] = [
    { name: 'stated above calculated, no variance', calc: { stated_value: 1425, calculated_value: 1375 }, variance: 50, verdict: 'discrepancy' },
    { name: 'balanced figures', calc: { stated_value: 1375, calculated_value: 1375 }, variance: 0, verdict: 'reconciled' },
    { name: 'variance exactly at tolerance', calc: { variance: 0.001 }, variance: 0.001, verdict: 'reconciled' },
    { name: 'negative variance above tolerance', calc: { variance: -0.002 }, variance: -0.002, verdict: 'discrepancy' },
    { name: 'is_reconciled does not win', calc: { variance: 12, is_reconciled: true }, variance: 12, verdict: 'discrepancy' },
    { name: 'alternative keys', calc: { stated_total: '1,425.00', expected_total: '$1,375.00' }, variance: 50, verdict: 'discrepancy' },
    { name: 'null falls through to alternative', calc: { calculated_value: null, expected_total: 10, stated_value: 10 }, variance: 0, verdict: 'reconciled' },
    { name: 'zero does not fall through', calc: { calculated_value: 0, expected_total: 10, stated_value: 10 }, variance: 10, verdict: 'discrepancy' },
    // Accounting forms read as figures, so they do not look balanced.
    { name: 'thousands separators', calc: { stated_value: '1,425.00', calculated_value: 1425 }, variance: 0, verdict: 'reconciled' },
    { name: 'currency in stated', calc: { stated_value: '$1,500.00', calculated_value: 1425 }, variance: 75, verdict: 'discrepancy' },
    { name: 'variance in parentheses keeps its sign', calc: { variance: '(50.00)' }, variance: -50, verdict: 'discrepancy' },
    { name: 'variance with currency', calc: { variance: '-$75.10' }, variance: -75.1, verdict: 'discrepancy' },
    // Figures that cannot be read never count as balanced.
    { name: 'variance N/A', calc: { variance: 'N/A', stated_value: 1, calculated_value: 1 }, variance: null, verdict: 'unknown' },
    { name: 'empty variance', calc: { variance: '' }, variance: null, verdict: 'unknown' },
    { name: 'stated unreadable', calc: { stated_value: 'see invoice', calculated_value: 1425 }, variance: null, verdict: 'unknown' },
    { name: 'stated missing', calc: { expected_total: 1425 }, variance: null, verdict: 'unknown' },
    { name: 'calculated missing', calc: { stated_value: 1425 }, variance: null, verdict: 'unknown' },
    { name: 'calculated unreadable', calc: { stated_value: 1425, calculated_value: 'pending' }, variance: null, verdict: 'unknown' },
  ];
  it.each(cases)('$name', ({ calc, variance, verdict }) => {
    const view = reconcile(calc);
    if (variance === null) expect(view.variance).toBeNull();
    else expect(view.variance).toBeCloseTo(variance, 9);
    expect(view.verdict).toBe(verdict);
  });

  it('shows the first of a list and a single object as itself', () => {
    expect(pickCalculation([{ variance: 1 }, { variance: 2 }])).toEqual({ variance: 1 });
    expect(pickCalculation({ variance: 3 })).toEqual({ variance: 3 });
    expect(pickCalculation([])).toBeNull();
    expect(pickCalculation(null)).toBeNull();
    expect(pickCalculation('x')).toBeNull();
    expect(pickCalculation(undefined)).toBeNull();
    expect(pickCalculation([5, { variance: 1 }])).toBeNull();
    expect(pickCalculation([null])).toBeNull();
  });
});

describe('money in its currency', () => {
  // Written the way the daemon's answer text writes the same figure.
  it.each([
    { value: 1300, currency: 'EUR', shown: '€1,300.00' },
    { value: -50, currency: 'EUR', shown: '-€50.00' },
    { value: 1250.5, currency: 'GBP', shown: '£1,250.50' },
    { value: 125000, currency: 'JPY', shown: '¥125,000' },
    { value: -48600, currency: 'JPY', shown: '-¥48,600' },
    { value: 99.5, currency: 'JPY', shown: '¥99.50' },
    { value: 99.99, currency: 'INR', shown: '₹99.99' },
    { value: 1425, currency: 'USD', shown: '$1,425.00' },
    { value: 1425, currency: '$', shown: '$1,425.00' },
    { value: 2335.1, currency: 'CHF', shown: 'CHF 2,335.10' },
    { value: -12.5, currency: 'CAD', shown: '-CAD 12.50' },
    { value: 1425, currency: '', shown: '1,425.00' },
    { value: 1425, currency: null, shown: '1,425.00' },
    { value: 1425, currency: undefined, shown: '$1,425.00' },
    { value: -0.002, currency: 'EUR', shown: '-€0.00' },
    { value: 0.005, currency: 'EUR', shown: '€0.01' },
    { value: '(1,050.25)', currency: 'EUR', shown: '-€1,050.25' },
    { value: 'see invoice', currency: 'EUR', shown: 'see invoice' },
    { value: null, currency: 'EUR', shown: 'N/A' },
    // Not a code the daemon sends: no currency is claimed for it.
    { value: 5, currency: 'euros', shown: '5.00' },
    { value: 5, currency: 'eur', shown: '5.00' },
    { value: 5, currency: 'EURO', shown: '5.00' },
    { value: 5, currency: 'XEUR', shown: '5.00' },
    { value: {}, currency: 'EUR', shown: 'N/A' },
    { value: true, currency: 'EUR', shown: 'N/A' },
  ])('$value in $currency shows $shown', ({ value, currency, shown }) => {
    expect(formatMoney(value, currency)).toBe(shown);
  });
});
