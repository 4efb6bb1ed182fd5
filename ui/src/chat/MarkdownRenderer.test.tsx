// A streamed answer must end up drawn exactly as the finished answer drawn
// at once, whichever way the text arrived.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { MarkdownRenderer } from './MarkdownRenderer';
import { answerHtmlAtOnce } from './answerTables.test-support';

afterEach(cleanup);

function rows(count: number, cell: (r: number) => string = (r) => `INV-${r}`): string {
  let out = '';
  for (let r = 0; r < count; r += 1) out += `| Vendor ${r % 7} | ${cell(r)} | $1,${String(r).padStart(3, '0')}.00 |\n`;
  return out;
}
const HEAD = '| Vendor | Invoice | Amount |\n|---|:-:|--:|\n';

const SHAPES: { name: string; md: string }[] = [
  { name: 'a long table between paragraphs', md: `Intro line.\n\n${HEAD}${rows(45)}\nAll rows were checked.` },
  { name: 'a table ending the answer without a final line feed', md: `${HEAD}${rows(40)}| last | row | $0.00 |` },
  { name: 'a table ended by a list right under it', md: `${HEAD}${rows(20)}- first point\n- second point` },
  { name: 'a table without outer pipes, then a heading', md: `A | B\n--|--\n${'x | y\n'.repeat(35)}## Next\n\nText` },
  { name: 'two tables in a row', md: `${HEAD}${rows(18)}\n${HEAD}${rows(33)}\nend` },
  { name: 'cells with inline markup', md: `${HEAD}${rows(30, (r) => `**${r}** \`c${r}\` <b>b</b><br>[l](/x)`)}\ntail` },
  // HTML that reaches beyond a cell, and link definitions, take the path
  // that reads the whole answer: the result must be the same.
  { name: 'a cell closing the table', md: `${HEAD}${rows(20)}| a </table> b | c | d |\n${rows(20)}\nafter` },
  { name: 'a comment opened in a cell', md: `${HEAD}${rows(20)}| a <!-- b | c | d |\n${rows(20)}\nafter -->` },
  { name: 'an element left open in a cell', md: `${HEAD}${rows(20)}| <div> | c | d |\n${rows(20)}\n</div>\n\nafter` },
  { name: 'a link definition after the table', md: `${HEAD}${rows(20, () => '[ref]')}\nSee [ref].\n\n[ref]: http://127.0.0.1:8765/x` },
  { name: 'ordinary blocks', md: '# Title\n\nIntro\nsecond line\n\n- one\n- two\n\n> quote\n\n```ts\nconst a = 1;\n```\n\n<details>\n\n| A |\n|---|\n| 1 |\n\n</details>' },
];

// Frames run when the test says so, so a long stream takes no wall time.
const frames = new Map<number, FrameRequestCallback>();
let frameId = 0;
beforeEach(() => {
  frames.clear();
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
    frameId += 1;
    frames.set(frameId, callback);
    return frameId;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
});
afterEach(() => vi.unstubAllGlobals());

// A frame, and `tasks` of the drawing the renderer queues right after it
// (converting the text, then putting it on the page: a task each).
async function runFrame(tasks: number) {
  await act(async () => {
    const due = [...frames.values()];
    frames.clear();
    for (const callback of due) callback(0);
    for (let task = 0; task < tasks; task += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const nextFrame = () => runFrame(2);

/** Streams `md` into a renderer in pieces of `step` characters, drawing a frame after each. */
async function streamed(md: string, step: number): Promise<HTMLElement> {
  const { rerender, container } = render(<MarkdownRenderer content={md.slice(0, step)} />);
  for (let end = 2 * step; end < md.length + step; end += step) {
    rerender(<MarkdownRenderer content={md.slice(0, Math.min(end, md.length))} />);
    await nextFrame();
  }
  return container.querySelector('.markdown-content-renderer') as HTMLElement;
}

function drawnAtOnce(md: string): HTMLElement {
  const div = document.createElement('div');
  div.className = 'markdown-content-renderer';
  div.innerHTML = answerHtmlAtOnce(md);
  return div;
}

describe('a streamed answer', () => {
  // Pieces of a character, of a few characters (cutting rows anywhere), and
  // of a line or more at a time.
  it.each(SHAPES.flatMap((shape) => [11, 53].map((step) => ({ ...shape, step }))))(
    '$name, $step characters at a time, ends as drawn at once',
    async ({ md, step }) => {
      const root = await streamed(md, step);
      const expected = drawnAtOnce(md);
      expect(root.innerHTML).toBe(expected.innerHTML);
      expect(root.isEqualNode(expected)).toBe(true);
    },
    30_000,
  );

  it('appends rows to the table already shown instead of drawing it anew', async () => {
    const text = `Intro.\n\n${HEAD}${rows(60)}`;
    const { rerender, container } = render(<MarkdownRenderer content={text.slice(0, 60)} />);
    let table: HTMLTableElement | null = null;
    let firstGroup: HTMLTableSectionElement | null = null;
    for (let end = 120; end < text.length + 60; end += 60) {
      rerender(<MarkdownRenderer content={text.slice(0, Math.min(end, text.length))} />);
      await nextFrame();
      const now = container.querySelector('table');
      if (table === null && now !== null) table = now;
      if (table !== null) expect(now).toBe(table);
      // A finished group of rows is the same element from then on.
      if (firstGroup === null && (now?.tBodies.length ?? 0) >= 2) firstGroup = now!.tBodies[0];
      if (firstGroup !== null) {
        expect(now!.tBodies[0]).toBe(firstGroup);
        expect(firstGroup.rows).toHaveLength(16);
      }
    }
    expect(container.querySelectorAll('tbody tr')).toHaveLength(60);
    expect([...table!.tBodies].map((b) => b.rows.length)).toEqual([16, 16, 16, 12]);
  }, 30_000);

  // The grown text is converted in one task and put on the page in the next;
  // whatever arrives in between must not be drawn over by the older text.
  it.each([
    { name: 'a replacement', next: 'A different answer.' },
    { name: 'an emptied answer', next: '' },
    { name: 'a text grown further', next: `Intro.\n\n${HEAD}${rows(40)}\nThe end.` },
  ])('$name arriving between converting and drawing is what stays on the page', async ({ next }) => {
    const start = `Intro.\n\n${HEAD}${rows(20)}`;
    const { rerender, container } = render(<MarkdownRenderer content={start} />);
    rerender(<MarkdownRenderer content={`${start}${rows(25).slice(rows(20).length)}`} />);
    // Only the conversion has run.
    await runFrame(1);
    rerender(<MarkdownRenderer content={next} />);
    for (let frame = 0; frame < 3; frame += 1) await nextFrame();
    const root = container.querySelector('.markdown-content-renderer') as HTMLElement;
    expect(root.innerHTML).toBe(drawnAtOnce(next).innerHTML);
  });

  it('stops quietly when it goes away between converting and drawing', async () => {
    const start = `${HEAD}${rows(20)}`;
    const { rerender, unmount } = render(<MarkdownRenderer content={start} />);
    rerender(<MarkdownRenderer content={`${start}${rows(21).slice(rows(20).length)}`} />);
    const errors = vi.spyOn(console, 'error');
    await runFrame(1);
    unmount();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(errors).not.toHaveBeenCalled();
  });

  it('keeps hostile cells harmless while rows stream in', async () => {
    const hostile = (r: number) =>
      [`<img src="h&#9;ttps://evil.example/${r}.png" onerror="pwned()">`, `<a href="javascript:pwned()">x</a>`, `<b onclick="pwned()">b</b>`][r % 3];
    const md = `${HEAD}${rows(50, hostile)}`;
    const root = await streamed(md, 29);
    expect(root.innerHTML).not.toMatch(/pwned|evil\.example|onerror|onclick|javascript:/);
    expect(root.querySelectorAll('tbody tr')).toHaveLength(50);
    expect(root.innerHTML).toBe(drawnAtOnce(md).innerHTML);
  }, 30_000);
});
