// How the centre of the top bar makes room: the title truncates to its floor
// first, then the model's sub-badge, the matter badge and the crumb give way
// in that order, and a measure taken after giving way agrees with the one
// taken before (the bar must not flip between two states).
import { describe, expect, it } from 'vitest';
import { centreGiveWay, type CentreMeasure } from './headerLogic';

// Widths as the sample engagement measures at the default font: the
// "Gemma 3 + Specialist" sub-badge, the "Reconciliation" badge, the
// "Investigation /" crumb; everything else (paddings, pen icon, gaps, the
// model trigger without its sub-badge) takes OTHER.
const SUB_BADGE = { width: 126, gap: 6 };
const MATTER = { width: 98, gap: 6 };
const CRUMB = { width: 85, gap: 6 };
const OTHER = 191;
const FLOOR = 96;

interface Bar {
  title: number;
  steps: { width: number; gap: number }[];
}
const sample: Bar = { title: 400, steps: [SUB_BADGE, MATTER, CRUMB] };

/** What the page measures with `level` items given way in a centre `available` wide. */
function measure(bar: Bar, level: number, available: number): CentreMeasure {
  const steps = bar.steps.map((s, i) => ({ ...s, shown: s.width > 0 && i >= level }));
  const taken = steps.reduce((sum, s) => sum + (s.shown ? s.width + s.gap : 0), 0);
  // The title takes what is left, never less than nothing nor more than its text.
  const now = Math.max(0, Math.min(bar.title, available - OTHER - taken));
  return { available, content: OTHER + taken + now, title: { now, natural: bar.title, floor: FLOOR }, steps };
}

/** Measures again after every change, as the bar does, until the answer holds. */
function settle(bar: Bar, available: number, start = 0): number {
  let level = start;
  for (let round = 0; round < 10; round += 1) {
    const next = centreGiveWay(measure(bar, level, available), level);
    if (next === level) return level;
    level = next;
  }
  throw new Error(`no steady answer at ${available}px`);
}

const FULL = OTHER + FLOOR + 132 + 104 + 91; // 614

describe('centreGiveWay', () => {
  it.each([
    ['a wide bar keeps everything', sample, 1400, 0],
    ['the title truncates to its floor before anything gives way', sample, FULL, 0],
    ['the sub-badge goes first', sample, FULL - 1, 1],
    ['and alone while that is enough', sample, FULL - 132, 1],
    ['the matter badge next', sample, FULL - 133, 2],
    ['then the crumb', sample, FULL - 132 - 104 - 1, 3],
    ['past the crumb the title and the model name shrink', sample, FULL - 132 - 104 - 91 - 1, 4],
    ['a short title needs only its own width', { ...sample, title: 60 }, FULL - 36, 0],
    ['an absent matter badge is skipped', { ...sample, steps: [SUB_BADGE, { width: 0, gap: 0 }, CRUMB] }, FULL - 104 - 133, 3],
  ])('%s', (_name, bar, available, expected) => {
    expect(settle(bar, available)).toBe(expected);
  });

  it('comes back only with a pixel to spare', () => {
    const edge = FULL - 132; // exactly what level 1 needs
    expect(centreGiveWay(measure(sample, 2, edge), 2)).toBe(2);
    expect(centreGiveWay(measure(sample, 2, edge + 1), 2)).toBe(1);
    expect(centreGiveWay(measure(sample, 1, edge), 1)).toBe(1);
  });

  it('settles at every width from far too narrow to wide, in order', () => {
    let previous = Infinity;
    for (let available = 150; available <= 900; available += 0.25) {
      const level = settle(sample, available);
      expect(level).toBeLessThanOrEqual(previous);
      previous = level;
      // Widening from the narrowest state agrees, except within a pixel of an edge.
      if (settle(sample, available - 1.5) === level) expect(settle(sample, available, 4)).toBe(level);
      // Whatever is given way, what stays fits (the last level shrinks the rest).
      if (level <= 3) {
        const m = measure(sample, level, available);
        expect(m.content).toBeLessThanOrEqual(available + 0.5);
        expect(m.title.now).toBeGreaterThanOrEqual(Math.min(FLOOR, sample.title) - 0.5);
      }
    }
    expect(previous).toBe(0);
  });

  it('the rename field keeps half its width before the sub-badge gives way', () => {
    const m = (available: number, level: number): CentreMeasure => {
      const shown = level === 0;
      const other = 12 + 141;
      const now = Math.min(320, available - other - (shown ? 132 : 0));
      return {
        available,
        content: other + (shown ? 132 : 0) + now,
        title: { now, natural: 320, floor: 160 },
        steps: [{ ...SUB_BADGE, shown }, { width: 0, gap: 0, shown: false }, { width: 0, gap: 0, shown: false }],
      };
    };
    expect(centreGiveWay(m(153 + 132 + 160, 0), 0)).toBe(0);
    expect(centreGiveWay(m(153 + 132 + 159, 0), 0)).toBe(1);
  });
});
