// `SettingsModal`, the dialog "Workbench Settings & Customization": six tabs
// of preferences that write through the settings store the moment they are
// used (no apply, no undo), the hardware report, the privacy statements and
// the reset to factory defaults. The root keeps it mounted for the page's
// whole life, so the current tab, the shown settings and the last hardware
// report survive every close and reopen.
import { useRef, useState, type ReactNode } from 'react';
import { daemonApiClient, type DaemonApiClient, type ModelInfo } from '../daemon';
import { WorkbenchSettingsStore } from '../settings/settingsStore';
import { useWorkbenchSettings } from '../settings/useWorkbenchSettings';
import type { WorkbenchSettings } from '../settings/workbenchSettings';
import {
  CpuIcon,
  MessageSquareIcon,
  PaletteIcon,
  SettingsIcon,
  ShieldCheckIcon,
  SlidersVerticalIcon,
  XIcon,
  ZapIcon,
} from '../shell/icons';
import { ProductInfo } from '../shell/productInfo';
import { confirmAction } from './confirmAction';
import { HardwareDiagnosticsPanel } from './HardwareDiagnosticsPanel';
import {
  ACCENT_CHOICES,
  ANIMATION_CHOICES,
  DENSITY_CHOICES,
  FONT_SIZE_CHOICES,
  LAYOUT_RESET,
  MODE_CHOICES,
  modelChoices,
  REASONING_CHOICES,
  SETTINGS_TABS,
  shownChoice,
  THEME_CHOICES,
  type Choice,
  type SettingsTabId,
} from './settingsOptions';
import { useHardwareReport } from './useHardwareReport';
import { useModalFocus } from './useModalFocus';

export const RESET_QUESTION = 'Reset all preferences to factory defaults?';

export interface SettingsModalProps {
  isOpen: boolean;
  onClose: () => void;
  availableModels: ModelInfo[];
  /** Default: the page's shared settings store. */
  settingsStore?: WorkbenchSettingsStore;
  /** Default: the page's daemon client. */
  client?: Pick<DaemonApiClient, 'getHardware'>;
}

const TAB_ICONS: Record<SettingsTabId, ReactNode> = {
  appearance: <PaletteIcon size={15} />,
  layout: <SlidersVerticalIcon size={15} />,
  chat: <MessageSquareIcon size={15} />,
  agent: <CpuIcon size={15} />,
  hardware: <ZapIcon size={15} />,
  privacy: <ShieldCheckIcon size={15} />,
};

type Update = (partial: Partial<WorkbenchSettings>) => void;

function Row({ label, explanation, children }: { label: string; explanation: string; children: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="setting-info">
        <label>{label}</label>
        <p>{explanation}</p>
      </div>
      {children}
    </div>
  );
}

function Pills({
  label,
  choices,
  selected,
  onPick,
  extraClass,
  render,
}: {
  label: string;
  choices: readonly Choice[];
  selected: unknown;
  onPick: (value: string) => void;
  extraClass?: string;
  render?: (choice: Choice, isSelected: boolean) => { content: ReactNode; title?: string; className?: string };
}) {
  return (
    <div className={extraClass ? `options-pill-group ${extraClass}` : 'options-pill-group'} role="group" aria-label={label}>
      {choices.map((choice) => {
        const isSelected = choice.value === selected;
        const drawn = render ? render(choice, isSelected) : { content: choice.label };
        const classes = ['pill-option-btn', drawn.className, isSelected ? 'selected' : ''].filter(Boolean).join(' ');
        return (
          <button
            key={choice.value}
            type="button"
            className={classes}
            title={drawn.title}
            aria-pressed={isSelected}
            onClick={() => onPick(choice.value)}
          >
            {drawn.content}
          </button>
        );
      })}
    </div>
  );
}

function Select({ label, choices, stored, onPick }: { label: string; choices: readonly Choice[]; stored: unknown; onPick: (value: string) => void }) {
  return (
    <select
      className="settings-select"
      aria-label={label}
      value={shownChoice(choices, stored)}
      onChange={(event) => onPick(event.target.value)}
    >
      {choices.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {choice.label}
        </option>
      ))}
    </select>
  );
}

function Checkbox({ label, checked, onChange }: { label: string; checked: unknown; onChange: (value: boolean) => void }) {
  return (
    <input
      type="checkbox"
      className="settings-checkbox"
      aria-label={label}
      checked={checked === true}
      onChange={(event) => onChange(event.target.checked)}
    />
  );
}

function Section({ title, description, children }: { title: string; description: string; children?: ReactNode }) {
  return (
    <section className="settings-section">
      <h3>{title}</h3>
      <p className="section-desc">{description}</p>
      {children}
    </section>
  );
}

function AppearanceRows({ settings, update }: { settings: WorkbenchSettings; update: Update }) {
  return (
    <>
      <Row label="Color Theme" explanation="System adaptive, crisp dark mode, or daylight light mode">
        <Pills
          label="Color Theme"
          choices={THEME_CHOICES}
          selected={settings.theme}
          onPick={(value) => update({ theme: value as WorkbenchSettings['theme'] })}
          render={(choice, isSelected) => ({
            title: `Switch to ${choice.label} theme`,
            content: (
              <>
                <span className="pill-icon">{THEME_CHOICES.find((t) => t.value === choice.value)?.emoji}</span>
                <span>{choice.label}</span>
                {isSelected && <span className="pill-check">✓</span>}
              </>
            ),
          })}
        />
      </Row>
      <Row label="Accent Highlight Color" explanation="Primary focal color for badges, buttons, and highlights">
        <Pills
          label="Accent Highlight Color"
          extraClass="accent-pills"
          choices={ACCENT_CHOICES}
          selected={settings.accentColor}
          onPick={(value) => update({ accentColor: value as WorkbenchSettings['accentColor'] })}
          render={(choice, isSelected) => ({
            title: `Select ${choice.label} accent color`,
            className: `color-accent-${choice.value}`,
            content: (
              <>
                <span className="accent-dot" style={{ background: ACCENT_CHOICES.find((a) => a.value === choice.value)?.dot }} />
                <span>{choice.label}</span>
                {isSelected && <span className="pill-check">✓</span>}
              </>
            ),
          })}
        />
      </Row>
      <Row label="Typography Font Size" explanation="Scale application-wide text for readability">
        <Pills label="Typography Font Size" choices={FONT_SIZE_CHOICES} selected={settings.fontSize} onPick={(value) => update({ fontSize: value })} />
      </Row>
      <Row label="UI Density" explanation="Spacing and padding between messages and lists">
        <Pills label="UI Density" choices={DENSITY_CHOICES} selected={settings.density} onPick={(value) => update({ density: value })} />
      </Row>
      <Row label="Micro-Animations" explanation="Smooth motion or reduced motion for minimal latency">
        <Pills
          label="Micro-Animations"
          choices={ANIMATION_CHOICES}
          selected={settings.animationLevel}
          onPick={(value) => update({ animationLevel: value })}
        />
      </Row>
    </>
  );
}

function LayoutRows({ settings, update }: { settings: WorkbenchSettings; update: Update }) {
  return (
    <>
      <Row label="Default Startup Workspace Mode" explanation="Initial workspace perspective when opening the application">
        <Select
          label="Default Startup Workspace Mode"
          choices={MODE_CHOICES}
          stored={settings.defaultMode}
          onPick={(value) => update({ defaultMode: value })}
        />
      </Row>
      <Row
        label="Auto-Focus Generated Artifacts"
        explanation="Automatically switch central view to artifact when agent produces a document"
      >
        <Checkbox
          label="Auto-Focus Generated Artifacts"
          checked={settings.autoFocusArtifact}
          onChange={(value) => update({ autoFocusArtifact: value })}
        />
      </Row>
      <Row label="Reset Panel Layout" explanation="Restore navigation (260px) and chat (380px) to default dimensions">
        <button type="button" className="secondary-btn" onClick={() => update({ ...LAYOUT_RESET })}>
          Reset Layout
        </button>
      </Row>
    </>
  );
}

function ChatRows({ settings, update, models }: { settings: WorkbenchSettings; update: Update; models: ModelInfo[] }) {
  return (
    <>
      <Row label="Default Execution Model" explanation="Select specific local model or let Cognitive Orchestrator choose">
        <Select
          label="Default Execution Model"
          choices={modelChoices(models)}
          stored={settings.defaultModelId}
          onPick={(value) => update({ defaultModelId: value })}
        />
      </Row>
      <Row label="Real-Time Token Streaming" explanation="Stream responses character-by-character as they are generated">
        <Checkbox label="Real-Time Token Streaming" checked={settings.streaming} onChange={(value) => update({ streaming: value })} />
      </Row>
      <Row label="Display Byte-Level Citations" explanation="Show [S1], [S2] source tags linked to raw file offsets">
        <Checkbox
          label="Display Byte-Level Citations"
          checked={settings.showCitations}
          onChange={(value) => update({ showCitations: value })}
        />
      </Row>
      <Row label="Display Cryptographic Provenance" explanation="Include deterministic provenance signatures on certified answers">
        <Checkbox
          label="Display Cryptographic Provenance"
          checked={settings.showProvenance}
          onChange={(value) => update({ showProvenance: value })}
        />
      </Row>
    </>
  );
}

function AgentRows({ settings, update }: { settings: WorkbenchSettings; update: Update }) {
  return (
    <>
      <Row label="Reasoning Depth" explanation="Controls cognitive budget steps and verification rigor">
        <Pills
          label="Reasoning Depth"
          choices={REASONING_CHOICES}
          selected={settings.reasoningDepth}
          onPick={(value) => update({ reasoningDepth: value })}
        />
      </Row>
      <Row label="Local User Preference Memory" explanation="Remember explicit user preferences in local SQLite store">
        <Checkbox
          label="Local User Preference Memory"
          checked={settings.memoryEnabled}
          onChange={(value) => update({ memoryEnabled: value })}
        />
      </Row>
      <Row
        label="Human Approval for High-Risk Actions"
        explanation="Require explicit human confirmation before executing consequential tasks"
      >
        <span className="security-enforced-badge">Enforced (Always Active)</span>
      </Row>
    </>
  );
}

function PrivacyRows({ onReset }: { onReset: () => void }) {
  return (
    <>
      <div className="air-gap-callout-box">
        <h4>Zero Cloud Telemetry Invariant</h4>
        <p>
          {ProductInfo.airGappedStatement} No queries, prompts, document chunks, or extracted tables are ever transmitted
          across external networks.
        </p>
      </div>
      <Row label="External Network Access" explanation="Hard-blocked at operating system and socket boundary">
        <span className="security-enforced-badge">Disabled (Local Processing Only)</span>
      </Row>
      <Row label="Reset Configuration" explanation="Revert all user custom preferences to factory defaults">
        <button type="button" className="danger-btn" onClick={onReset}>
          Reset Defaults
        </button>
      </Row>
    </>
  );
}

export function SettingsModal({
  isOpen,
  onClose,
  availableModels,
  settingsStore,
  client = daemonApiClient,
}: SettingsModalProps) {
  const store = settingsStore ?? WorkbenchSettingsStore.getInstance();
  const settings = useWorkbenchSettings(store);
  const [tab, setTab] = useState<SettingsTabId>('appearance');
  const hardware = useHardwareReport(isOpen && tab === 'hardware', () => client.getHardware());
  const cardRef = useRef<HTMLDivElement>(null);
  useModalFocus(cardRef, isOpen);

  if (!isOpen) return null;

  const update: Update = (partial) => {
    store.updateSettings(partial);
  };

  const resetDefaults = async () => {
    if (!(await confirmAction(RESET_QUESTION))) return;
    try {
      store.resetToDefaults();
    } catch (error) {
      // The store has already saved the defaults; a listener failed to take them.
      console.error('Failed to reset settings:', error);
    }
  };

  const current = SETTINGS_TABS.find((t) => t.id === tab) ?? SETTINGS_TABS[0];
  let content: ReactNode;
  switch (current.id) {
    case 'appearance':
      content = <AppearanceRows settings={settings} update={update} />;
      break;
    case 'layout':
      content = <LayoutRows settings={settings} update={update} />;
      break;
    case 'chat':
      content = <ChatRows settings={settings} update={update} models={availableModels ?? []} />;
      break;
    case 'agent':
      content = <AgentRows settings={settings} update={update} />;
      break;
    case 'privacy':
      content = <PrivacyRows onReset={() => void resetDefaults()} />;
      break;
    default:
      content = null;
  }

  return (
    <div className="settings-modal-overlay" onClick={onClose}>
      <div
        ref={cardRef}
        className="settings-modal-card"
        role="dialog"
        aria-modal="true"
        aria-label="Workbench Settings & Customization"
        onClick={(event) => event.stopPropagation()}
      >
        <div className="settings-modal-header">
          <div className="header-title-box">
            <SettingsIcon size={18} />
            <h2>Workbench Settings &amp; Customization</h2>
          </div>
          <button type="button" className="modal-close-btn" title="Close Settings" aria-label="Close Settings" onClick={onClose}>
            <XIcon size={16} />
          </button>
        </div>
        <div className="settings-modal-body">
          <div className="settings-tabs-sidebar" role="tablist">
            {SETTINGS_TABS.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={t.id === tab}
                className={t.id === tab ? 'settings-tab-btn active' : 'settings-tab-btn'}
                onClick={() => setTab(t.id)}
              >
                {TAB_ICONS[t.id]}
                <span>{t.button}</span>
              </button>
            ))}
          </div>
          <div className="settings-tab-content">
            {current.id === 'hardware' ? (
              <HardwareDiagnosticsPanel report={hardware.report} loading={hardware.loading} />
            ) : (
              <Section title={current.title} description={current.description}>
                {content}
              </Section>
            )}
          </div>
        </div>
        <div className="settings-modal-footer">
          <span className="settings-edition-tag">
            {ProductInfo.productName} ({ProductInfo.version})
          </span>
          <button type="button" className="primary-btn" onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    </div>
  );
}
