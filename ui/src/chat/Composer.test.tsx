// The composer as a user meets it: keys, send rule, attachments, playbooks.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ChatCanvas } from './ChatCanvas';
import { ComposerDraftStore } from './composerDraft';
import { composerKeyAction } from './composerKeys';
import type { ComposerAttachment } from './composerAttachment';

afterEach(cleanup);

const attachment = (over: Partial<ComposerAttachment> = {}): ComposerAttachment => ({
  id: 'att_1_abcd',
  name: 'ledger.csv',
  size: 2048,
  type: 'text/csv',
  base64: 'YSxi',
  isImage: false,
  ...over,
});

function setup(opts: { text?: string; attachments?: ComposerAttachment[]; isExecuting?: boolean } = {}) {
  const store = new ComposerDraftStore();
  if (opts.text !== undefined) store.setText(opts.text);
  for (const a of opts.attachments ?? []) store.addAttachment(a);
  const onSendMessage = vi.fn();
  const onCancelActiveTask = vi.fn();
  render(
    <ChatCanvas
      conversation={null}
      draftStore={store}
      selectedModel="gemma3:4b"
      isExecuting={opts.isExecuting ?? false}
      onSendMessage={onSendMessage}
      onCancelActiveTask={onCancelActiveTask}
    />,
  );
  const box = screen.getByPlaceholderText(
    'Ask anything, paste financial statements, or attach invoices & documents...',
  ) as HTMLTextAreaElement;
  return { store, box, onSendMessage, onCancelActiveTask };
}

describe('keyboard rules', () => {
  const cases: {
    name: string;
    text: string;
    attachments?: ComposerAttachment[];
    key: { key: string; shiftKey?: boolean; isComposing?: boolean; keyCode?: number };
    sends: boolean;
    lineBreakKept: boolean;
  }[] = [
    { name: 'Enter sends', text: 'Reconcile these', key: { key: 'Enter' }, sends: true, lineBreakKept: false },
    { name: 'Shift+Enter keeps the line break', text: 'line one', key: { key: 'Enter', shiftKey: true }, sends: false, lineBreakKept: true },
    { name: 'Enter in an empty box does nothing', text: '', key: { key: 'Enter' }, sends: false, lineBreakKept: false },
    { name: 'Enter on spaces only does nothing', text: '   ', key: { key: 'Enter' }, sends: false, lineBreakKept: false },
    {
      name: 'Enter on spaces with an attachment sends',
      text: '   ',
      attachments: [attachment()],
      key: { key: 'Enter' },
      sends: true,
      lineBreakKept: false,
    },
    {
      name: 'Enter confirming an input method does not send',
      text: 'にほん',
      key: { key: 'Enter', isComposing: true },
      sends: false,
      lineBreakKept: true,
    },
    { name: 'legacy composing key code does not send', text: 'zh', key: { key: 'Enter', keyCode: 229 }, sends: false, lineBreakKept: true },
    { name: 'other keys are not handled', text: 'abc', key: { key: 'a' }, sends: false, lineBreakKept: true },
    { name: 'Ctrl+Enter still sends (modifiers not looked at)', text: 'go', key: { key: 'Enter' }, sends: true, lineBreakKept: false },
  ];

  it.each(cases)('$name', ({ text, attachments, key, sends, lineBreakKept }) => {
    const { box, store, onSendMessage } = setup({ text, attachments });
    const notCancelled = fireEvent.keyDown(box, key);
    expect(notCancelled).toBe(lineBreakKept);
    if (sends) {
      expect(onSendMessage).toHaveBeenCalledTimes(1);
      // The text goes exactly as typed, not trimmed, with the chosen model.
      expect(onSendMessage).toHaveBeenCalledWith(text, attachments ?? [], 'gemma3:4b');
      expect(store.getSnapshot()).toEqual({ text: '', attachments: [], reading: [] });
    } else {
      expect(onSendMessage).not.toHaveBeenCalled();
      expect(store.getSnapshot().text).toBe(text);
    }
  });

  it('agrees with the pure rule', () => {
    expect(composerKeyAction({ key: 'Enter', shiftKey: false })).toBe('send');
    expect(composerKeyAction({ key: 'Enter', shiftKey: true })).toBe('newline');
    expect(composerKeyAction({ key: 'Enter', shiftKey: false, isComposing: true })).toBe('ignore');
    expect(composerKeyAction({ key: 'Escape', shiftKey: false })).toBe('ignore');
  });

  it('keeps the box editable while executing; Enter keeps the follow-up, Stop stands in for send', () => {
    const { box, store, onSendMessage, onCancelActiveTask } = setup({ text: 'queued', isExecuting: true });
    expect(box.disabled).toBe(false);
    fireEvent.change(box, { target: { value: 'queued follow-up' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onSendMessage).not.toHaveBeenCalled();
    expect(store.getSnapshot().text).toBe('queued follow-up');
    expect(screen.queryByTitle('Send Prompt (Enter)')).toBeNull();
    fireEvent.click(screen.getByTitle('Cancel active execution'));
    expect(onCancelActiveTask).toHaveBeenCalledTimes(1);
    expect((screen.getByTitle('Attach Document (PDF, XLSX, CSV, PNG, JPG)') as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['nowhere', () => (document.activeElement as HTMLElement | null)?.blur(), true],
    ['on another control', () => screen.getByTitle('Generate 5-slide executive presentation in PowerPoint (.pptx)').focus(), false],
  ])('gives the box the focus back when a turn ends with the focus %s', (_name, placeFocus, boxFocused) => {
    const store = new ComposerDraftStore();
    const props = { conversation: null, draftStore: store, selectedModel: 'auto', onSendMessage: vi.fn() };
    const view = render(<ChatCanvas {...props} isExecuting />);
    placeFocus();
    view.rerender(<ChatCanvas {...props} isExecuting={false} />);
    const box = document.querySelector('textarea')!;
    expect(document.activeElement === box).toBe(boxFocused);
  });
});

describe('send button and chips', () => {
  it('is disabled for blank text without attachments', () => {
    setup({ text: '  ' });
    expect((screen.getByTitle('Send Prompt (Enter)') as HTMLButtonElement).disabled).toBe(true);
  });

  it('counts an empty file as an attachment', () => {
    const { onSendMessage } = setup({ attachments: [attachment({ size: 0, base64: '' })] });
    const send = screen.getByTitle('Send Prompt (Enter)') as HTMLButtonElement;
    expect(send.disabled).toBe(false);
    fireEvent.click(send);
    expect(onSendMessage).toHaveBeenCalledWith('', [expect.objectContaining({ size: 0, base64: '' })], 'gemma3:4b');
  });

  it('shows chips with size, image icon choice, and removes by id', () => {
    const { store } = setup({
      attachments: [attachment(), attachment({ id: 'att_2_zzzz', name: 'scan.PNG', isImage: true, size: 2600 })],
    });
    expect(screen.getByText('ledger.csv').getAttribute('title')).toBe('ledger.csv');
    expect(screen.getByText('2 KB', { selector: '.att-chip-size' })).toBeTruthy();
    expect(screen.getByText('3 KB', { selector: '.att-chip-size' })).toBeTruthy();
    const chips = document.querySelectorAll('.composer-att-chip');
    expect(chips[0].querySelector('svg.lucide-paperclip')).not.toBeNull();
    expect(chips[1].querySelector('svg.lucide-image')).not.toBeNull();
    fireEvent.click(screen.getAllByTitle('Remove attachment')[0]);
    expect(store.getSnapshot().attachments.map((a) => a.id)).toEqual(['att_2_zzzz']);
  });

  it('a playbook chip fills the box and focuses it without sending', () => {
    const { box, onSendMessage } = setup({ text: 'old text' });
    fireEvent.click(screen.getByTitle('Generate 5-slide executive presentation in PowerPoint (.pptx)'));
    expect(box.value).toBe(
      'Compile an executive presentation slide deck in PPTX format with key findings, financial variance breakdown, and recommendations.',
    );
    expect(document.activeElement).toBe(box);
    expect(onSendMessage).not.toHaveBeenCalled();
  });

  it('a file being read shows as "reading…" and the send waits for it', async () => {
    const { store, box, onSendMessage } = setup({ text: 'first' });
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    const file = new File(['a,b\n1,2\n'], 'late.csv', { type: 'text/csv' });
    fireEvent.change(input, { target: { files: [file] } });
    const chip = document.querySelector('.composer-att-chip.reading')!;
    expect(chip.textContent).toContain('late.csv');
    expect(chip.textContent).toContain('reading…');
    const send = screen.getByTitle('Send Prompt (Enter)') as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.click(send);
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onSendMessage).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(store.getSnapshot().attachments).toHaveLength(1));
    expect(document.querySelector('.composer-att-chip.reading')).toBeNull();
    const [late] = store.getSnapshot().attachments;
    expect(late).toMatchObject({ name: 'late.csv', type: 'text/csv', size: 8, base64: btoa('a,b\n1,2\n'), isImage: false });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onSendMessage).toHaveBeenCalledWith('first', [late], 'gemma3:4b');
  });

  it('a file removed while it is read stays out, and the send no longer waits for it', async () => {
    const { store, onSendMessage } = setup({ text: 'without the ledger' });
    const end = store.beginReading('ledger-54MB.xlsx');
    await act(async () => {});
    fireEvent.click(screen.getByLabelText('Remove ledger-54MB.xlsx'));
    const send = screen.getByTitle('Send Prompt (Enter)') as HTMLButtonElement;
    expect(send.disabled).toBe(false);
    act(() => end(attachment({ name: 'ledger-54MB.xlsx' })));
    expect(store.getSnapshot().attachments).toEqual([]);
    fireEvent.click(send);
    expect(onSendMessage).toHaveBeenCalledWith('without the ledger', [], 'gemma3:4b');
  });

  it('dropped files are read and attached, images recognised', async () => {
    const { store } = setup();
    const canvas = document.querySelector('.hero-canvas-container') as HTMLElement;
    fireEvent.dragOver(canvas, { dataTransfer: { files: [] } });
    expect(canvas.classList.contains('drag-over')).toBe(true);
    expect(screen.getByText('Drop Documents Here to Ingest')).toBeTruthy();
    const webp = new File([new Uint8Array([1, 2, 3])], 'photo.webp', { type: 'image/webp' });
    const blank = new File([], 'notes', { type: '' });
    await act(async () => {
      fireEvent.drop(canvas, { dataTransfer: { files: [webp, blank] } });
    });
    expect(canvas.classList.contains('drag-over')).toBe(false);
    await vi.waitFor(() => expect(store.getSnapshot().attachments).toHaveLength(2));
    const byName = Object.fromEntries(store.getSnapshot().attachments.map((a) => [a.name, a]));
    expect(byName['photo.webp']).toMatchObject({ isImage: true, type: 'image/webp', size: 3, base64: 'AQID' });
    expect(byName.notes).toMatchObject({ isImage: false, type: 'application/octet-stream', size: 0, base64: '' });
    expect(byName.notes.id).toMatch(/^att_\d+_[0-9a-z]{4}$/);
  });
});

describe('the draft', () => {
  it('outlives the canvas: a prompt and its files survive the panel being taken away', () => {
    const store = new ComposerDraftStore();
    const first = render(<ChatCanvas conversation={null} draftStore={store} />);
    fireEvent.change(screen.getByPlaceholderText(/Ask anything/), { target: { value: 'half-written prompt' } });
    store.addAttachment(attachment());
    first.unmount();
    render(<ChatCanvas conversation={null} draftStore={store} />);
    expect((screen.getByPlaceholderText(/Ask anything/) as HTMLTextAreaElement).value).toBe('half-written prompt');
    expect(screen.getByText('ledger.csv')).toBeTruthy();
  });

  it('a listener that throws does not stop the others', () => {
    const store = new ComposerDraftStore();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    store.subscribe(() => {
      throw new Error('broken listener');
    });
    const unsubscribe = store.subscribe(() => seen.push(store.getSnapshot().text));
    store.setText('a');
    unsubscribe();
    store.setText('b');
    expect(seen).toEqual(['a']);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});

describe('a question handed back to the draft', () => {
  const sent = attachment({ id: 'att_9_sent', name: 'facture-mars.pdf', type: 'application/pdf' });
  it.each([
    ['into an empty box', '', [], 'Tie out March', ['facture-mars.pdf']],
    ['ahead of what was typed since', 'and April?', [], 'Tie out March\n\nand April?', ['facture-mars.pdf']],
    ['ahead of files added since', '', [attachment({ id: 'att_2_late', name: 'avril.csv' })], 'Tie out March', ['facture-mars.pdf', 'avril.csv']],
    ['without doubling a file still there', '', [sent], 'Tie out March', ['facture-mars.pdf']],
  ])('goes %s', (_name, typed, files, text, names) => {
    const store = new ComposerDraftStore();
    store.setText(typed);
    for (const f of files) store.addAttachment(f);
    store.restore('Tie out March', [sent]);
    expect(store.getSnapshot().text).toBe(text);
    expect(store.getSnapshot().attachments.map((a) => a.name)).toEqual(names);
  });

  it('gives a file without an id a fresh one and knows an image by its name', () => {
    const store = new ComposerDraftStore();
    store.restore('', [{ name: 'receipt.JPG', size: 3, type: 'image/jpeg', base64: 'AQID' }]);
    const [back] = store.getSnapshot().attachments;
    expect(back.id).toMatch(/^att_\d+_[0-9a-z]{4}$/);
    expect(back.isImage).toBe(true);
  });
});
