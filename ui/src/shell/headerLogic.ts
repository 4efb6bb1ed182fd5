// What the top bar derives from its inputs: the matter badge of a title, how
// the selected model is named, and which theme is in effect.
import type { ModelInfo } from '../daemon';

export function matterBadge(title: string): string | null {
  const lower = title.toLowerCase();
  if (lower.includes('reconcil')) return 'Reconciliation';
  if (lower.includes('m&a')) return 'M&A Audit';
  if (lower.includes('contract')) return 'Contract Risk';
  return null;
}

export interface ModelDisplay {
  name: string;
  badge: string;
}

export function modelDisplay(selected: string, models: readonly ModelInfo[]): ModelDisplay {
  if (selected === 'auto') return { name: 'Auto-Router', badge: 'Gemma 3 + Specialist' };
  const model = models.find((m) => m.model_id === selected);
  if (!model) return { name: selected, badge: 'Local' };
  return {
    name: selected.replace('vor-laxis-', '').replace('-v1', '').toUpperCase(),
    badge: model.parameter_size || 'On-Device',
  };
}

export function modelOptionDescription(model: ModelInfo): string {
  return model.suitability || `Specialized ${model.model_family || 'local'} model running on on-device GPU.`;
}

/** The document's resolved theme when it is one, else what the stored choice implies. */
export function effectiveTheme(documentTheme: string | null, storedTheme: string): 'light' | 'dark' {
  if (documentTheme === 'light' || documentTheme === 'dark') return documentTheme;
  return storedTheme === 'light' ? 'light' : 'dark';
}

/**
 * How the centre of the bar makes room when the window is narrow. The title
 * truncates first, down to `floor` pixels; then the items of `steps` give way
 * one after the other (the model's sub-badge, then the matter badge, then the
 * "Investigation /" crumb); last, the title and the model name may shrink
 * below any floor. Widths are in CSS pixels as the page measured them.
 */
export interface CentreMeasure {
  /** Width the centre group has between the left and right groups. */
  available: number;
  /** Width its items take now, their gaps included. */
  content: number;
  /** The truncating title (or the rename field while editing). */
  title: { now: number; natural: number; floor: number };
  /**
   * The items that give way, in order. `width` is the item's own width (also
   * while it is given way), `gap` the gap it adds beside its neighbours,
   * `shown` whether it takes room now. An absent item has width and gap 0.
   */
  steps: readonly { width: number; gap: number; shown: boolean }[];
}

/**
 * The number of items that give way (0 ... steps.length), or steps.length + 1
 * when even then the title needs less than its floor. An item comes back only
 * once it fits with a pixel to spare, so a width on the very edge does not
 * flip back and forth between two measures.
 */
export function centreGiveWay(m: CentreMeasure, current = 0): number {
  const n = m.steps.length;
  const cost = (s: CentreMeasure['steps'][number]) => (s.width > 0 ? s.width + s.gap : 0);
  const taken = m.steps.reduce((sum, s) => sum + (s.shown ? cost(s) : 0), 0);
  const base = m.content - m.title.now - taken;
  const titleNeed = Math.min(m.title.natural, m.title.floor);
  const need = (k: number) => base + titleNeed + m.steps.slice(k).reduce((sum, s) => sum + cost(s), 0);
  const first = (slack: number) => {
    let k = 0;
    while (k <= n && need(k) > m.available + slack) k += 1;
    return k;
  };
  const wanted = first(0.5);
  return wanted < current ? Math.min(first(-1), current) : wanted;
}

/**
 * Where a key moves the focus in a menu of `count` items from `current` (-1
 * for none): Down and Up step and wrap, Home and End jump; null for any
 * other key.
 */
export function menuKeyTarget(key: string, current: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return current < 0 ? 0 : (current + 1) % count;
    case 'ArrowUp':
      return current < 0 ? count - 1 : (current - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
