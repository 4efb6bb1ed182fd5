// Layout checks shared by the window-size and the zoom tests, run in the page.
import type { Page } from 'playwright-core';

/** Every pair of visible top-bar elements that overlap, and every one past the window's edge. */
export function topBarFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const header = document.querySelector('.wb-header')!;
    const name = (e: Element) => `${e.tagName.toLowerCase()}.${[...e.classList].join('.')}`;
    // Parts of an icon are drawn inside the icon; the icon itself is the item.
    const items = [...header.querySelectorAll('*')].filter((e) => {
      if (e.closest('svg') && e.tagName.toLowerCase() !== 'svg') return false;
      if (e.closest('.wb-model-dropdown-menu')) return false;
      const box = e.getBoundingClientRect();
      return box.width > 0 && box.height > 0 && e.checkVisibility({ visibilityProperty: true, opacityProperty: false });
    });
    const faults: string[] = [];
    const width = document.documentElement.clientWidth;
    for (const e of items) {
      const b = e.getBoundingClientRect();
      if (b.left < -0.5 || b.right > width + 0.5) faults.push(`${name(e)} passes the edge: ${b.left}..${b.right} of ${width}`);
    }
    for (let i = 0; i < items.length; i += 1) {
      for (let j = i + 1; j < items.length; j += 1) {
        const [p, q] = [items[i], items[j]];
        if (p.contains(q) || q.contains(p)) continue;
        const a = p.getBoundingClientRect();
        const b = q.getBoundingClientRect();
        const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (x > 0.5 && y > 0.5) faults.push(`${name(p)} overlaps ${name(q)} by ${x.toFixed(1)}x${y.toFixed(1)}`);
      }
    }
    return faults;
  });
}

/**
 * Why a control cannot be used where it is drawn: outside the window, or
 * covered or clipped at its middle (what a click there would hit instead).
 * Null when it can be.
 */
export function unreachable(page: Page, selector: string): Promise<string | null> {
  return page.evaluate((sel) => {
    const e = document.querySelector(sel);
    if (!e) return `${sel} is not on the page`;
    const b = e.getBoundingClientRect();
    const [w, h] = [document.documentElement.clientWidth, document.documentElement.clientHeight];
    if (b.width < 1 || b.height < 1) return `${sel} has no size`;
    if (b.left < -0.5 || b.top < -0.5 || b.right > w + 0.5 || b.bottom > h + 0.5) {
      return `${sel} at ${b.left.toFixed(0)},${b.top.toFixed(0)}..${b.right.toFixed(0)},${b.bottom.toFixed(0)} passes the window ${w}x${h}`;
    }
    // Every corner region and the middle must be the control's own: clipping
    // by an ancestor shows as another element at a corner.
    // Points a quarter in from each corner lie inside a round button too.
    const [dx, dy] = [b.width / 4, b.height / 4];
    const points: [number, number][] = [
      [(b.left + b.right) / 2, (b.top + b.bottom) / 2],
      [b.left + dx, b.top + dy],
      [b.right - dx, b.top + dy],
      [b.left + dx, b.bottom - dy],
      [b.right - dx, b.bottom - dy],
    ];
    for (const [x, y] of points) {
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(e === hit || e.contains(hit))) {
        const what = hit ? `${hit.tagName.toLowerCase()}.${[...hit.classList].join('.')}` : 'nothing';
        return `${sel} at ${x.toFixed(0)},${y.toFixed(0)} is under ${what}`;
      }
    }
    return null;
  }, selector);
}
