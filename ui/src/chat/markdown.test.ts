// The answer renderer on hostile and ordinary markdown.
import { describe, expect, it, vi } from 'vitest';
import { Marked } from 'marked';
import { isRemoteResource, renderMarkdownBlocks, renderMarkdownHtml, sanitizeAnswerHtml } from './markdown';

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe('hostile answers', () => {
  const cases: { name: string; md: string; gone: string; kept?: string }[] = [
    { name: 'script element', md: 'before\n\n<script>window.pwned=1</script>\n\nafter', gone: 'script' },
    { name: 'event handler attribute', md: '<img src="x.png" onerror="window.pwned=1">', gone: '[onerror]' },
    { name: 'handler on a link', md: '<a href="#a" onclick="window.pwned=1">go</a>', gone: '[onclick]', kept: 'a[href="#a"]' },
    { name: 'style element', md: '<style>body{display:none}</style>\n\ntext', gone: 'style' },
    { name: 'style attribute', md: '<p style="position:fixed;inset:0">cover</p>', gone: '[style]', kept: 'p' },
    { name: 'form', md: '<form action="http://evil.example/"><p>x</p></form>', gone: 'form' },
    { name: 'input', md: 'Password: <input type="password" name="pw">', gone: 'input' },
    { name: 'button', md: '<button type="submit">Pay</button>', gone: 'button' },
    { name: 'textarea', md: '<textarea>x</textarea>', gone: 'textarea' },
    { name: 'select', md: '<select><option>a</option></select>', gone: 'select' },
    { name: 'iframe', md: '<iframe src="http://evil.example/"></iframe>', gone: 'iframe' },
    { name: 'svg with script', md: '<svg><script>window.pwned=1</script></svg>', gone: 'svg, script' },
    { name: 'javascript: markdown link', md: '[click](javascript:window.pwned=1)', gone: 'a[href]' },
    { name: 'javascript: html link', md: '<a href="JaVaScRiPt:window.pwned=1">x</a>', gone: 'a[href]' },
    { name: 'remote markdown image', md: '![tracker](https://evil.example/t.png)', gone: 'img[src]', kept: 'img[alt="tracker"]' },
    { name: 'remote html image', md: '<img src="http://evil.example/t.png">', gone: 'img[src]' },
    { name: 'protocol-relative image', md: '<img src="//evil.example/t.png">', gone: 'img[src]' },
    { name: 'remote srcset', md: '<img srcset="a.png 1x, https://evil.example/b.png 2x">', gone: 'img[srcset]' },
    { name: 'remote video poster', md: '<video poster="https://evil.example/p.png"></video>', gone: 'video[poster]' },
    { name: 'remote table background', md: '<table background="https://evil.example/b.png"><tr><td>x</td></tr></table>', gone: '[background]' },
  ];

  it.each(cases)('$name is neutralised', ({ md, gone, kept }) => {
    const html = renderMarkdownHtml(md);
    const root = dom(html);
    expect(root.querySelector(gone)).toBeNull();
    if (kept) expect(root.querySelector(kept)).not.toBeNull();
    expect(html).not.toMatch(/pwned|evil\.example/);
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
  it.each([
    ['https://example.org/a.png', true],
    ['http://10.0.0.5/a.png', true],
    ['//example.org/a.png', true],
    ['ftp://example.org/a.png', true],
    ['http://127.0.0.1:8765/api/artifacts/a/content', false],
    ['http://localhost:8765/x.png', false],
    ['data:image/png;base64,AAAA', false],
    ['images/local.png', false],
    ['/assets/logo.png', false],
    ['a.png 1x, b.png 2x', false],
    ['a.png 1x, https://example.org/b.png 2x', true],
  ])('%s remote: %s', (value, remote) => {
    expect(isRemoteResource(value)).toBe(remote);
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
  const whole = new Marked({ gfm: true, breaks: true });
  it.each([
    '# Title\n\nIntro line\nsecond line\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n- one\n- two\n\n> quote\n\n```ts\nconst a = 1;\n```',
    '- a\n\n  continued\n- b\n\n1. x\n2. y',
    'See [the ledger][l] and [the invoice][i].\n\n[l]: http://127.0.0.1:8765/ledger\n[i]: https://example.org/i',
    'Setext\n===\n\ntext *em* **strong** `code`\n\n---\n\nend',
  ])('blockwise equals whole for %#', (md) => {
    expect(renderMarkdownHtml(md)).toBe(sanitizeAnswerHtml(whole.parse(md) as string));
  });

  it('only converts blocks it has not seen while an answer grows', () => {
    const text = 'Para one.\n\nPara two.\n\n| A |\n|---|\n| 1 |';
    const first = renderMarkdownBlocks(text);
    const grown = renderMarkdownBlocks(`${text}\n| 2 |`);
    expect(grown.slice(0, 2)).toEqual(first.slice(0, 2));
    expect(grown[2].html).not.toBe(first[2].html);
  });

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
