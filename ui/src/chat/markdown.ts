// Turns an answer's markdown into sanitised HTML, one top-level block at a
// time, so a streaming answer only pays for the block that is still growing.
//
// An answer is text the daemon (or a model behind it) wrote, so everything it
// says is treated as hostile: scripts, event handlers, styles and form
// controls are dropped, links that open a new window cannot reach back to the
// page, and nothing in an answer can make the page fetch from another machine.
import { Marked, type Token, type TokensList } from 'marked';
import createDOMPurify, { type Config, type DOMPurify } from 'dompurify';

// GitHub-flavoured markdown, and a single line feed inside a paragraph is a
// line break: answers are written line by line.
const converter = new Marked({ gfm: true, breaks: true });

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
// for the host's own page scheme.
function sameOrigin(url: URL, base: string): boolean {
  try {
    const own = new URL(base);
    return own.host !== '' && url.protocol === own.protocol && url.host === own.host;
  } catch {
    return false;
  }
}

/** The addresses a `srcset` value can make the browser fetch. */
function srcsetAddresses(value: string): string[] {
  // The browser's own reading of candidates ("url descriptors, url ..."),
  // where a comma inside a url belongs to it...
  const found: string[] = [];
  const isSpace = (c: string) => c === ' ' || c === '\t' || c === '\n' || c === '\f' || c === '\r';
  let pos = 0;
  while (pos < value.length) {
    while (pos < value.length && (isSpace(value[pos]) || value[pos] === ',')) pos += 1;
    if (pos >= value.length) break;
    const start = pos;
    while (pos < value.length && !isSpace(value[pos])) pos += 1;
    let address = value.slice(start, pos);
    if (address.endsWith(',')) {
      address = address.replace(/,+$/, '');
    } else {
      let inParens = false;
      for (; pos < value.length; pos += 1) {
        const c = value[pos];
        if (c === '(') inParens = true;
        else if (c === ')') inParens = false;
        else if (c === ',' && !inParens) {
          pos += 1;
          break;
        }
      }
    }
    if (address !== '') found.push(address);
  }
  // ...and, to be safe against any other reading, every piece between
  // commas and white space as well.
  for (const piece of value.split(/[\s,]+/)) if (piece !== '') found.push(piece);
  return found;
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

function remember(key: string, html: string): void {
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
  // The blocks the caller drew last time are reused as they stand: a block
  // too large for the cache is then still converted only once while the
  // answer grows after it.
  const drawn = new Map(previous.map((b) => [b.key, b.html]));
  // Reference-style links are resolved while lexing, so a block's HTML also
  // depends on the definitions found anywhere in the answer.
  const links = linksSignature(tokens);
  const groups = groupBlocks(tokens as Token[]);
  const blocks: RenderedBlock[] = [];
  groups.forEach((group, index) => {
    const raw = group.map((t) => t.raw).join('');
    const key = links === '' ? raw : `${links}\u0000${raw}`;
    let html = drawn.get(key) ?? lookup(key);
    if (html === undefined) html = sanitizeAnswerHtml(converter.parser(group));
    // A finished block is kept for the next time the answer is drawn anew
    // (the engagement opened again); the growing last one never is.
    if (index < groups.length - 1) remember(key, html);
    if (html !== '') blocks.push({ key, html });
  });
  return blocks;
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
