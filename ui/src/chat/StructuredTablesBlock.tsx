// The tables of an answer, each with its size and a copy button that puts the
// table on the clipboard as tab-separated text for a spreadsheet.
import type { ResponseTable } from './records';
import { cellAlignment, cellText, headAlignment, isNegativeCell, isNumericCell, tableToTsv } from './tables';
import { copyText } from './clipboard';
import { useTimedMark } from './useTimedMark';
import { CheckIcon, CopyIcon } from '../shell/icons';
import type { CSSProperties } from 'react';

export interface StructuredTablesBlockProps {
  tables: ResponseTable[] | null | undefined;
}

function align(value: string): CSSProperties {
  // The alignment word is used as the daemon gives it.
  return { textAlign: value as CSSProperties['textAlign'] };
}

export function StructuredTablesBlock({ tables }: StructuredTablesBlockProps) {
  const [copiedIndex, markCopied] = useTimedMark<number>();
  if (!Array.isArray(tables) || tables.length === 0) return null;

  const copy = (index: number, table: ResponseTable) => {
    void copyText(tableToTsv(table)).then((accepted) => {
      if (accepted) markCopied(index);
    });
  };

  return (
    <div className="msg-structured-tables-wrap">
      {tables.map((table, index) => {
        const columns = Array.isArray(table.columns) ? table.columns : [];
        const rows = Array.isArray(table.rows) ? table.rows : [];
        const copied = copiedIndex === index;
        return (
          <div className="structured-table-container" key={index}>
            <div className="structured-table-header-bar">
              <span className="structured-table-title">{table.title || 'Financial Data Table'}</span>
              <span className="table-dims-pill">
                {rows.length} rows · {columns.length} columns
              </span>
              <button
                type="button"
                className="table-copy-tsv-btn"
                title="Copy table to clipboard for pasting into Excel or Google Sheets"
                onClick={() => copy(index, table)}
              >
                {copied ? (
                  <>
                    <CheckIcon color="#10b981" />
                    <span>Copied for Excel!</span>
                  </>
                ) : (
                  <>
                    <CopyIcon />
                    <span>Copy TSV</span>
                  </>
                )}
              </button>
            </div>
            <div
              className="structured-table-scroll"
              // Wider than the feed it scrolls sideways, so the keyboard must reach it.
              tabIndex={0}
              role="region"
              aria-label={typeof table.title === 'string' && table.title !== '' ? table.title : 'Table'}
            >
              <table className="structured-table">
                <thead>
                  <tr>
                    {columns.map((name, c) => (
                      <th key={c} style={align(headAlignment(table, c))}>
                        {cellText(name)}
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {rows.map((row, r) => (
                    <tr key={r}>
                      {(Array.isArray(row) ? row : []).map((value, c) => {
                        const classes = [isNumericCell(value) ? 'tabular-cell' : '', isNegativeCell(value) ? 'cell-negative' : '']
                          .filter(Boolean)
                          .join(' ');
                        return (
                          <td key={c} className={classes || undefined} style={align(cellAlignment(table, c, value))}>
                            {cellText(value)}
                          </td>
                        );
                      })}
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          </div>
        );
      })}
    </div>
  );
}
