// The answer renderer on hostile and ordinary markdown.
import { describe, expect, it, vi } from 'vitest';
import {
  clearMarkdownCache,
  isRemoteResource,
  markdownCacheStats,
  markdownWarmUpSteps,
  renderMarkdownBlocks,
  renderMarkdownHtml,
  streamMarkdown,
  type MarkdownStream,
} from './markdown';
import { HOSTILE_ANSWERS } from './hostileAnswers.test-support';
import { answerHtmlAtOnce } from './answerTables.test-support';

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe('hostile answers', () => {
  const cases = HOSTILE_ANSWERS;

  it.each(cases)('$name is neutralised', ({ md, gone, kept }) => {
    const html = renderMarkdownHtml(md);
    const root = dom(html);
    expect(root.querySelector(gone)).toBeNull();
    if (kept) expect(root.querySelector(kept)).not.toBeNull();
    expect(html).not.toMatch(/pwned|evil\.example/);
  });

  it('keeps names in an answer from shadowing the page', () => {
    const root = dom(renderMarkdownHtml('<a id="__KAVRI_INTERNALS__">x</a> <img name="__KAVRI_INTERNALS__" src="a.png">'));
    expect(root.querySelector('#__KAVRI_INTERNALS__')).toBeNull();
    expect(root.querySelector('[name="__KAVRI_INTERNALS__"]')).toBeNull();
  });

  it('keeps the text around removed elements', () => {
    const root = dom(renderMarkdownHtml('before\n\n<script>x()</script>\n\nafter'));
    expect(root.textContent).toContain('before');
    expect(root.textContent).toContain('after');
  });
});

describe('links', () => {
  const cases: { md: string; rel: string | null; target: string | null }[] = [
    // An anchor written as HTML keeps its target and rel...
    { md: '<a href="https://example.org" target="_blank" rel="nofollow">x</a>', rel: 'nofollow noopener noreferrer', target: '_blank' },
    // ...and any link opening a new window cannot reach back to the page.
    { md: '<a href="https://example.org" target="_blank">x</a>', rel: 'noopener noreferrer', target: '_blank' },
    { md: '<a href="https://example.org" target="other">x</a>', rel: 'noopener noreferrer', target: 'other' },
    { md: '<a href="https://example.org" target="_blank" rel="noopener">x</a>', rel: 'noopener noreferrer', target: '_blank' },
    { md: '<a href="https://example.org" target="_self" rel="author">x</a>', rel: 'author', target: '_self' },
    // Only a target that opens a new context needs the two words.
    { md: '<a href="https://example.org" target="_parent" rel="author">x</a>', rel: 'author', target: '_parent' },
    { md: '<a href="https://example.org" target="_top">x</a>', rel: null, target: '_top' },
    { md: '<a href="https://example.org" target=" _SELF ">x</a>', rel: null, target: '_SELF' },
    { md: '<a href="https://example.org" target="">x</a>', rel: null, target: '' },
    { md: '<a href="https://example.org" target="_BLANK" rel="NoOpener  author">x</a>', rel: 'NoOpener author noreferrer', target: '_BLANK' },
    // A markdown link is a plain anchor.
    { md: '[docs](https://example.org/docs)', rel: null, target: null },
  ];
  it.each(cases)('$md', ({ md, rel, target }) => {
    const a = dom(renderMarkdownHtml(md)).querySelector('a');
    expect(a).not.toBeNull();
    expect(a!.getAttribute('rel')).toBe(rel);
    expect(a!.getAttribute('target')).toBe(target);
    expect(a!.getAttribute('href')).toMatch(/^https:\/\/example\.org/);
  });
});

describe('resource addresses', () => {
  // Judged as the page inside the host resolves them (its own scheme), and as
  // a page served over http would.
  const bases = ['kavri://localhost/index.html', 'http://127.0.0.1:5173/'];
  it.each([
    ['https://example.org/a.png', true],
    ['http://10.0.0.5/a.png', true],
    ['//example.org/a.png', true],
    ['ftp://example.org/a.png', true],
    ['h\tttps://example.org/a.png', true],
    ['javascript:alert(1)', true],
    ['http://127.0.0.1:8765/api/artifacts/a/content', false],
    ['http://localhost:8765/x.png', false],
    ['http://[::1]:8765/x.png', false],
    ['http://2130706433/x.png', false],
    ['data:image/png;base64,AAAA', false],
    ['images/local.png', false],
    ['/assets/logo.png', false],
    ['?v=1', false],
    ['blob:http://127.0.0.1:5173/0b1e', false],
    ['blob:https://example.org/0b1e', true],
    ['https://127.0.0.1/x.png', false],
    ['https://localhost/x.png', false],
    ['ws://127.0.0.1:8765/x', true],
    ['http://[::1]x', true],
  ])('%s remote: %s', (value, remote) => {
    for (const base of bases) expect(isRemoteResource(value, false, base)).toBe(remote);
  });

  it.each([
    ['a.png 1x, b.png 2x', false],
    ['data:image/png;base64,AAAA 1x, data:image/png;base64,BBBB 2x', false],
    ['a.png 1x, https://example.org/b.png 2x', true],
    ['a.png 1x,https://example.org/b.png 2x', true],
    ['a.png,//example.org/b.png', true],
    ['a.png (1x, //example.org/b.png) 2x', true],
    ['\ta.png 1x,\n\t//example.org/b.png 2x', true],
    ['a.png\f1x,\r//example.org/b.png', true],
    ['  a.png 1x ,, b.png 2x ,', false],
    ['', false],
    ['https://example.org/a,b.png 2x', true],
  ])('srcset %s remote: %s', (value, remote) => {
    for (const base of bases) expect(isRemoteResource(value, true, base)).toBe(remote);
  });

  // The page's own origin is scheme, host and port alike; a base without a
  // host (a page not loaded from anywhere) has no own origin at all.
  it.each([
    ['kavri://localhost/index.html', 'kavri://localhost/a.png', false],
    ['kavri://localhost/index.html', 'kavri://elsewhere/a.png', true],
    ['kavri://localhost/index.html', 'other://localhost/a.png', true],
    ['http://127.0.0.1:5173/', 'http://127.0.0.1:5174/a.png', false],
    ['http://192.168.1.10:5173/', 'http://192.168.1.10:5173/a.png', false],
    ['http://192.168.1.10:5173/', 'http://192.168.1.10:5174/a.png', true],
    ['http://192.168.1.10:5173/', 'https://192.168.1.10:5173/a.png', true],
    ['about:blank', 'kavri://localhost/a.png', true],
    ['not a base', 'kavri://localhost/a.png', true],
  ])('against %s, %s is remote: %s', (base, value, remote) => {
    expect(isRemoteResource(value, false, base)).toBe(remote);
  });

  it('keeps an image of the page itself', () => {
    const root = dom(renderMarkdownHtml('<img src="logo.png" srcset="logo.png 1x, logo@2x.png 2x">'));
    expect(root.querySelector('img')!.getAttribute('src')).toBe('logo.png');
    expect(root.querySelector('img')!.getAttribute('srcset')).toBe('logo.png 1x, logo@2x.png 2x');
  });

  it('keeps a loopback image', () => {
    const root = dom(renderMarkdownHtml('![chart](http://127.0.0.1:8765/api/artifacts/a1/content)'));
    expect(root.querySelector('img')!.getAttribute('src')).toBe('http://127.0.0.1:8765/api/artifacts/a1/content');
  });
});

describe('ordinary markdown', () => {
  it('turns a single line feed into a line break inside one paragraph', () => {
    const root = dom(renderMarkdownHtml('first line\nsecond line'));
    expect(root.querySelectorAll('p')).toHaveLength(1);
    expect(root.querySelectorAll('p br')).toHaveLength(1);
  });

  it('renders GitHub tables, strikethrough and task lists', () => {
    const root = dom(renderMarkdownHtml('| A | B |\n|---|--:|\n| 1 | 2 |\n\n~~old~~\n\n- [x] done'));
    expect(root.querySelectorAll('table td')).toHaveLength(2);
    expect(root.querySelector('del')?.textContent).toBe('old');
    expect(root.querySelector('li')?.textContent).toContain('done');
  });

  it('gives nothing for empty or missing content', () => {
    expect(renderMarkdownBlocks('')).toEqual([]);
    expect(renderMarkdownBlocks(null)).toEqual([]);
    expect(renderMarkdownBlocks(undefined)).toEqual([]);
  });

  // Converting block by block must draw exactly what converting the whole
  // answer at once draws, or streaming would change how an answer looks.
  it.each([
    '# Title\n\nIntro line\nsecond line\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n- one\n- two\n\n> quote\n\n```ts\nconst a = 1;\n```',
    '- a\n\n  continued\n- b\n\n1. x\n2. y',
    'See [the ledger][l] and [the invoice][i].\n\n[l]: http://127.0.0.1:8765/ledger\n[i]: https://example.org/i',
    'Setext\n===\n\ntext *em* **strong** `code`\n\n---\n\nend',
    // HTML elements around markdown, across blank lines.
    '<details>\n<summary>Ledger</summary>\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n</details>\n\nafter',
    '<div align=right>\n\nFirst paragraph.\n\nSecond paragraph.\n\n</div>\n\n- list',
    '<div><div>\n\n**inner**\n\n</div>\n\nstill outer\n\n</div>',
    '```html\n<div>\n```\n\nplain <br> text\n\n<p>unclosed\n\nnext',
  ])('blockwise equals whole for %#', (md) => {
    expect(renderMarkdownHtml(md)).toBe(answerHtmlAtOnce(md));
  });

  // A table's rows come in bodies of sixteen, the same whether the table was
  // streamed or drawn at once; raw HTML tables are left as written.
  it.each([
    [0, []],
    [1, [1]],
    [16, [16]],
    [17, [16, 1]],
    [40, [16, 16, 8]],
  ])('a markdown table of %i rows has row groups %j', (count, groups) => {
    const md = `| A | B |\n|---|--:|\n${Array.from({ length: count }, (_, r) => `| a${r} | ${r} |\n`).join('')}`;
    const table = dom(renderMarkdownHtml(md)).querySelector('table')!;
    expect(table.className).toBe('answer-table');
    expect(table.tHead!.rows).toHaveLength(1);
    expect([...table.tBodies].map((b) => b.rows.length)).toEqual(groups);
    expect([...table.tBodies].flatMap((b) => [...b.rows].map((r) => r.cells[0].textContent))).toEqual(
      Array.from({ length: count }, (_, r) => `a${r}`),
    );
  });

  it('leaves a raw HTML table as written', () => {
    const rows = Array.from({ length: 20 }, (_, r) => `<tr><td rowspan="2">${r}</td></tr>`).join('');
    const table = dom(renderMarkdownHtml(`<table><tbody>${rows}</tbody></table>`)).querySelector('table')!;
    expect(table.className).toBe('');
    expect(table.tBodies).toHaveLength(1);
  });

  it('only converts blocks it has not seen while an answer grows', () => {
    const text = 'Para one.\n\nPara two.\n\n| A |\n|---|\n| 1 |';
    const first = renderMarkdownBlocks(text);
    const grown = renderMarkdownBlocks(`${text}\n| 2 |`);
    expect(grown.slice(0, 2)).toEqual(first.slice(0, 2));
    expect(grown[2].html).not.toBe(first[2].html);
  });

  it.each([
    ['<details>\n<summary>Ledger</summary>\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n</details>', 'details table'],
    ['<div align=right>\n\nFirst.\n\nSecond.\n\n</div>', 'div[align="right"] p + p'],
  ])('keeps markdown inside an HTML element that spans blank lines: %#', (md, selector) => {
    const blocks = renderMarkdownBlocks(md);
    expect(blocks).toHaveLength(1);
    expect(dom(blocks[0].html).querySelector(selector)).not.toBeNull();
  });

  it('holds a bounded cache while a long table streams', () => {
    clearMarkdownCache();
    let text = 'Intro paragraph.\n\n| Vendor | Amount |\n|---|--:|\n';
    for (let row = 0; row < 120; row += 1) {
      text += `| Vendor ${row} | $${row},125.00 |\n`;
      if (row % 10 === 9) renderMarkdownBlocks(text);
    }
    text += '\nClosing paragraph.';
    renderMarkdownBlocks(text);
    // None of the growing table's versions was stored: at most each
    // finished block once, source and HTML.
    const { entries, chars } = markdownCacheStats();
    expect(entries).toBeLessThanOrEqual(2);
    expect(chars).toBeLessThanOrEqual(text.length + renderMarkdownHtml(text).length);
  }, 20_000);

  it('warms up without keeping anything, and stores blocks again afterwards', () => {
    clearMarkdownCache();
    renderMarkdownBlocks('Kept.\n\nLast.');
    const before = markdownCacheStats();
    expect(before.entries).toBe(1);
    for (const step of markdownWarmUpSteps()) step();
    expect(markdownCacheStats()).toEqual(before);
    renderMarkdownBlocks('Another.\n\nLast.');
    expect(markdownCacheStats().entries).toBe(2);
  });

  it('stores a block once it is no longer the last one', () => {
    clearMarkdownCache();
    renderMarkdownBlocks('One.');
    expect(markdownCacheStats().entries).toBe(0);
    renderMarkdownBlocks('One.\n\nTwo.');
    expect(markdownCacheStats().entries).toBe(1);
  });

  it('converts a block too large for the cache once while the answer grows after it', async () => {
    clearMarkdownCache();
    const table = `| A | B |\n|---|---|\n${'| long cell text here | 1 |\n'.repeat(700)}`;
    const first = renderMarkdownBlocks(`${table}\nTail`);
    expect(markdownCacheStats().entries).toBe(0);
    const marked = await import('marked');
    const parser = vi.spyOn(marked.Marked.prototype, 'parser');
    try {
      const next = renderMarkdownBlocks(`${table}\nTail grows`, first);
      expect(parser).toHaveBeenCalledTimes(1);
      expect(next[0].html).toBe(first[0].html);
    } finally {
      parser.mockRestore();
    }
  }, 20_000);

  it('evicts the oldest blocks beyond its character bound', () => {
    clearMarkdownCache();
    const para = 'x'.repeat(14_000);
    for (let i = 0; i < 45; i += 1) renderMarkdownBlocks(`${i} ${para}\n\nend`);
    const { chars, entries } = markdownCacheStats();
    expect(chars).toBeLessThanOrEqual(1_000_000);
    expect(entries).toBeLessThan(45);
    // The newest block is still served from the cache.
    expect(renderMarkdownBlocks(`44 ${para}\n\nend`)[0].html).toContain('44');
  }, 20_000);

  it('falls back to the escaped text when conversion throws', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const marked = await import('marked');
    const lexer = vi.spyOn(marked.Marked.prototype, 'lexer').mockImplementation(() => {
      throw new Error('boom');
    });
    try {
      const blocks = renderMarkdownBlocks('<b>bold</b> & more');
      expect(blocks).toHaveLength(1);
      // The tags read as text: nothing of the answer becomes markup.
      const root = dom(blocks[0].html);
      expect(root.textContent).toBe('<b>bold</b> & more');
      expect(root.querySelector('b')).toBeNull();
      expect(error).toHaveBeenCalledWith('Failed to parse Markdown:', expect.any(Error));
    } finally {
      lexer.mockRestore();
      error.mockRestore();
    }
  });
});

describe('a streaming answer', () => {
  const head = '| Vendor | Amount |\n|---|--:|\n';
  const table = (n: number) => Array.from({ length: n }, (_, r) => `| Vendor ${r} | $${r},125.00 |\n`).join('');

  function stream(text: string, pieces: number[]): MarkdownStream {
    let state: MarkdownStream | null = null;
    for (const end of [...pieces, text.length]) state = streamMarkdown(text.slice(0, end), state);
    return state!;
  }

  it('reads only the rows that are new while a long table grows', async () => {
    clearMarkdownCache();
    const text = `Intro.\n\n${head}${table(300)}\nClosing paragraph.`;
    const marked = await import('marked');
    const lexer = vi.spyOn(marked.Marked.prototype, 'lexer');
    try {
      let state: MarkdownStream | null = null;
      const lexed: number[] = [];
      for (let end = 40; end < text.length + 40; end += 40) {
        lexer.mockClear();
        state = streamMarkdown(text.slice(0, Math.min(end, text.length)), state);
        lexed.push(Math.max(...lexer.mock.calls.map(([src]) => String(src).length)));
      }
      // Never more than a chunk of rows and what follows the table at a time.
      expect(Math.max(...lexed)).toBeLessThan(1_500);
      const html = answerHtmlAtOnce(text);
      expect(state!.blocks.map((b) => b.html).join('')).toBe(html);
      // Each finished block at most once, source and HTML.
      expect(markdownCacheStats().chars).toBeLessThanOrEqual(text.length + html.length);
    } finally {
      lexer.mockRestore();
    }
  }, 20_000);

  it.each([
    ['a table', `${head}${table(40)}`],
    ['a table, then text', `Intro.\n\n${head}${table(40)}\nAfter.\n\n- a\n- b`],
    ['a table ended by a heading', `${head}${table(20)}## Next\n\ntext`],
    ['a link definition after a table', `${head}${table(20).replace('Vendor 3', '[v3]')}\n[v3]: /x`],
    ['a cell with raw table markup', `${head}${table(20)}| </table><b>x</b> | 1 |\n${table(5)}`],
    ['paragraphs and a list', 'One\ntwo\n\n- a\n\n  more\n- b\n\n1. x'],
  ])('%s streamed line by line and in odd pieces equals the text converted at once', (_, text) => {
    const once = answerHtmlAtOnce(text);
    const lineEnds = [...text.matchAll(/\n/g)].map((m) => m.index! + 1);
    const odd = Array.from({ length: Math.ceil(text.length / 17) }, (_, i) => i * 17 + 5);
    for (const pieces of [lineEnds, odd]) {
      expect(stream(text, pieces).blocks.map((b) => b.html).join('')).toBe(once);
    }
  }, 20_000);

  it('starts over when the text is replaced rather than grown', () => {
    const first = stream(`${head}${table(30)}`, [60, 200, 400]);
    const next = streamMarkdown('Another answer.', first);
    expect(next.blocks.map((b) => b.html).join('')).toBe('<p>Another answer.</p>\n');
  });
});

