// The page's preferences record: its keys, defaults and the checks a stored
// copy must pass before the page trusts it. Nothing here touches storage or
// the document; the store (settingsStore.ts) does that.

export type ThemeSetting = 'system' | 'light' | 'dark';
export type AccentColor = 'blue' | 'emerald' | 'indigo' | 'amber' | 'slate';

export interface WorkbenchSettings {
  schemaVersion: number;
  theme: ThemeSetting;
  accentColor: AccentColor;
  fontSize: string;
  density: string;
  animationLevel: string;
  borderRadius: string;
  leftPanelWidth: number;
  rightPanelWidth: number;
  leftPanelCollapsed: boolean;
  rightPanelCollapsed: boolean;
  defaultMode: string;
  activeMode: string;
  defaultModelId: string;
  autoModelSelection: boolean;
  streaming: boolean;
  showCitations: boolean;
  showProvenance: boolean;
  confirmHighRisk: boolean;
  reasoningDepth: string;
  memoryEnabled: boolean;
  automaticRetrieval: boolean;
  taskTimeoutSeconds: number;
  autoFocusArtifact: boolean;
  retentionDays: number;
  notifyOnTaskComplete: boolean;
  notifyOnTaskFailed: boolean;
  notifyOnApprovalRequired: boolean;
  firstLaunchCompleted: boolean;
  localProcessingOnly: boolean;
  telemetryEnabled: boolean;
  diagnosticLogging: boolean;
  /** Keys written by other builds are kept and written back unchanged. */
  [extra: string]: unknown;
}

export const SETTINGS_STORAGE_KEY = 'kavri_workbench_settings_v1';
export const LEGACY_SETTINGS_STORAGE_KEY = 'vorlaxis_workbench_settings_v1';

export const THEMES: readonly ThemeSetting[] = ['system', 'light', 'dark'];
export const ACCENT_COLORS: readonly AccentColor[] = ['blue', 'emerald', 'indigo', 'amber', 'slate'];

/** The drag range of the left panel; stored widths outside it are brought back in. */
export const LEFT_WIDTH_MIN = 200;
export const LEFT_WIDTH_MAX = 380;
/** The narrowest the right panel can be dragged, and the widest width a restart honours. */
export const RIGHT_WIDTH_MIN = 340;
export const RIGHT_WIDTH_MAX = 900;

export const DEFAULT_SETTINGS: Readonly<WorkbenchSettings> = Object.freeze({
  schemaVersion: 1,
  theme: 'system',
  accentColor: 'blue',
  fontSize: 'md',
  density: 'comfortable',
  animationLevel: 'standard',
  borderRadius: 'rounded',
  leftPanelWidth: 260,
  rightPanelWidth: 400,
  leftPanelCollapsed: false,
  rightPanelCollapsed: false,
  defaultMode: 'chat',
  activeMode: 'chat',
  defaultModelId: 'auto',
  autoModelSelection: true,
  streaming: true,
  showCitations: true,
  showProvenance: true,
  confirmHighRisk: true,
  reasoningDepth: 'BALANCED',
  memoryEnabled: true,
  automaticRetrieval: true,
  taskTimeoutSeconds: 120,
  autoFocusArtifact: true,
  retentionDays: 30,
  notifyOnTaskComplete: true,
  notifyOnTaskFailed: true,
  notifyOnApprovalRequired: true,
  firstLaunchCompleted: false,
  localProcessingOnly: true,
  telemetryEnabled: false,
  diagnosticLogging: false,
});

export function defaultSettings(): WorkbenchSettings {
  return { ...DEFAULT_SETTINGS };
}

/** The two privacy switches can never be turned, whatever a record says. */
export function withForcedPrivacy(record: WorkbenchSettings): WorkbenchSettings {
  record.localProcessingOnly = true;
  record.telemetryEnabled = false;
  return record;
}

function clampWidth(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value === 0) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

/**
 * Brings a record read from storage back into what the page can show: a theme
 * or accent outside its set takes the default, panel widths are clamped, and
 * the flags the page acts on must be real booleans. Other keys pass unchanged.
 */
export function sanitizeStored(record: WorkbenchSettings): WorkbenchSettings {
  if (!THEMES.includes(record.theme)) record.theme = DEFAULT_SETTINGS.theme;
  if (!ACCENT_COLORS.includes(record.accentColor)) record.accentColor = DEFAULT_SETTINGS.accentColor;
  record.leftPanelWidth = clampWidth(record.leftPanelWidth, LEFT_WIDTH_MIN, LEFT_WIDTH_MAX, DEFAULT_SETTINGS.leftPanelWidth);
  record.rightPanelWidth = clampWidth(record.rightPanelWidth, RIGHT_WIDTH_MIN, RIGHT_WIDTH_MAX, DEFAULT_SETTINGS.rightPanelWidth);
  if (typeof record.leftPanelCollapsed !== 'boolean') record.leftPanelCollapsed = DEFAULT_SETTINGS.leftPanelCollapsed;
  if (typeof record.firstLaunchCompleted !== 'boolean') record.firstLaunchCompleted = DEFAULT_SETTINGS.firstLaunchCompleted;
  return record;
}
