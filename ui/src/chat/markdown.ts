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
};

// Attributes through which an element loads something by itself, without a
// click: these may only point at this machine.
const FETCHING_ATTRS = ['src', 'srcset', 'poster', 'background'];
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** True when a resource address would make the page reach another machine. */
export function isRemoteResource(value: string): boolean {
  // srcset holds several addresses; any remote one condemns the attribute.
  for (const part of value.split(',')) {
    const address = part.trim().split(/\s+/)[0] ?? '';
    if (address === '') continue;
    const lower = address.toLowerCase();
    if (lower.startsWith('data:') || lower.startsWith('blob:')) continue;
    const scheme = /^([a-z][a-z0-9+.-]*):/.exec(lower);
    if (!scheme && !lower.startsWith('//') && !lower.startsWith('\\\\')) continue;
    if (scheme && scheme[1] !== 'http' && scheme[1] !== 'https') return true;
    try {
      const url = new URL(lower.startsWith('//') ? `http:${lower}` : lower);
      if (!LOOPBACK_HOSTS.has(url.hostname)) return true;
    } catch {
      return true;
    }
  }
  return false;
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
    for (const name of FETCHING_ATTRS) {
      const value = node.getAttribute(name);
      if (value !== null && isRemoteResource(value)) node.removeAttribute(name);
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
// seen (the growing last one); finished answers hit the cache on every redraw.
const CACHE_LIMIT = 2000;
const blockCache = new Map<string, string>();

function cached(key: string, make: () => string): string {
  const hit = blockCache.get(key);
  if (hit !== undefined) {
    // Refresh its place so the most recently used blocks survive eviction.
    blockCache.delete(key);
    blockCache.set(key, hit);
    return hit;
  }
  const html = make();
  blockCache.set(key, html);
  if (blockCache.size > CACHE_LIMIT) {
    const oldest = blockCache.keys().next().value;
    if (oldest !== undefined) blockCache.delete(oldest);
  }
  return html;
}

function linksSignature(tokens: TokensList): string {
  const names = Object.keys(tokens.links);
  return names.length === 0 ? '' : JSON.stringify(tokens.links);
}

/**
 * Converts markdown to sanitised HTML blocks. Throws when the converter
 * throws; `renderMarkdownBlocks` is the caller-facing form with the fallback.
 */
export function convertMarkdownBlocks(content: string): RenderedBlock[] {
  const tokens = converter.lexer(content);
  // Reference-style links are resolved while lexing, so a block's HTML also
  // depends on the definitions found anywhere in the answer.
  const links = linksSignature(tokens);
  const blocks: RenderedBlock[] = [];
  for (const token of tokens as Token[]) {
    if (token.type === 'space') continue;
    const key = links === '' ? token.raw : `${links}\u0000${token.raw}`;
    const html = cached(key, () => sanitizeAnswerHtml(converter.parser([token])));
    if (html !== '') blocks.push({ key, html });
  }
  return blocks;
}

/**
 * The answer as sanitised HTML blocks; on a conversion failure, one block
 * holding the text itself, escaped.
 */
export function renderMarkdownBlocks(content: string | null | undefined): RenderedBlock[] {
  if (!content) return [];
  try {
    return convertMarkdownBlocks(content);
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
