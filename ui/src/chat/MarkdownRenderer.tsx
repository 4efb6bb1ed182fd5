// Draws an answer's markdown as sanitised HTML.
//
// A streaming answer changes many times a second and is usually long, so the
// renderer keeps the DOM of the blocks that did not change and replaces only
// those that did (normally the last one), and while text keeps growing it
// coalesces updates to one per animation frame. The result is the same DOM
// that converting the whole text at once would give.
import { useLayoutEffect, useRef } from 'react';
import { renderMarkdownBlocks, type RenderedBlock } from './markdown';

export interface MarkdownRendererProps {
  content: string | null | undefined;
  className?: string;
}

interface DrawnBlock extends RenderedBlock {
  nodes: ChildNode[];
}

function htmlToNodes(html: string): ChildNode[] {
  // A detached element parses the already-sanitised HTML exactly as the
  // container's innerHTML would, without running anything.
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return Array.from(holder.childNodes);
}

/** Brings the container's children in line with the blocks, touching only what changed. */
function drawBlocks(container: HTMLElement, drawn: DrawnBlock[], blocks: RenderedBlock[]): DrawnBlock[] {
  let same = 0;
  while (same < drawn.length && same < blocks.length && drawn[same].html === blocks[same].html) same += 1;
  for (let i = same; i < drawn.length; i += 1) {
    for (const node of drawn[i].nodes) node.remove();
  }
  // Kept blocks take the new key: it is the same text, from the newest
  // version of the answer.
  const next = drawn.slice(0, same).map((block, i) => ({ ...block, key: blocks[i].key }));
  for (let i = same; i < blocks.length; i += 1) {
    const nodes = htmlToNodes(blocks[i].html);
    container.append(...nodes);
    next.push({ key: blocks[i].key, html: blocks[i].html, nodes });
  }
  return next;
}

export function MarkdownRenderer({ content, className = '' }: MarkdownRendererProps) {
  const containerRef = useRef<HTMLDivElement>(null);
  const drawnRef = useRef<DrawnBlock[]>([]);
  const shownTextRef = useRef<string>('');
  const wantedTextRef = useRef<string>('');
  const frameRef = useRef<number | null>(null);

  const text = content ?? '';

  useLayoutEffect(() => {
    wantedTextRef.current = text;
    const draw = () => {
      frameRef.current = null;
      const container = containerRef.current;
      if (!container) return;
      const wanted = wantedTextRef.current;
      if (wanted === shownTextRef.current) return;
      drawnRef.current = drawBlocks(container, drawnRef.current, renderMarkdownBlocks(wanted, drawnRef.current));
      shownTextRef.current = wanted;
    };
    const shown = shownTextRef.current;
    const growing = shown !== '' && text.length > shown.length && text.startsWith(shown);
    if (growing && typeof requestAnimationFrame === 'function') {
      // A streaming answer: draw at most once per frame, with the newest text.
      if (frameRef.current === null) frameRef.current = requestAnimationFrame(draw);
      return;
    }
    if (frameRef.current !== null) {
      cancelAnimationFrame(frameRef.current);
      frameRef.current = null;
    }
    draw();
  }, [text]);

  useLayoutEffect(
    () => () => {
      if (frameRef.current !== null) cancelAnimationFrame(frameRef.current);
      frameRef.current = null;
    },
    [],
  );

  const classes = className ? `markdown-content-renderer ${className}` : 'markdown-content-renderer';
  return <div className={classes} ref={containerRef} />;
}
