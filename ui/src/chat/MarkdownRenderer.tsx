// Draws an answer's markdown as sanitised HTML.
//
// A streaming answer changes many times a second and is usually long, so the
// renderer keeps the DOM of the blocks that did not change and replaces only
// those that did (normally the last one); a table that grows gets its new
// row groups appended to the table already shown. While text keeps growing it
// coalesces updates to one per animation frame. The result is the same DOM
// that converting the whole text at once would give.
import { useLayoutEffect, useRef } from 'react';
import { streamMarkdown, type MarkdownStream, type RenderedBlock, type TableChunk } from './markdown';

export interface MarkdownRendererProps {
  content: string | null | undefined;
  className?: string;
}

interface DrawnTable {
  id: number;
  element: HTMLTableElement;
  chunks: number;
  /** The row group of the rows after the finished chunks, which is replaced as they change. */
  open: HTMLTableSectionElement | null;
}

interface DrawnBlock {
  key: string;
  html: string | null;
  nodes: ChildNode[];
  table: DrawnTable | null;
}

function htmlToNodes(html: string): ChildNode[] {
  // A detached element parses the already-sanitised HTML exactly as the
  // container's innerHTML would, without running anything.
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return Array.from(holder.childNodes);
}

/**
 * Appends the row group of a sanitised piece of a table; the piece is parsed
 * whole, as the sanitiser wrote it.
 */
function appendRows(table: HTMLTableElement, chunk: TableChunk): HTMLTableSectionElement | null {
  const holder = document.createElement('div');
  holder.innerHTML = chunk.html;
  const body = holder.querySelector('table')?.tBodies[0];
  if (!body) return null;
  table.append(body);
  return body;
}

/** Brings a drawn table in line with its rows: new finished chunks appended, the open rows replaced. */
function updateTable(drawn: DrawnTable, block: RenderedBlock): DrawnTable {
  const rows = block.table!;
  drawn.open?.remove();
  for (const chunk of rows.chunks.slice(drawn.chunks)) appendRows(drawn.element, chunk);
  const open = rows.open ? appendRows(drawn.element, rows.open) : null;
  return { ...drawn, chunks: rows.chunks.length, open };
}

function drawNew(block: RenderedBlock): DrawnBlock {
  if (!block.table) return { key: block.key, html: block.html, nodes: htmlToNodes(block.html), table: null };
  const nodes = htmlToNodes(block.table.shell);
  const element = nodes.find((n): n is HTMLTableElement => n instanceof HTMLTableElement);
  if (!element) return { key: block.key, html: block.html, nodes: htmlToNodes(block.html), table: null };
  const table = updateTable({ id: block.table.id, element, chunks: 0, open: null }, block);
  return { key: block.key, html: null, nodes, table };
}

/** The drawn block kept for `block`, updated in place, or null when it must be drawn anew. */
function keep(drawn: DrawnBlock, block: RenderedBlock): DrawnBlock | null {
  if (drawn.table && block.table && drawn.table.id === block.table.id) {
    return { ...drawn, key: block.key, table: updateTable(drawn.table, block) };
  }
  // Kept blocks take the new key: it is the same text, from the newest
  // version of the answer.
  if (!block.table && drawn.html !== null && drawn.html === block.html) return { ...drawn, key: block.key };
  return null;
}

/** Brings the container's children in line with the blocks, touching only what changed. */
function drawBlocks(container: HTMLElement, drawn: DrawnBlock[], blocks: readonly RenderedBlock[]): DrawnBlock[] {
  const next: DrawnBlock[] = [];
  while (next.length < drawn.length && next.length < blocks.length) {
    const kept = keep(drawn[next.length], blocks[next.length]);
    if (kept === null) break;
    next.push(kept);
  }
  for (let i = next.length; i < drawn.length; i += 1) {
    for (const node of drawn[i].nodes) node.remove();
  }
  for (let i = next.length; i < blocks.length; i += 1) {
    const block = drawNew(blocks[i]);
    container.append(...block.nodes);
    next.push(block);
  }
  return next;
}

function cancelScheduled(
  frame: { current: number | null },
  task: { current: ReturnType<typeof setTimeout> | null },
): void {
  if (frame.current !== null) cancelAnimationFrame(frame.current);
  frame.current = null;
  if (task.current !== null) clearTimeout(task.current);
  task.current = null;
}

export function MarkdownRenderer({ content, className = '' }: MarkdownRendererProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const drawnRef = useRef<DrawnBlock[]>([]);
  const streamRef = useRef<MarkdownStream | null>(null);
  const shownTextRef = useRef<string>('');
  const wantedTextRef = useRef<string>('');
  const frameRef = useRef<number | null>(null);
  const taskRef = useRef<ReturnType<typeof setTimeout> | null>(null);

  const text = content ?? '';

  // A streaming answer is drawn at most once per frame, with the newest
  // text, in two tasks of their own just after the frame. The first reads
  // and converts the new text; the second puts it on the page and has the
  // browser lay it out there and then, so that the frame after only paints.
  // For a long table converting rows, laying the table out and painting it
  // each take a good part of a frame; in one task they would keep the page
  // from answering input for that much longer.
  const convert = (wanted: string): MarkdownStream => {
    const stream = streamMarkdown(wanted, streamRef.current);
    streamRef.current = stream;
    return stream;
  };
  const show = (container: HTMLElement, stream: MarkdownStream) => {
    drawnRef.current = drawBlocks(container, drawnRef.current, stream.blocks);
    shownTextRef.current = stream.text;
  };

  const scheduleDraw = () => {
    if (frameRef.current !== null || taskRef.current !== null) return;
    frameRef.current = requestAnimationFrame(() => {
      frameRef.current = null;
      taskRef.current = setTimeout(() => {
        const wanted = wantedTextRef.current;
        const stream = convert(wanted);
        taskRef.current = setTimeout(() => {
          taskRef.current = null;
          const container = containerRef.current;
          if (!container) return;
          show(container, stream);
          container.getBoundingClientRect();
          // Text that came in the meantime is drawn after the next frame.
          if (wantedTextRef.current !== wanted) scheduleDraw();
        }, 0);
      }, 0);
    });
  };

  useLayoutEffect(() => {
    wantedTextRef.current = text;
    const container = containerRef.current;
    if (!container) return;
    const shown = shownTextRef.current;
    const growing = shown !== '' && text.length > shown.length && text.startsWith(shown);
    if (growing && typeof requestAnimationFrame === 'function') {
      scheduleDraw();
      return;
    }
    cancelScheduled(frameRef, taskRef);
    if (text === shown && streamRef.current?.text === text) return;
    show(container, convert(text));
  }, [text]);

  useLayoutEffect(() => () => cancelScheduled(frameRef, taskRef), []);

  const classes = className ? `markdown-content-renderer ${className}` : 'markdown-content-renderer';
  return <div className={classes} ref={containerRef} />;
}
