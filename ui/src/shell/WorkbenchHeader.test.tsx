// The top bar's own behaviour: inline rename commits once (Enter or leaving
// the field) and never with a blank title, the model menu opens, picks and
// closes, and the theme button turns the theme in effect into an explicit one.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ModelInfo } from '../daemon';
import { WorkbenchSettingsStore } from '../settings/settingsStore';
import { WorkbenchHeader, type WorkbenchHeaderProps } from './WorkbenchHeader';

function makeStore(prefersDark: boolean) {
  return new WorkbenchSettingsStore({
    storage: () => null,
    document,
    matchMedia: () => ({ matches: prefersDark, addEventListener: () => {} }) as unknown as MediaQueryList,
    hostWindow: null,
  });
}

const models: ModelInfo[] = [{ model_id: 'gemma3:latest', suitability: 'General Reasoning' }];

function renderHeader(overrides: Partial<WorkbenchHeaderProps> = {}, store = makeStore(true)) {
  const props: WorkbenchHeaderProps = {
    leftCollapsed: false,
    onToggleLeft: vi.fn(),
    activeConversationTitle: 'Vendor reconciliation',
    onRenameConversation: vi.fn(),
    availableModels: models,
    selectedModel: 'auto',
    onSelectModel: vi.fn(),
    isBackendConnected: false,
    hasActiveArtifact: false,
    isArtifactPanelOpen: false,
    onToggleArtifactPanel: vi.fn(),
    onOpenSettings: vi.fn(),
    onOpenModelHub: vi.fn(),
    settingsStore: store,
    ...overrides,
  };
  return { props, store, ...render(<WorkbenchHeader {...props} />) };
}

beforeEach(() => document.documentElement.removeAttribute('data-theme'));
afterEach(() => document.documentElement.removeAttribute('data-theme'));

describe('WorkbenchHeader', () => {
  it.each([
    ['Enter', '  Q3 close  ', ['Q3 close']],
    ['leaving the field', 'Q3 close', ['Q3 close']],
    ['Enter on blanks', '   ', []],
  ])('renames by %s exactly once', (how, typed, expected) => {
    const { props, container } = renderHeader();
    fireEvent.click(container.querySelector('.wb-title-display')!);
    const input = container.querySelector('.wb-title-input') as HTMLInputElement;
    expect(input.value).toBe('Vendor reconciliation');
    fireEvent.change(input, { target: { value: typed } });
    if (how === 'leaving the field') fireEvent.blur(input);
    else {
      fireEvent.submit(input.form!);
      fireEvent.blur(input);
    }
    expect((props.onRenameConversation as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual(expected);
    expect(container.querySelector('.wb-title-input')).toBeNull();
  });

  it('renames from the keyboard: the title is a button, Escape cancels and leaving then saves nothing', () => {
    const { props, container } = renderHeader();
    const title = container.querySelector('.wb-title-display') as HTMLElement;
    expect(title.tagName).toBe('BUTTON');
    title.focus();
    fireEvent.click(title);
    const input = container.querySelector('.wb-title-input') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: 'Q3 close' } });
    act(() => {
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      input.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    });
    expect(props.onRenameConversation).not.toHaveBeenCalled();
    expect(container.querySelector('.wb-title-input')).toBeNull();
    fireEvent.click(container.querySelector('.wb-title-display')!);
    expect((container.querySelector('.wb-title-input') as HTMLInputElement).value).toBe('Vendor reconciliation');
  });

  it('shows the matter badge and the connection pill', () => {
    const { container, rerender, props } = renderHeader();
    expect(container.querySelector('.wb-matter-badge')?.textContent).toBe('Reconciliation');
    expect(container.querySelector('.wb-status-text')?.textContent).toBe('Connecting');
    rerender(<WorkbenchHeader {...props} isBackendConnected activeConversationTitle="New Thread" />);
    expect(container.querySelector('.wb-status-text')?.textContent).toBe('On-Device');
    expect(container.querySelector('.wb-airgap-pill')?.className).toContain('online');
    expect(container.querySelector('.wb-matter-badge')).toBeNull();
  });

  it('opens the model menu, picks an entry and closes on a press outside or Escape', () => {
    const { container, props } = renderHeader();
    const trigger = container.querySelector('.wb-model-trigger-btn')!;
    expect(container.querySelector('.wb-model-trigger-name')?.textContent).toBe('Auto-Router');
    fireEvent.click(trigger);
    const items = container.querySelectorAll('.wb-model-option-item');
    expect(items).toHaveLength(2);
    expect(items[0].className).toContain('selected');
    fireEvent.click(items[1]);
    expect(props.onSelectModel).toHaveBeenCalledWith('gemma3:latest');
    expect(container.querySelector('.wb-model-dropdown-menu')).toBeNull();

    fireEvent.click(trigger);
    fireEvent.mouseDown(document.body);
    expect(container.querySelector('.wb-model-dropdown-menu')).toBeNull();
    fireEvent.click(trigger);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(container.querySelector('.wb-model-dropdown-menu')).toBeNull();

    fireEvent.click(trigger);
    fireEvent.click(screen.getByText('Manage Models & Download from Store...'));
    expect(props.onOpenModelHub).toHaveBeenCalledTimes(1);
    expect(container.querySelector('.wb-model-dropdown-menu')).toBeNull();
  });

  it('stores "light" when a "system" theme resolves to dark, and follows the document attribute', async () => {
    const store = makeStore(true);
    const { container } = renderHeader({}, store);
    const toggle = container.querySelector('.wb-theme-toggle-btn')!;
    expect(toggle.getAttribute('title')).toBe('Switch to Crisp Paper Light Mode');
    await act(async () => {
      fireEvent.click(toggle);
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(store.getSettings().theme).toBe('light');
    expect(toggle.getAttribute('title')).toBe('Switch to Obsidian Dark Mode');
    await act(async () => {
      document.documentElement.setAttribute('data-theme', 'dark');
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(toggle.getAttribute('title')).toBe('Switch to Crisp Paper Light Mode');
  });

  it('draws the workspace button only for an inspected artifact', () => {
    const { container, rerender, props } = renderHeader();
    expect(container.querySelector('.wb-inspector-toggle-btn')).toBeNull();
    rerender(<WorkbenchHeader {...props} hasActiveArtifact isArtifactPanelOpen />);
    const button = container.querySelector('.wb-inspector-toggle-btn')!;
    expect(button.className).toContain('active');
    expect(button.getAttribute('title')).toBe('Hide Artifact Workspace');
  });
});
