// The settings dialog's tabs and the choices each control offers, as data:
// values are what the settings record stores, labels what the user reads.
import type { ModelInfo } from '../daemon';
import type { WorkbenchSettings } from '../settings/workbenchSettings';

export type SettingsTabId = 'appearance' | 'layout' | 'chat' | 'agent' | 'hardware' | 'privacy';

export interface SettingsTab {
  id: SettingsTabId;
  button: string;
  /** Empty for the hardware tab, whose panel brings its own. */
  title: string;
  description: string;
}

export const SETTINGS_TABS: readonly SettingsTab[] = [
  {
    id: 'appearance',
    button: 'Appearance',
    title: 'Visual Theme & Palette',
    description: 'Customize the workstation design language to your preferred visual comfort.',
  },
  {
    id: 'layout',
    button: 'Layout & Panels',
    title: 'Workbench Layout Preferences',
    description: 'Manage default panel widths, collapse behavior, and initial modes.',
  },
  {
    id: 'chat',
    button: 'Chat & Models',
    title: 'Chat & Inference Controls',
    description: 'Configure default models, streaming options, and citation displays.',
  },
  {
    id: 'agent',
    button: 'Agent Behavior',
    title: 'Agent Cognitive Strategy',
    description: 'Governs depth of reasoning, bounded loops, and local memory.',
  },
  { id: 'hardware', button: 'Hardware & Telemetry', title: '', description: '' },
  {
    id: 'privacy',
    button: 'Privacy & Security',
    title: 'Privacy & Local Data Protection',
    description: 'Kavri is engineered for strict enterprise compliance and local execution.',
  },
];

export interface Choice {
  value: string;
  label: string;
}

export const THEME_CHOICES: readonly (Choice & { emoji: string })[] = [
  { value: 'system', label: 'System', emoji: '💻' },
  { value: 'light', label: 'Light', emoji: '☀️' },
  { value: 'dark', label: 'Dark', emoji: '🌙' },
];

export const ACCENT_CHOICES: readonly (Choice & { dot: string })[] = [
  { value: 'blue', label: 'Blue', dot: '#3b82f6' },
  { value: 'emerald', label: 'Emerald', dot: '#10b981' },
  { value: 'indigo', label: 'Indigo', dot: '#6366f1' },
  { value: 'amber', label: 'Amber', dot: '#f59e0b' },
  { value: 'slate', label: 'Slate', dot: '#64748b' },
];

export const FONT_SIZE_CHOICES: readonly Choice[] = [
  { value: 'sm', label: 'Compact' },
  { value: 'md', label: 'Normal' },
  { value: 'lg', label: 'Large' },
];

export const DENSITY_CHOICES: readonly Choice[] = ['compact', 'comfortable'].map((value) => ({
  value,
  label: value.charAt(0).toUpperCase() + value.slice(1),
}));

export const ANIMATION_CHOICES: readonly Choice[] = [
  { value: 'standard', label: 'Standard' },
  { value: 'reduced', label: 'Reduced Motion' },
];

export const MODE_CHOICES: readonly Choice[] = [
  { value: 'chat', label: 'Chat Mode' },
  { value: 'artifact', label: 'Artifact Mode' },
  { value: 'document', label: 'Document Mode' },
  { value: 'data', label: 'Data Mode' },
  { value: 'task', label: 'Task Mode' },
  { value: 'focus', label: 'Focus Mode' },
];

export const REASONING_CHOICES: readonly Choice[] = ['FAST', 'BALANCED', 'DEEP'].map((value) => ({
  value,
  label: value.charAt(0) + value.slice(1).toLowerCase(),
}));

/** "Auto (Cognitive Router)" first, then one option per model in list order. */
export function modelChoices(models: readonly ModelInfo[]): Choice[] {
  return [
    { value: 'auto', label: 'Auto (Cognitive Router)' },
    ...models.map((m) => ({ value: m.model_id, label: `${m.model_id} (${m.parameter_size || 'Local'})` })),
  ];
}

/**
 * The option a select shows for a stored value: the value itself when an
 * option carries it, else the first option. Only showing changes; the stored
 * value stays until the user picks.
 */
export function shownChoice(choices: readonly Choice[], stored: unknown): string {
  const match = choices.find((c) => c.value === stored);
  return match ? match.value : (choices[0]?.value ?? '');
}

/** What "Reset Layout" writes, in one update. */
export const LAYOUT_RESET: Readonly<Partial<WorkbenchSettings>> = Object.freeze({
  leftPanelWidth: 260,
  rightPanelWidth: 380,
  leftPanelCollapsed: false,
  rightPanelCollapsed: false,
});
