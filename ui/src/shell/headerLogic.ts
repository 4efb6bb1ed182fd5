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
