// The sidebar's own behaviour in jsdom: rename commits once, delete waits for
// a real answer, tabs and search keep their counts, the posture pill follows
// the monitor and the daemon flag.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { Artifact, Conversation } from '../daemon';
import { askConfirmation } from './askConfirmation';
import { LeftNavSidebar, type LeftNavSidebarProps } from './LeftNavSidebar';
import { NetworkPostureMonitor } from './networkPosture';

afterEach(() => {
  cleanup();
  delete window.__KAVRI_INTERNALS__;
  vi.restoreAllMocks();
});

const now = Date.now() / 1000;
const CONVERSATIONS: Conversation[] = [
  { conversation_id: 'c1', title: 'Invoice review', updated_at: now - 60, messages: [] },
  { conversation_id: 'c2', title: 'Board pack', updated_at: now - 3 * 86400, messages: [{ message_id: 'm', content: 'hi' }] },
];
const ARTIFACTS: Artifact[] = [
  { artifact_id: 'a1', filename: 'Deck.PPTX', artifact_type: 'PPTX', mime_type: '', size_bytes: 2048 },
];

function setup(overrides: Partial<LeftNavSidebarProps> = {}) {
  const props: LeftNavSidebarProps = {
    conversations: CONVERSATIONS,
    activeConversationId: 'c1',
    onSelectConversation: vi.fn(),
    onNewChat: vi.fn(),
    onRenameConversation: vi.fn(),
    onDeleteConversation: vi.fn(),
    artifacts: ARTIFACTS,
    activeArtifactId: null,
    onSelectArtifact: vi.fn(),
    onOpenSettings: vi.fn(),
    isBackendConnected: true,
    postureMonitor: new NetworkPostureMonitor(null),
    confirmDelete: vi.fn(async () => true),
    ...overrides,
  };
  const view = render(<LeftNavSidebar {...props} />);
  return { props, view };
}

const row = (title: string) => screen.getByText(title).closest('.thread-item-row') as HTMLElement;
const renameButton = (title: string) => row(title).querySelector('[title="Rename Thread"]') as HTMLElement;
const deleteButton = (title: string) => row(title).querySelector('[title="Delete Thread"]') as HTMLElement;
const renameInput = () => document.querySelector('.thread-rename-input') as HTMLInputElement;

describe('inline rename', () => {
  it.each<[string, string, (input: HTMLInputElement) => void, Array<[string, string]>]>([
    ['Enter then blur sends once', '  Q3 invoices  ', (i) => (fireEvent.submit(i.form!), fireEvent.blur(i)), [['c1', 'Q3 invoices']]],
    ['blur alone commits', 'Renamed', (i) => fireEvent.blur(i), [['c1', 'Renamed']]],
    ['an unchanged title is still sent', 'Invoice review', (i) => fireEvent.submit(i.form!), [['c1', 'Invoice review']]],
    ['only spaces sends nothing', '   ', (i) => (fireEvent.submit(i.form!), fireEvent.blur(i)), []],
    ['empty sends nothing', '', (i) => fireEvent.blur(i), []],
  ])('%s', (_name, text, commit, calls) => {
    const { props } = setup();
    fireEvent.click(renameButton('Invoice review'));
    const input = renameInput();
    expect(document.activeElement).toBe(input);
    expect(input.value).toBe('Invoice review');
    fireEvent.change(input, { target: { value: text } });
    commit(input);
    expect(vi.mocked(props.onRenameConversation).mock.calls).toEqual(calls);
    // In every case the row leaves rename mode.
    expect(renameInput()).toBeNull();
    expect(props.onSelectConversation).not.toHaveBeenCalled();
  });

  it('Escape cancels the rename, and leaving afterwards saves nothing', () => {
    const { props } = setup();
    fireEvent.click(renameButton('Board pack'));
    const field = renameInput();
    fireEvent.change(field, { target: { value: 'Board pack v2' } });
    // The blur comes while the field is still there, as leaving it right after Escape does.
    act(() => {
      field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      field.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    });
    expect(document.querySelector('.thread-rename-input')).toBeNull();
    expect(props.onRenameConversation).not.toHaveBeenCalled();
    expect(screen.getByText('Board pack')).toBeTruthy();
  });

  it('keeps the field open across a new list from the root', () => {
    const { props, view } = setup();
    fireEvent.click(renameButton('Board pack'));
    fireEvent.change(renameInput(), { target: { value: 'Board pack v2' } });
    view.rerender(<LeftNavSidebar {...props} conversations={CONVERSATIONS.map((c) => ({ ...c }))} />);
    expect(renameInput().value).toBe('Board pack v2');
    fireEvent.click(renameInput());
    expect(props.onSelectConversation).not.toHaveBeenCalled();
  });
});

describe('delete', () => {
  it.each<[string, boolean, string[][]]>([
    ['OK deletes', true, [['c2']]],
    ['Cancel sends nothing', false, []],
  ])('%s', async (_name, answer, calls) => {
    let answerWith: (ok: boolean) => void = () => {};
    const confirmDelete = vi.fn(() => new Promise<boolean>((resolve) => (answerWith = resolve)));
    const { props } = setup({ confirmDelete });
    fireEvent.click(deleteButton('Board pack'));
    expect(confirmDelete).toHaveBeenCalledWith('Delete this conversation thread?');
    // Nothing happens while the question is open.
    expect(props.onDeleteConversation).not.toHaveBeenCalled();
    await act(async () => answerWith(answer));
    expect(vi.mocked(props.onDeleteConversation).mock.calls).toEqual(calls);
    expect(props.onSelectConversation).not.toHaveBeenCalled();
  });
});

describe('confirmation', () => {
  function fakeHost(ask: (args: Record<string, unknown>) => Promise<unknown>) {
    const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd !== 'plugin:dialog|ask') throw `unexpected ${cmd}`;
      return ask(args ?? {});
    });
    window.__KAVRI_INTERNALS__ = { invoke, transformCallback: () => 0, unregisterCallback: () => {}, metadata: { windowLabel: 'main' } };
    return invoke;
  }

  it.each<[string, unknown, boolean]>([
    ['OK', true, true],
    ['Cancel', false, false],
    ['a pending-looking answer is not OK', {}, false],
  ])('inside the host awaits the native question: %s', async (_name, answer, expected) => {
    const invoke = fakeHost(async () => answer);
    const browserConfirm = vi.spyOn(window, 'confirm');
    await expect(askConfirmation('Delete this conversation thread?')).resolves.toBe(expected);
    expect(invoke.mock.calls[0][1]).toMatchObject({ message: 'Delete this conversation thread?' });
    expect(browserConfirm).not.toHaveBeenCalled();
  });

  it('inside the host falls back to the browser question when the native one cannot be shown', async () => {
    fakeHost(async () => Promise.reject('dialog refused'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const browserConfirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await expect(askConfirmation('Q?')).resolves.toBe(false);
    expect(browserConfirm).toHaveBeenCalledWith('Q?');
  });

  it.each([true, false])('outside the host asks the browser (answer %s)', async (answer) => {
    const browserConfirm = vi.spyOn(window, 'confirm').mockReturnValue(answer);
    await expect(askConfirmation('Q?')).resolves.toBe(answer);
    expect(browserConfirm).toHaveBeenCalledTimes(1);
  });
});

describe('lists', () => {
  it('searches both tabs with one query while the badges keep the totals', () => {
    setup();
    const badges = () => Array.from(document.querySelectorAll('.tab-count-badge')).map((b) => b.textContent);
    fireEvent.change(screen.getByPlaceholderText('Search engagements & files...'), { target: { value: 'zzz' } });
    expect(screen.getByText('No engagements found')).toBeTruthy();
    expect(badges()).toEqual(['2', '1']);
    fireEvent.click(screen.getByText('Deliverables'));
    expect(screen.getByText('No artifacts generated yet')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Clear search'));
    expect(screen.getByText('Deck.PPTX')).toBeTruthy();
    expect(screen.getByText('PPTX · 2 KB')).toBeTruthy();
  });

  // A title or file name in a right-to-left script keeps its beginning in
  // view and "#42" stays "#42": the browser takes each one's own direction.
  it.each([
    ['an engagement title', 'تسوية الفواتير #42', '.thread-item-title'],
    ['a deliverable name', 'דוח רבעוני #42.pdf', '.artifact-item-name'],
  ])('gives %s its own direction', (_what, text, selector) => {
    setup({
      conversations: [{ conversation_id: 'c9', title: text, updated_at: now, messages: [] }],
      artifacts: [{ artifact_id: 'a9', filename: text, artifact_type: 'PDF', mime_type: '', size_bytes: 1 }],
    });
    if (selector === '.artifact-item-name') fireEvent.click(screen.getByText('Deliverables'));
    const shown = Array.from(document.querySelectorAll(selector)).find((e) => e.textContent === text);
    expect(shown?.getAttribute('dir')).toBe('auto');
  });

  it('shows the clear button for a query of spaces, which still lists everything', () => {
    setup();
    fireEvent.change(screen.getByPlaceholderText('Search engagements & files...'), { target: { value: '   ' } });
    expect(screen.getByLabelText('Clear search')).toBeTruthy();
    expect(document.querySelectorAll('.thread-item-row')).toHaveLength(2);
    expect(Array.from(document.querySelectorAll('.nav-group-header')).map((h) => h.textContent)).toEqual([
      'Today',
      'Previous 7 Days',
    ]);
  });
});

describe('posture pill', () => {
  it.each<[string, boolean, Array<'online' | 'offline'>, string, string, string]>([
    ['not connected at start', false, [], 'err', 'OFFLINE', 'Desktop Daemon'],
    ['connected at start', true, [], 'live', 'LOOPBACK', 'Desktop Daemon'],
    ['connected, network gone', true, ['offline'], 'live', 'OFFLINE', 'Network Guard'],
    ['connected, network back', true, ['offline', 'online'], 'live', 'ONLINE', 'Network Interface'],
  ])('%s', (_name, connected, events, dot, label, sub) => {
    const target = new EventTarget();
    const postureMonitor = new NetworkPostureMonitor(target);
    setup({ isBackendConnected: connected, postureMonitor });
    act(() => {
      for (const e of events) target.dispatchEvent(new Event(e));
    });
    expect(document.querySelector('.sys-status-dot')!.className).toBe(`sys-status-dot ${dot}`);
    expect(document.querySelector('.sys-status-label')!.textContent).toBe(label);
    expect(document.querySelector('.sys-subtext')!.textContent).toBe(sub);
  });

  it('opens a popover that shows the monitor state even while the pill reads OFFLINE', () => {
    setup({ isBackendConnected: false });
    fireEvent.click(document.querySelector('.footer-system-pill')!);
    const popover = document.querySelector('.footer-posture-popover') as HTMLElement;
    expect(popover.textContent).toContain('Network Posture: LOOPBACK');
    expect(popover.textContent).toContain('Outbound: 0 bytes external (Loopback only)');
    expect(popover.textContent).toContain('🛡️ 100% Air-Gapped.');
    fireEvent.click(popover);
    expect(document.querySelector('.footer-posture-popover')).not.toBeNull();
    fireEvent.click(screen.getByLabelText('Close network posture'));
    expect(document.querySelector('.footer-posture-popover')).toBeNull();
  });

  it('unsubscribes from the monitor when removed', () => {
    const postureMonitor = new NetworkPostureMonitor(null);
    const { view } = setup({ postureMonitor });
    const listeners = () => (postureMonitor as unknown as { listeners: unknown[] }).listeners.length;
    expect(listeners()).toBe(1);
    view.unmount();
    expect(listeners()).toBe(0);
  });
});
