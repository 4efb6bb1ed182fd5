// How the cells of an answer's tables read: which are figures, which are
// negative, how they align, and the tab-separated text that a table copies to
// the clipboard for pasting into a spreadsheet.

/** A table as the blocks read it; daemon tables and hand-made ones both fit. */
export interface TableLike {
  columns?: readonly unknown[];
  rows?: readonly (readonly unknown[])[];
  alignment?: readonly unknown[];
}

/**
 * A figure: a number, or a text that is a number once white space at both
 * ends and every "$", "," and "%" are gone. Parentheses and inner spaces do
 * not read, so "(50.00)" is not a figure.
 */
export function isNumericCell(value: unknown): boolean {
  if (typeof value === 'number') return true;
  if (typeof value !== 'string') return false;
  const rest = value.trim().replace(/[$,%]/g, '');
  return rest !== '' && !Number.isNaN(Number(rest));
}

/** The text a cell shows: its value unchanged, nothing for a missing one. */
export function cellText(value: unknown): string {
  if (value === null || value === undefined) return '';
  return String(value);
}

/** Negative amounts and accounting parentheses are drawn in the error colour. */
export function isNegativeCell(value: unknown): boolean {
  const text = cellText(value);
  return text.startsWith('-') || text.includes('-$') || text.includes('(');
}

function givenAlignment(table: TableLike, column: number): string | null {
  const entry = Array.isArray(table.alignment) ? table.alignment[column] : undefined;
  return typeof entry === 'string' && entry !== '' ? entry : null;
}

/** A head cell follows the column's alignment, else the first row's cell. */
export function headAlignment(table: TableLike, column: number): string {
  const given = givenAlignment(table, column);
  if (given) return given;
  const firstRow = Array.isArray(table.rows) ? table.rows[0] : undefined;
  return Array.isArray(firstRow) && isNumericCell(firstRow[column]) ? 'right' : 'left';
}

/** A body cell follows the column's alignment, else its own value. */
export function cellAlignment(table: TableLike, column: number, value: unknown): string {
  return givenAlignment(table, column) ?? (isNumericCell(value) ? 'right' : 'left');
}

/**
 * Column names, then one line per row, fields joined by tabs, without a final
 * line feed. Values are written as they stand: spreadsheets take the text.
 */
export function tableToTsv(table: TableLike): string {
  const columns = Array.isArray(table.columns) ? table.columns : [];
  const rows = Array.isArray(table.rows) ? table.rows : [];
  const lines = [columns.map(cellText).join('\t')];
  for (const row of rows) lines.push((Array.isArray(row) ? row : []).map(cellText).join('\t'));
  return lines.join('\n');
}
