// Turns an answer's markdown into sanitised HTML, one top-level block at a
// time, so a streaming answer only pays for the block that is still growing.
//
// An answer is text the daemon (or a model behind it) wrote, so everything it
// says is treated as hostile: scripts, event handlers, styles and form
// controls are dropped, links that open a new window cannot reach back to the
// page, and nothing in an answer can make the page fetch from another machine.
import { Marked, type Token, type Tokens, type TokensList } from 'marked';
import createDOMPurify, { type Config, type DOMPurify } from 'dompurify';

/**
 * A markdown table's rows are grouped into bodies of this many rows. While an
 * answer streams, each finished group is added to the page as one body, which
 * the browser paints without painting again the rows above it; the finished
 * answer drawn at once has the same groups.
 */
const TABLE_ROW_GROUP = 16;

/** The class of tables drawn from markdown (raw HTML tables in an answer keep the plain look). */
const ANSWER_TABLE_CLASS = 'answer-table';

// GitHub-flavoured markdown, and a single line feed inside a paragraph is a
// line break: answers are written line by line.
const converter = new Marked(
  { gfm: true, breaks: true },
  {
    renderer: {
      table(token) {
        let header = '';
        for (const cell of token.header) header += this.tablecell(cell);
        let html = `<table class="${ANSWER_TABLE_CLASS}">\n<thead>\n${this.tablerow({ text: header })}</thead>\n`;
        for (let start = 0; start < token.rows.length; start += TABLE_ROW_GROUP) {
          let rows = '';
          for (const row of token.rows.slice(start, start + TABLE_ROW_GROUP)) {
            let cells = '';
            for (const cell of row) cells += this.tablecell(cell);
            rows += this.tablerow({ text: cells });
          }
          html += `<tbody>${rows}</tbody>`;
        }
        return `${html}</table>\n`;
      },
    },
  },
);

const SANITIZE_CONFIG: Config = {
  USE_PROFILES: { html: true },
  ADD_ATTR: ['target', 'rel'],
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select'],
  FORBID_ATTR: ['style'],
  // An `id` or `name` in an answer would otherwise become a property of
  // `window` and `document` (DOM clobbering), which could make the page
  // believe, for example, that it runs inside the host. The values are
  // prefixed so they can no longer shadow anything of ours.
  SANITIZE_NAMED_PROPS: true,
};

// Attributes through which an element loads something by itself, without a
// click: these may only point at this machine.
const FETCHING_ATTRS = ['src', 'poster', 'background'];
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

function baseAddress(): string {
  return typeof document !== 'undefined' ? document.baseURI : 'about:blank';
}

/**
 * True when one address, once the browser has resolved it against the
 * page's own address, would make the page reach another machine. Judging
 * the resolved form matters: the browser drops tabs and line feeds from an
 * address and reads a backslash as a slash, so "h\tttp://x" and "/\x" both
 * reach host x although neither looks like it.
 */
function isRemoteAddress(address: string, base: string): boolean {
  let url: URL;
  try {
    url = new URL(address, base);
  } catch {
    // An address the browser cannot resolve loads nothing; one we cannot
    // resolve while the browser might is dropped all the same.
    return true;
  }
  if (url.protocol === 'data:') return false;
  // A blob: object lives where the address inside it says.
  if (url.protocol === 'blob:') return isRemoteAddress(url.pathname, base);
  if (sameOrigin(url, base)) return false;
  if ((url.protocol === 'http:' || url.protocol === 'https:') && LOOPBACK_HOSTS.has(url.hostname)) return false;
  return true;
}

// Compared by scheme, host and port rather than `origin`, which is "null"
// for the host's own page scheme. `base` is known to parse: the address was
// just resolved against it.
function sameOrigin(url: URL, base: string): boolean {
  const own = new URL(base);
  return own.host !== '' && url.protocol === own.protocol && url.host === own.host;
}

/**
 * The addresses a `srcset` value can make the browser fetch: every piece
 * between commas and white space. That is a superset of the browser's own
 * reading of candidates ("url descriptors, url ..."), where a comma inside a
 * url belongs to it: a url with a comma is cut into pieces, and the piece
 * that names its scheme and host is judged as the browser would judge the
 * whole url, so no reading of the value can reach a machine none of the
 * pieces names.
 */
function srcsetAddresses(value: string): string[] {
  return value.split(/[\s,]+/).filter((piece) => piece !== '');
}

/** True when a resource address (or any candidate of a `srcset`) would make the page reach another machine. */
export function isRemoteResource(value: string, srcset = false, base: string = baseAddress()): boolean {
  const addresses = srcset ? srcsetAddresses(value) : [value];
  return addresses.some((address) => isRemoteAddress(address, base));
}

// Targets that open a new browsing context, which could otherwise reach back
// to the page through window.opener.
function opensNewContext(target: string): boolean {
  const t = target.trim().toLowerCase();
  return t !== '' && t !== '_self' && t !== '_parent' && t !== '_top';
}

let purifier: DOMPurify | null = null;

function getPurifier(): DOMPurify {
  if (purifier) return purifier;
  // A private instance: the hooks below must not leak into other users of
  // the library on the page.
  const instance = createDOMPurify(window);
  instance.addHook('afterSanitizeAttributes', (node) => {
    if (!(node instanceof Element)) return;
    const base = baseAddress();
    for (const name of FETCHING_ATTRS) {
      const value = node.getAttribute(name);
      if (value !== null && isRemoteResource(value, false, base)) node.removeAttribute(name);
    }
    const srcset = node.getAttribute('srcset');
    if (srcset !== null && isRemoteResource(srcset, true, base)) node.removeAttribute('srcset');
    // An anchor's address is only followed on a click, which the host
    // decides about; on any other element an `href` may load by itself.
    const tag = node.nodeName.toLowerCase();
    const href = node.getAttribute('href');
    if (href !== null && tag !== 'a' && tag !== 'area' && isRemoteResource(href, false, base)) {
      node.removeAttribute('href');
    }
    const target = node.getAttribute('target');
    if (target !== null && opensNewContext(target)) {
      const rel = (node.getAttribute('rel') ?? '').split(/\s+/).filter((t) => t !== '');
      const lower = rel.map((t) => t.toLowerCase());
      for (const needed of ['noopener', 'noreferrer']) {
        if (!lower.includes(needed)) rel.push(needed);
      }
      node.setAttribute('rel', rel.join(' '));
    }
  });
  purifier = instance;
  return instance;
}

/** Sanitises HTML made from an answer. */
export function sanitizeAnswerHtml(html: string): string {
  return getPurifier().sanitize(html, SANITIZE_CONFIG) as string;
}

/** What an answer shows when its markdown cannot be converted: the text itself. */
export function plainTextFallback(content: string): string {
  const escaped = content.replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return getPurifier().sanitize(escaped) as string;
}

/** One top-level block of an answer: its source and its sanitised HTML. */
export interface RenderedBlock {
  key: string;
  html: string;
  /** Set on a table drawn a piece at a time while the answer streams. */
  table?: TableRows;
}

/** A piece of a table's rows: the sanitised table holding them, and the rows' part of it. */
export interface TableChunk {
  html: string;
  inner: string;
}

/**
 * The rows of a table that grows while its answer streams. The same `id`
 * means the same table, whose `chunks` only ever grow at the end; `open`
 * holds the rows after them, which may still change.
 */
export interface TableRows {
  id: number;
  shell: string;
  chunks: readonly TableChunk[];
  open: TableChunk | null;
}

// Converted blocks by source text. A streaming answer re-lexes the whole text
// on each update (cheap) but converts and sanitises only blocks it has not
// seen; finished answers hit the cache when they are drawn again.
//
// The last block of a text is never stored: while an answer streams it is
// the one still growing, and storing each of its versions made the cache
// grow with the square of the answer. The cache is bounded by the characters
// it holds (keys and HTML), and a block too large to be worth keeping is not
// stored at all: the renderer keeps what it shows by itself.
const CACHE_CHAR_LIMIT = 1_000_000;
const ENTRY_CHAR_LIMIT = 32_000;
const blockCache = new Map<string, string>();
let cachedChars = 0;

function entryChars(key: string, html: string): number {
  return key.length + html.length;
}

// Off while the converter warms up on its own sample, which no answer shows.
let remembering = true;

function remember(key: string, html: string): void {
  if (!remembering) return;
  const size = entryChars(key, html);
  if (size > ENTRY_CHAR_LIMIT || blockCache.has(key)) return;
  // A block's source is a slice of the whole answer text; a copy keeps the
  // cache from holding on to every version of a streamed answer.
  const ownKey = JSON.parse(JSON.stringify(key)) as string;
  blockCache.set(ownKey, html);
  cachedChars += size;
  for (const [oldKey, oldHtml] of blockCache) {
    if (cachedChars <= CACHE_CHAR_LIMIT) break;
    blockCache.delete(oldKey);
    cachedChars -= entryChars(oldKey, oldHtml);
  }
}

function lookup(key: string): string | undefined {
  const hit = blockCache.get(key);
  if (hit === undefined) return undefined;
  // Refresh its place so the most recently used blocks survive eviction.
  blockCache.delete(key);
  blockCache.set(key, hit);
  return hit;
}

/** What the block cache holds now (for the renderer's benchmark and tests). */
export function markdownCacheStats(): { entries: number; chars: number } {
  return { entries: blockCache.size, chars: cachedChars };
}

/** Empties the block cache. */
export function clearMarkdownCache(): void {
  blockCache.clear();
  cachedChars = 0;
}

function linksSignature(tokens: TokensList): string {
  const names = Object.keys(tokens.links);
  return names.length === 0 ? '' : JSON.stringify(tokens.links);
}

// Elements without content, and elements whose end tag the browser supplies
// by itself, never keep a run of blocks open.
const NEVER_OPEN = new Set([
  'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr',
  'p', 'li', 'dt', 'dd', 'option', 'optgroup', 'rb', 'rt', 'rtc', 'rp',
]);
const TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9-]*)\b(?:[^>"']|"[^"]*"|'[^']*')*?(\/?)>/g;

/** Updates the list of HTML elements left open after a piece of source. */
function trackOpenElements(open: string[], source: string): void {
  const text = source.replace(/<!--[\s\S]*?(?:-->|$)/g, '');
  for (const match of text.matchAll(TAG)) {
    const [, closing, rawName, selfClosing] = match;
    const name = rawName.toLowerCase();
    if (NEVER_OPEN.has(name)) continue;
    if (closing) {
      const at = open.lastIndexOf(name);
      if (at >= 0) open.length = at;
    } else if (!selfClosing) {
      open.push(name);
    }
  }
}

/**
 * The answer's top-level tokens grouped into blocks. An HTML element opened
 * in one token and closed in a later one (a `<details>` around a table, a
 * `<div align=right>` around paragraphs) must be converted and sanitised as
 * one piece: apart, the sanitiser would close the element early and the
 * content would fall out of it.
 */
function groupBlocks(tokens: Token[]): Token[][] {
  const groups: Token[][] = [];
  let current: Token[] | null = null;
  const open: string[] = [];
  for (const token of tokens) {
    if (current === null) {
      if (token.type === 'space') continue;
      current = [token];
    } else {
      current.push(token);
    }
    if (token.type !== 'code') trackOpenElements(open, token.raw);
    if (open.length === 0) {
      groups.push(current);
      current = null;
    }
  }
  if (current !== null) groups.push(current);
  return groups;
}

/**
 * Converts markdown to sanitised HTML blocks. Throws when the converter
 * throws; `renderMarkdownBlocks` is the caller-facing form with the fallback.
 */
export function convertMarkdownBlocks(content: string, previous: readonly RenderedBlock[] = []): RenderedBlock[] {
  const tokens = converter.lexer(content);
  // Reference-style links are resolved while lexing, so a block's HTML also
  // depends on the definitions found anywhere in the answer.
  const links = linksSignature(tokens);
  return convertGroups(groupBlocks(tokens as Token[]), links, previous).map((b) => b.block);
}

interface ConvertedGroup {
  group: Token[];
  block: RenderedBlock;
}

function convertGroups(groups: Token[][], links: string, previous: readonly RenderedBlock[]): ConvertedGroup[] {
  // The blocks the caller drew last time are reused as they stand: a block
  // too large for the cache is then still converted only once while the
  // answer grows after it.
  const drawn = new Map(previous.map((b) => [b.key, b.html]));
  const blocks: ConvertedGroup[] = [];
  groups.forEach((group, index) => {
    const raw = group.map((t) => t.raw).join('');
    const key = links === '' ? raw : `${links}\u0000${raw}`;
    let html = drawn.get(key) ?? lookup(key);
    if (html === undefined) html = sanitizeAnswerHtml(converter.parser(group));
    // A finished block is kept for the next time the answer is drawn anew
    // (the engagement opened again); the growing last one never is.
    if (index < groups.length - 1) remember(key, html);
    if (html !== '') blocks.push({ group, block: { key, html } });
  });
  return blocks;
}

// ---------------------------------------------------------------------------
// Drawing a streaming answer. Each update carries the whole answer so far;
// re-reading a long table from its first row at every update costs far more
// than a frame. So the text before the block that still grows is read once,
// and a table at the end grows by its new rows: they are read on their own
// (under the table's header and delimiter lines, which decide how a row
// reads), converted and sanitised a chunk at a time, and appended.
//
// A row of a table reads the same alone as among the others, with two
// exceptions this path refuses to handle (the whole answer is then read
// anew at each update, as for any other block): link definitions, which
// reach into every cell, and HTML that could reach beyond its cell (an
// element left open, a comment, table structure). Only tags known to stay
// inside their cell are let through.

const CHUNK_ROWS = TABLE_ROW_GROUP;
const CELL_TAGS = new Set([
  'a', 'abbr', 'b', 'br', 'cite', 'code', 'del', 'em', 'i', 'img', 'ins', 'kbd', 'mark', 'q', 's', 'samp', 'small',
  'span', 'strong', 'sub', 'sup', 'u', 'var', 'wbr',
]);
const ANY_TAG = /<(?:([!?])|\/?([a-zA-Z][a-zA-Z0-9-]*))/g;

function staysInCells(source: string): boolean {
  for (const match of source.matchAll(ANY_TAG)) {
    if (match[1] !== undefined || !CELL_TAGS.has(match[2].toLowerCase())) return false;
  }
  return true;
}

function leavesNothingOpen(source: string): boolean {
  const open: string[] = [];
  trackOpenElements(open, source);
  return open.length === 0;
}

interface GrowingTable {
  id: number;
  /** Where the table starts in the answer. */
  start: number;
  /** Its header and delimiter lines, each ending in a line feed. */
  headDelim: string;
  shell: string;
  /** The sanitised table without rows, up to its closing tag. */
  shellHead: string;
  /** Where the rows of the finished chunks end. */
  rowsEnd: number;
  chunks: readonly TableChunk[];
}

/** The state of an answer drawn while it streams; pass the last one back with the grown text. */
export interface MarkdownStream {
  /** The text these blocks show. */
  text: string;
  blocks: readonly RenderedBlock[];
  /** Blocks before `base`, which further text cannot change. */
  frozen: readonly RenderedBlock[];
  base: number;
  table: GrowingTable | null;
  /** Set when this text must be read as a whole at each update. */
  whole: boolean;
}

const TBODY_OPEN = '<tbody>';
const TBODY_CLOSE = '</tbody>';
const SHELL_END = '</table>\n';
const TABLE_END = `${TBODY_CLOSE}${SHELL_END}`;
let nextTableId = 1;

// Each chunk is one row group of the table, as the whole table converted at
// once would have it.
function tableHtml(t: GrowingTable, open: TableChunk | null): string {
  const chunks = open === null ? t.chunks : [...t.chunks, open];
  return t.shellHead + chunks.map((c) => `${TBODY_OPEN}${c.inner}${TBODY_CLOSE}`).join('') + SHELL_END;
}

function tableBlock(t: GrowingTable, open: TableChunk | null, key: string): RenderedBlock {
  let html: string | null = null;
  const table: TableRows = { id: t.id, shell: t.shell, chunks: t.chunks, open };
  return {
    key,
    table,
    // Only callers that want the whole text pay for joining it.
    get html() {
      html ??= tableHtml(t, open);
      return html;
    },
  };
}

/** Converts rows (whole lines) of a table; null when they do not read as rows of it. */
function convertRows(t: GrowingTable, rows: string, count: number): TableChunk | null {
  const tokens = converter.lexer(t.headDelim + rows);
  const first = tokens[0] as Tokens.Table | undefined;
  if (linksSignature(tokens) !== '' || first?.type !== 'table' || first.rows.length !== count) return null;
  const html = sanitizeAnswerHtml(converter.parser([first]));
  const head = t.shellHead + TBODY_OPEN;
  if (!html.startsWith(head) || !html.endsWith(TABLE_END)) return null;
  return { html, inner: html.slice(head.length, html.length - TABLE_END.length) };
}

function startTable(token: Tokens.Table, start: number): GrowingTable | null {
  const headerEnd = token.raw.indexOf('\n');
  const delimEnd = headerEnd < 0 ? -1 : token.raw.indexOf('\n', headerEnd + 1);
  // Until its delimiter line is complete, what looks like a table may not be one.
  if (delimEnd < 0 || !staysInCells(token.raw)) return null;
  const headDelim = token.raw.slice(0, delimEnd + 1);
  const shell = sanitizeAnswerHtml(converter.parser(converter.lexer(headDelim)));
  if (!shell.endsWith(SHELL_END)) return null;
  const shellHead = shell.slice(0, shell.length - SHELL_END.length);
  return { id: nextTableId++, start, headDelim, shell, shellHead, rowsEnd: start + delimEnd + 1, chunks: [] };
}

interface TableStep {
  table: GrowingTable;
  block: RenderedBlock;
  /** Where the table ends when a line after it shows it has ended; -1 while it may grow. */
  end: number;
  /** Where text after the table starts (the table's end, or a last line that is no row yet). */
  after: number;
}

/** The table with the rows the text now holds; null when it must be read as a whole instead. */
function growTable(t: GrowingTable, text: string): TableStep | null {
  const pending = text.slice(t.rowsEnd);
  const tokens = converter.lexer(t.headDelim + pending);
  const first = tokens[0] as Tokens.Table | undefined;
  if (linksSignature(tokens) !== '' || first?.type !== 'table') return null;
  const lines = pending.split('\n');
  const complete = lines.length - 1;
  const rowCount = first.rows.length;
  if (rowCount > lines.length) return null;
  // Only a whole line is judged: a line still being written may yet turn
  // out to be a row or not.
  const ended = complete > rowCount;
  const rowLines = lines.slice(0, rowCount);
  const rowText = rowLines.map((line, i) => (i < complete ? `${line}\n` : line)).join('');
  if (!staysInCells(rowText)) return null;
  if (/[<>]/.test(rowText) && !leavesNothingOpen(text.slice(t.start, t.rowsEnd + rowText.length))) return null;

  let table = t;
  let done = 0;
  const finishedRows = Math.min(rowCount, complete);
  while (finishedRows - done >= CHUNK_ROWS || (ended && finishedRows > done)) {
    const take = Math.min(CHUNK_ROWS, finishedRows - done);
    const source = rowLines
      .slice(done, done + take)
      .map((line) => `${line}\n`)
      .join('');
    const chunk = convertRows(table, source, take);
    if (chunk === null) return null;
    table = { ...table, chunks: [...table.chunks, chunk], rowsEnd: table.rowsEnd + source.length };
    done += take;
  }
  let open: TableChunk | null = null;
  if (rowCount > done) {
    const source = rowLines.slice(done).join('\n') + (rowCount <= complete ? '\n' : '');
    open = convertRows(table, source, rowCount - done);
    if (open === null) return null;
  }
  const rowsEnd = t.rowsEnd + rowText.length;
  const block = tableBlock(table, open, text.slice(t.start, rowsEnd));
  return { table, block, end: ended ? rowsEnd : -1, after: rowsEnd };
}

function wholeStream(text: string, previous: readonly RenderedBlock[]): MarkdownStream {
  return { text, blocks: convertMarkdownBlocks(text, previous), frozen: [], base: 0, table: null, whole: true };
}

/** Draws `text`, which either grows `state.text` or replaces it. */
function advanceStream(text: string, state: MarkdownStream | null): MarkdownStream {
  const previous = state?.blocks ?? [];
  if (state === null || !text.startsWith(state.text)) {
    state = { text: '', blocks: [], frozen: [], base: 0, table: null, whole: false };
  }
  if (state.whole) return wholeStream(text, previous);
  let { frozen, base, table } = state;
  for (;;) {
    if (table !== null) {
      const step = growTable(table, text);
      if (step === null) return wholeStream(text, previous);
      if (step.end < 0) {
        // Whatever follows the table's rows is a line still being written.
        const rest = text.length > step.after ? convertMarkdownBlocks(text.slice(step.after), previous) : [];
        return { text, blocks: [...frozen, step.block, ...rest], frozen, base, table: step.table, whole: false };
      }
      const finished = step.block;
      remember(finished.key, finished.html);
      frozen = [...frozen, finished];
      base = step.end;
      table = null;
      continue;
    }
    // Nothing before `base` changes any more: only the text after it is
    // read again.
    const tail = text.slice(base);
    const tokens = converter.lexer(tail);
    if (linksSignature(tokens) !== '') return wholeStream(text, previous);
    const groups = groupBlocks(tokens as Token[]);
    const converted = convertGroups(groups, '', previous);
    const last = groups[groups.length - 1];
    if (last?.length === 1 && last[0].type === 'table') {
      const offset = tokens
        .slice(0, tokens.indexOf(last[0]))
        .reduce((sum, t) => sum + t.raw.length, 0);
      const started = tail.startsWith(last[0].raw, offset) ? startTable(last[0] as Tokens.Table, base + offset) : null;
      if (started !== null) {
        frozen = [...frozen, ...converted.filter((c) => c.group !== last).map((c) => c.block)];
        base = started.start;
        table = started;
        continue;
      }
    }
    return { text, blocks: [...frozen, ...converted.map((c) => c.block)], frozen, base, table: null, whole: false };
  }
}

// A small answer that goes through every path a real one takes: the kinds of
// block, inline markup, a link and an image for the sanitiser's address
// checks, and a table that grows by a whole row group, then is finished.
const WARM_UP_HEAD = [
  '## Summary',
  '',
  'The **ledger** and the *register* agree to `0.00`; see [the note](#note) and ![logo](logo.png).<br>',
  '',
  '- matched',
  '  1. nested',
  '',
  '> checked',
  '',
  '```',
  'total = 0',
  '```',
  '',
  '---',
  '',
  '| Item | Amount |',
  '|:---|--:|',
  '',
].join('\n');

/**
 * Steps that read a small sample answer as it would stream, keeping nothing;
 * each step is meant to run in a task of its own. The first answer of a
 * session otherwise pays, in the task that draws its first words, for
 * compiling the converter's and the sanitiser's patterns: tens of
 * milliseconds, in one task.
 */
export function markdownWarmUpSteps(): Array<() => void> {
  const rows = Array.from({ length: TABLE_ROW_GROUP + 2 }, (_, r) => `| Row ${r} | ${r}.00 |\n`);
  const texts = rows.map((_, r) => WARM_UP_HEAD + rows.slice(0, r + 1).join(''));
  texts.push(`${WARM_UP_HEAD}${rows.join('')}\nDone.`);
  let tokens: TokensList | null = null;
  let html = '';
  let state: MarkdownStream | null = null;
  const quietly = (work: () => void) => () => {
    remembering = false;
    try {
      work();
    } finally {
      remembering = true;
    }
  };
  // Lexing, converting and sanitising each warm up in a step of their own
  // first: the first streamed text would otherwise pay for all three at once.
  return [
    () => {
      tokens = converter.lexer(WARM_UP_HEAD + rows.join(''));
    },
    () => {
      if (tokens) html = converter.parser(tokens);
    },
    () => {
      sanitizeAnswerHtml(html);
    },
    ...texts.map((text) =>
      quietly(() => {
        state = streamMarkdown(text, state);
      }),
    ),
  ];
}

/**
 * The answer's blocks for `content`, given the state returned for the text
 * drawn before (null the first time). A text that grows the one before is
 * read only from where it can still change.
 */
export function streamMarkdown(content: string | null | undefined, state: MarkdownStream | null): MarkdownStream {
  const text = content ?? '';
  if (text === '') return { text, blocks: [], frozen: [], base: 0, table: null, whole: false };
  try {
    return advanceStream(text, state);
  } catch (error) {
    console.error('Failed to parse Markdown:', error);
    const blocks = [{ key: `\u0001${text}`, html: plainTextFallback(text) }];
    return { text, blocks, frozen: [], base: 0, table: null, whole: true };
  }
}

/**
 * The answer as sanitised HTML blocks; on a conversion failure, one block
 * holding the text itself, escaped.
 */
export function renderMarkdownBlocks(
  content: string | null | undefined,
  previous: readonly RenderedBlock[] = [],
): RenderedBlock[] {
  if (!content) return [];
  try {
    return convertMarkdownBlocks(content, previous);
  } catch (error) {
    console.error('Failed to parse Markdown:', error);
    return [{ key: `\u0001${content}`, html: plainTextFallback(content) }];
  }
}

/** The whole answer as one sanitised HTML text (for callers that want a string). */
export function renderMarkdownHtml(content: string | null | undefined): string {
  return renderMarkdownBlocks(content)
    .map((b) => b.html)
    .join('');
}
