// An answer's markdown table, drawn with the page's built styles in Chromium,
// looks as a table with a collapsed grid does (the way a raw HTML table in an
// answer is drawn): the same place and size for every cell, the same width and
// horizontal scroll, and the same pixels, save the points where two lines
// cross, which a collapsed grid shades twice.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { DIST_DIR, launchChromium, serveDist, type Browser, type StaticServer } from './harness';

let server: StaticServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  server = await serveDist();
  browser = await launchChromium({ viewport: { width: 900, height: 1400 } });
  page = await browser.newPage();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const HEAD = ['Vendor', 'Invoice', 'Amount', 'Variance', 'Ref'];
const ALIGN = ['', ' align="center"', ' align="right"', ' align="right"', ''];

function cellsOf(r: number, ref: (r: number) => string): string[] {
  return [`Vendor <b>${r % 7}</b>`, `INV-${r * 37}`, `$1,${r}25.00`, `(${r}.50)`, ref(r)];
}

/** A table as markdown tables are drawn (`grouped`), or the same table as one plain body. */
function tableHtml(rows: number, ref: (r: number) => string, grouped: boolean): string {
  const row = (cells: string[], tag: string) => `<tr>\n${cells.map((c, i) => `<${tag}${ALIGN[i]}>${c}</${tag}>\n`).join('')}</tr>\n`;
  const body = Array.from({ length: rows }, (_, r) => row(cellsOf(r, ref), 'td'));
  let bodies = '';
  if (grouped) for (let i = 0; i < rows; i += 16) bodies += `<tbody>${body.slice(i, i + 16).join('')}</tbody>`;
  else bodies = `<tbody>${body.join('')}</tbody>`;
  return `<table${grouped ? ' class="answer-table"' : ''}>\n<thead>\n${row(HEAD, 'th')}</thead>\n${bodies}</table>\n`;
}

interface Drawn {
  cells: number[][];
  content: number[][];
  widths: number[];
  shot: string;
}

async function draw(table: string, theme: string): Promise<Drawn> {
  const css = readdirSync(path.join(DIST_DIR, 'assets')).filter((f) => f.endsWith('.css'));
  const links = css.map((f) => `<link rel="stylesheet" href="${server.url}assets/${f}">`).join('');
  await page.setContent(
    `<!doctype html><html data-theme="${theme}"><head>${links}</head><body>` +
      `<div id="answer" style="width:700px;padding:12px"><div class="markdown-content-renderer"><p>Intro.</p>${table}</div></div></body></html>`,
    { waitUntil: 'load' },
  );
  // Scrolled to its end, a wide table shows its last column's outer line.
  await page.evaluate(() => {
    const t = document.querySelector('table')!;
    t.scrollLeft = t.scrollWidth;
  });
  const geometry = await page.evaluate(() => {
    const t = document.querySelector('table')!;
    const boxes = (c: Element) => {
      const r = c.getBoundingClientRect();
      // Where a cell's content lies: a collapsed grid counts half of each
      // line into the cell's own box, so the boxes themselves differ.
      const range = document.createRange();
      range.selectNodeContents(c);
      const inner = range.getBoundingClientRect();
      return { box: [r.x, r.y, r.width, r.height], content: [inner.x, inner.y, inner.width, inner.height] };
    };
    const cells = [...t.querySelectorAll('th, td')].map(boxes);
    return {
      cells: cells.map((c) => c.box),
      content: cells.map((c) => c.content),
      widths: [t.scrollWidth, t.clientWidth, t.getBoundingClientRect().height],
    };
  });
  const shot = (await page.locator('#answer').screenshot()).toString('base64');
  return { ...geometry, shot };
}

/** Pixels where two screenshots differ: [x, y, largest channel difference]. */
async function differences(a: string, b: string): Promise<number[][]> {
  return page.evaluate(async ([a, b]) => {
    const load = (s: string) =>
      new Promise<HTMLImageElement>((resolve) => {
        const image = new Image();
        image.onload = () => resolve(image);
        image.src = `data:image/png;base64,${s}`;
      });
    const pixels = (image: HTMLImageElement) => {
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      return context.getImageData(0, 0, image.width, image.height).data;
    };
    const [ia, ib] = await Promise.all([load(a), load(b)]);
    if (ia.width !== ib.width || ia.height !== ib.height) return [[-1, -1, 255]];
    const [pa, pb] = [pixels(ia), pixels(ib)];
    const found: number[][] = [];
    for (let p = 0; p < pa.length; p += 4) {
      const d = Math.max(Math.abs(pa[p] - pb[p]), Math.abs(pa[p + 1] - pb[p + 1]), Math.abs(pa[p + 2] - pb[p + 2]));
      if (d > 0) found.push([(p / 4) % ia.width, Math.floor(p / 4 / ia.width), d]);
    }
    return found;
  }, [a, b]);
}

describe('an answer table', () => {
  const shapes = [
    { name: 'a narrow table of 40 rows', rows: 40, ref: (r: number) => `w${r}` },
    { name: 'a table wider than the answer', rows: 20, ref: (r: number) => `REF-${'x'.repeat(90 + r)}` },
  ];
  it.each(shapes.flatMap((s) => ['dark', 'light'].map((theme) => ({ ...s, theme }))))(
    '$name in the $theme theme looks as with a collapsed grid',
    async ({ rows, ref, theme }) => {
      const plain = await draw(tableHtml(rows, ref, false), theme);
      const answer = await draw(tableHtml(rows, ref, true), theme);
      expect(answer.content).toEqual(plain.content);
      expect(answer.widths).toEqual(plain.widths);
      // Grid lines lie on the edges of the cells, in screenshot pixels.
      const box = await page.locator('#answer').boundingBox();
      const xs = new Set<number>();
      const ys = new Set<number>();
      for (const [x, y, w, h] of answer.cells) {
        xs.add(Math.round(x - box!.x)).add(Math.round(x + w - box!.x) - 1);
        ys.add(Math.round(y - box!.y)).add(Math.round(y + h - box!.y) - 1);
      }
      const diffs = await differences(plain.shot, answer.shot);
      const crossings = diffs.filter(([x, y]) => xs.has(x) && ys.has(y));
      const elsewhere = diffs.filter(([x, y]) => !(xs.has(x) && ys.has(y)));
      // Off the crossings at most a rounding step of a shade, on a grid line.
      expect(elsewhere.filter(([x, y, d]) => d > 2 || !(xs.has(x) || ys.has(y)))).toEqual([]);
      expect(crossings.length).toBeLessThanOrEqual(xs.size * ys.size);
    },
  );
});
