// The settings dialog against a real settings store (in-memory storage):
// every control writes its key at once, selects show a sensible option for
// values they do not list, the reset asks first, the tab survives closing,
// and the hardware tab fetches when it becomes visible.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { HardwareReport, ModelInfo } from '../daemon';
import { WorkbenchSettingsStore } from '../settings/settingsStore';
import { SETTINGS_STORAGE_KEY, type WorkbenchSettings } from '../settings/workbenchSettings';
import { HARDWARE_FALLBACK_TEXT, HARDWARE_LOADING_TEXT } from './HardwareDiagnosticsPanel';
import { RESET_QUESTION, SettingsModal } from './SettingsModal';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

class MemoryStorage {
  data = new Map<string, string>();
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.data.set(key, value);
  }
}

function makeStore(stored: Partial<WorkbenchSettings> = {}) {
  const storage = new MemoryStorage();
  storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ schemaVersion: 1, ...stored }));
  const store = new WorkbenchSettingsStore({
    storage: () => storage as unknown as Storage,
    document,
    matchMedia: null,
    hostWindow: null,
  });
  const saved = () => JSON.parse(storage.getItem(SETTINGS_STORAGE_KEY)!) as WorkbenchSettings;
  return { store, saved };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const MODELS: ModelInfo[] = [
  { model_id: 'gemma3:latest', parameter_size: '4B-Embedded' },
  { model_id: 'kavri-specialist', parameter_size: '' },
];

function setup(opts: { stored?: Partial<WorkbenchSettings>; models?: ModelInfo[]; getHardware?: () => Promise<HardwareReport | null> } = {}) {
  const { store, saved } = makeStore(opts.stored);
  const onClose = vi.fn();
  const client = { getHardware: vi.fn(opts.getHardware ?? (async () => ({ hardware: {}, gpu: {} }))) };
  const ui = (isOpen: boolean) => (
    <SettingsModal isOpen={isOpen} onClose={onClose} availableModels={opts.models ?? MODELS} settingsStore={store} client={client} />
  );
  const view = render(ui(true));
  return { store, saved, onClose, client, reopen: () => view.rerender(ui(true)), close: () => view.rerender(ui(false)) };
}

const tab = (name: string) => fireEvent.click(screen.getByRole('tab', { name }));
const pill = (group: string, name: string) =>
  screen.getByRole('group', { name: group }).querySelector(`button[title="${name}"]`) ??
  [...screen.getByRole('group', { name: group }).querySelectorAll('button')].find((b) => b.textContent?.includes(name))!;

describe('controls write their key at once', () => {
  const cases: { name: string; tab: string; act: () => void; key: keyof WorkbenchSettings; value: unknown }[] = [
    { name: 'theme', tab: 'Appearance', act: () => fireEvent.click(pill('Color Theme', 'Switch to Dark theme')), key: 'theme', value: 'dark' },
    { name: 'accent', tab: 'Appearance', act: () => fireEvent.click(pill('Accent Highlight Color', 'Select Emerald accent color')), key: 'accentColor', value: 'emerald' },
    { name: 'font size', tab: 'Appearance', act: () => fireEvent.click(pill('Typography Font Size', 'Large')), key: 'fontSize', value: 'lg' },
    { name: 'density', tab: 'Appearance', act: () => fireEvent.click(pill('UI Density', 'Compact')), key: 'density', value: 'compact' },
    { name: 'animations', tab: 'Appearance', act: () => fireEvent.click(pill('Micro-Animations', 'Reduced Motion')), key: 'animationLevel', value: 'reduced' },
    {
      name: 'startup mode',
      tab: 'Layout & Panels',
      act: () => fireEvent.change(screen.getByLabelText('Default Startup Workspace Mode'), { target: { value: 'focus' } }),
      key: 'defaultMode',
      value: 'focus',
    },
    { name: 'auto-focus', tab: 'Layout & Panels', act: () => fireEvent.click(screen.getByLabelText('Auto-Focus Generated Artifacts')), key: 'autoFocusArtifact', value: false },
    {
      name: 'default model',
      tab: 'Chat & Models',
      act: () => fireEvent.change(screen.getByLabelText('Default Execution Model'), { target: { value: 'kavri-specialist' } }),
      key: 'defaultModelId',
      value: 'kavri-specialist',
    },
    { name: 'streaming', tab: 'Chat & Models', act: () => fireEvent.click(screen.getByLabelText('Real-Time Token Streaming')), key: 'streaming', value: false },
    { name: 'citations', tab: 'Chat & Models', act: () => fireEvent.click(screen.getByLabelText('Display Byte-Level Citations')), key: 'showCitations', value: false },
    { name: 'provenance', tab: 'Chat & Models', act: () => fireEvent.click(screen.getByLabelText('Display Cryptographic Provenance')), key: 'showProvenance', value: false },
    { name: 'reasoning depth', tab: 'Agent Behavior', act: () => fireEvent.click(pill('Reasoning Depth', 'Deep')), key: 'reasoningDepth', value: 'DEEP' },
    { name: 'memory', tab: 'Agent Behavior', act: () => fireEvent.click(screen.getByLabelText('Local User Preference Memory')), key: 'memoryEnabled', value: false },
  ];
  it.each(cases)('$name', ({ tab: tabName, act: use, key, value }) => {
    const { store, saved } = setup();
    tab(tabName);
    use();
    expect(store.getSettings()[key]).toEqual(value);
    expect(saved()[key]).toEqual(value);
    expect(saved().telemetryEnabled).toBe(false);
  });

  it('moves the selection mark and tick with the store', () => {
    const { store } = setup();
    fireEvent.click(pill('Color Theme', 'Switch to Light theme'));
    const light = pill('Color Theme', 'Switch to Light theme');
    expect(light.className).toBe('pill-option-btn selected');
    expect(light.querySelector('.pill-check')?.textContent).toBe('✓');
    act(() => void store.updateSettings({ theme: 'dark' }));
    expect(pill('Color Theme', 'Switch to Light theme').className).toBe('pill-option-btn');
    expect(pill('Color Theme', 'Switch to Dark theme').className).toBe('pill-option-btn selected');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(pill('Accent Highlight Color', 'Select Blue accent color').className).toBe('pill-option-btn color-accent-blue selected');
  });

  it('resets the layout in one update with the right panel at 380', () => {
    const { store, saved } = setup({
      stored: { leftPanelWidth: 300, rightPanelWidth: 700, leftPanelCollapsed: true, rightPanelCollapsed: true },
    });
    expect(store.getSettings()).toMatchObject({ leftPanelWidth: 300, leftPanelCollapsed: true });
    const listener = vi.fn();
    store.subscribe(listener);
    listener.mockClear();
    tab('Layout & Panels');
    fireEvent.click(screen.getByText('Reset Layout'));
    expect(listener).toHaveBeenCalledTimes(1);
    expect(saved()).toMatchObject({ leftPanelWidth: 260, rightPanelWidth: 380, leftPanelCollapsed: false, rightPanelCollapsed: false });
  });

  it('shows the enforced badges and no control for high-risk approval', () => {
    const { store } = setup();
    tab('Agent Behavior');
    expect(screen.getByText('Enforced (Always Active)').className).toBe('security-enforced-badge');
    expect(screen.queryByLabelText('Human Approval for High-Risk Actions')).toBeNull();
    tab('Privacy & Security');
    expect(screen.getByText('Disabled (Local Processing Only)')).toBeTruthy();
    expect(screen.getByText(/with zero outbound telemetry\. No queries, prompts/)).toBeTruthy();
    expect(store.getSettings().confirmHighRisk).toBe(true);
  });
});

describe('model select', () => {
  const cases: { name: string; models: ModelInfo[]; stored: string; options: string[]; shown: string }[] = [
    {
      name: 'lists auto, then each model with its size or Local',
      models: MODELS,
      stored: 'gemma3:latest',
      options: ['Auto (Cognitive Router)', 'gemma3:latest (4B-Embedded)', 'kavri-specialist (Local)'],
      shown: 'gemma3:latest',
    },
    { name: 'an empty list holds only auto', models: [], stored: 'auto', options: ['Auto (Cognitive Router)'], shown: 'auto' },
    {
      name: 'a stored model that is gone shows the first option',
      models: MODELS,
      stored: 'retired-model',
      options: ['Auto (Cognitive Router)', 'gemma3:latest (4B-Embedded)', 'kavri-specialist (Local)'],
      shown: 'auto',
    },
  ];
  it.each(cases)('$name', ({ models, stored, options, shown }) => {
    const { store } = setup({ models, stored: { defaultModelId: stored } });
    tab('Chat & Models');
    const select = screen.getByLabelText('Default Execution Model') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(options);
    expect(select.value).toBe(shown);
    expect(store.getSettings().defaultModelId).toBe(stored);
  });
});

describe('reset to defaults', () => {
  const changed: Partial<WorkbenchSettings> = {
    theme: 'light',
    accentColor: 'amber',
    reasoningDepth: 'DEEP',
    streaming: false,
    firstLaunchCompleted: true,
    defaultModelId: 'gemma3:latest',
  };

  it('leaves everything as it was when the question is declined', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const { store } = setup({ stored: changed });
    tab('Privacy & Security');
    await act(async () => fireEvent.click(screen.getByText('Reset Defaults')));
    expect(confirm).toHaveBeenCalledWith(RESET_QUESTION);
    expect(store.getSettings()).toMatchObject(changed);
    expect(document.documentElement.getAttribute('data-accent')).toBe('amber');
  });

  it('restores every default on OK, first-launch flag included, and shows them', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const { store, saved } = setup({ stored: changed });
    tab('Privacy & Security');
    await act(async () => fireEvent.click(screen.getByText('Reset Defaults')));
    expect(saved()).toMatchObject({ theme: 'system', accentColor: 'blue', reasoningDepth: 'BALANCED', streaming: true, firstLaunchCompleted: false });
    expect(document.documentElement.getAttribute('data-accent')).toBe('blue');
    tab('Appearance');
    expect(pill('Color Theme', 'Switch to System theme').className).toContain('selected');
    expect(pill('Typography Font Size', 'Normal').className).toContain('selected');
    tab('Chat & Models');
    expect((screen.getByLabelText('Default Execution Model') as HTMLSelectElement).value).toBe('auto');
    expect((screen.getByLabelText('Real-Time Token Streaming') as HTMLInputElement).checked).toBe(true);
    expect(store.getSettings().defaultModelId).toBe('auto');
  });
});

describe('frame', () => {
  it('draws nothing while closed and reopens on the tab it was closed on', () => {
    const { close, reopen } = setup();
    tab('Privacy & Security');
    close();
    expect(document.querySelector('.settings-modal-overlay')).toBeNull();
    reopen();
    expect(screen.getByRole('tab', { name: 'Privacy & Security' }).className).toBe('settings-tab-btn active');
    expect(screen.getByText('Privacy & Local Data Protection')).toBeTruthy();
  });

  it('closes from the close button, Done and the backdrop, never from inside the card', () => {
    const { onClose } = setup();
    fireEvent.click(screen.getByText('Color Theme'));
    fireEvent.click(document.querySelector('.settings-tab-content')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText('Close Settings'));
    fireEvent.click(screen.getByText('Done'));
    fireEvent.click(document.querySelector('.settings-modal-overlay')!);
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('names the edition in the footer', () => {
    setup();
    expect(document.querySelector('.settings-edition-tag')!.textContent).toBe('Kavri (1.0.0-rc1)');
  });
});

describe('hardware tab', () => {
  const REPORT: HardwareReport = { hardware: { cpu_model: 'Example CPU, 8 cores', logical_cores: 8 }, gpu: {} };

  it('fetches when the tab is chosen, shows the scanning text, then the cards', async () => {
    const reply = deferred<HardwareReport>();
    const { client } = setup({ getHardware: () => reply.promise });
    expect(client.getHardware).not.toHaveBeenCalled();
    tab('Hardware & Telemetry');
    expect(client.getHardware).toHaveBeenCalledTimes(1);
    expect(screen.getByText(HARDWARE_LOADING_TEXT)).toBeTruthy();
    await act(async () => reply.resolve(REPORT));
    expect(screen.getByText('Example CPU (8 Cores)')).toBeTruthy();
    expect(document.querySelectorAll('.hw-stat-card')).toHaveLength(6);
  });

  it('shows the fallback text after a first failure, and keeps a report after a later one', async () => {
    let next = deferred<HardwareReport>();
    const { client } = setup({ getHardware: () => next.promise });
    tab('Hardware & Telemetry');
    await act(async () => next.reject(new Error('Server error 500')));
    expect(screen.getByText(HARDWARE_FALLBACK_TEXT)).toBeTruthy();

    next = deferred();
    tab('Appearance');
    tab('Hardware & Telemetry');
    await act(async () => next.resolve(REPORT));
    expect(screen.getByText('Example CPU (8 Cores)')).toBeTruthy();

    next = deferred();
    tab('Appearance');
    tab('Hardware & Telemetry');
    expect(screen.getByText(HARDWARE_LOADING_TEXT)).toBeTruthy(); // even with a report held
    await act(async () => next.reject(new Error('offline')));
    expect(screen.getByText('Example CPU (8 Cores)')).toBeTruthy();
    expect(client.getHardware).toHaveBeenCalledTimes(3);
  });

  it('fetches again when the dialog reopens on the tab, and keeps a reply that lands while closed', async () => {
    let next = deferred<HardwareReport>();
    const { client, close, reopen } = setup({ getHardware: () => next.promise });
    tab('Hardware & Telemetry');
    await act(async () => next.resolve({ hardware: {}, gpu: {} }));
    next = deferred();
    close();
    reopen();
    expect(client.getHardware).toHaveBeenCalledTimes(2);
    close();
    await act(async () => next.resolve(REPORT));
    next = deferred();
    reopen();
    expect(client.getHardware).toHaveBeenCalledTimes(3);
    await act(async () => next.reject(new Error('offline')));
    expect(screen.getByText('Example CPU (8 Cores)')).toBeTruthy();
  });

  it('shows the fallback text again when a later reply is null', async () => {
    let next = deferred<HardwareReport | null>();
    setup({ getHardware: () => next.promise });
    tab('Hardware & Telemetry');
    await act(async () => next.resolve(REPORT));
    expect(screen.getByText('Example CPU (8 Cores)')).toBeTruthy();
    next = deferred();
    tab('Appearance');
    tab('Hardware & Telemetry');
    await act(async () => next.resolve(null));
    expect(screen.getByText(HARDWARE_FALLBACK_TEXT)).toBeTruthy();
    expect(document.querySelector('.hw-stats-grid')).toBeNull();
  });

  it('draws a report with values of the wrong type instead of failing', async () => {
    const odd = { hardware: { cpu_model: 12, dedicated_vram_gb: '24', logical_cores: null }, gpu: 'none' } as unknown as HardwareReport;
    setup({ getHardware: async () => odd });
    tab('Hardware & Telemetry');
    await act(async () => {});
    expect([...document.querySelectorAll('.hw-stat-value')].map((v) => v.textContent)).toEqual([
      'CPU Only (Integrated Graphics)',
      'CPU Mode (DirectML/Native)',
      'Shared System Memory',
      'Host CPU',
      'Host Memory',
      'Quantized CPU/Edge Models Ready',
    ]);
  });
});
