// The feed as the root drives it: views, message rows, answers, scrolling.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ChatCanvas, END_ANCHOR_PX, SCROLLED_AWAY_PX, endAnchorHeight } from './ChatCanvas';
import { ComposerDraftStore } from './composerDraft';
import type { Artifact, ChatMessage, Conversation } from './records';

afterEach(cleanup);

function conv(messages: ChatMessage[]): Conversation {
  return { conversation_id: 'c1', title: 'T', messages };
}
const user = (id: string, over: Partial<ChatMessage> = {}): ChatMessage => ({ message_id: id, role: 'user', content: `user ${id}`, ...over });
const agent = (id: string, over: Partial<ChatMessage> = {}): ChatMessage => ({ message_id: id, role: 'agent', content: `answer ${id}`, ...over });
const art = (id: string, over: Partial<Artifact> = {}): Artifact => ({
  artifact_id: id,
  artifact_type: 'PDF',
  filename: `${id}.pdf`,
  mime_type: 'application/pdf',
  ...over,
});

describe('choice of view', () => {
  it.each([
    ['no engagement', null],
    ['an empty engagement', conv([])],
  ])('%s shows the welcome hero; a card fills the composer and sends nothing', (_name, conversation) => {
    const store = new ComposerDraftStore();
    const onSendMessage = vi.fn();
    render(<ChatCanvas conversation={conversation} draftStore={store} onSendMessage={onSendMessage} />);
    expect(screen.getByText('Kavri AI Workstation')).toBeTruthy();
    expect(document.querySelectorAll('.starter-card')).toHaveLength(4);
    fireEvent.click(screen.getByText('Reconcile financial data'));
    expect(store.getSnapshot().text).toBe(
      'Reconcile the following accounts payable figures:\nSubtotal: $1,250.00\nTax: $125.00\nStated Total: $1,425.00',
    );
    expect(document.activeElement?.classList.contains('composer-main-textarea')).toBe(true);
    expect(onSendMessage).not.toHaveBeenCalled();
  });
});

describe('message rows', () => {
  it('draws user text plainly and any other role as the agent', () => {
    render(
      <ChatCanvas
        conversation={conv([
          user('u1', { content: '**not bold** <b>x</b>' }),
          agent('a1', { role: 'assistant', content: '**bold**' }),
          agent('a2', { role: undefined }),
        ])}
      />,
    );
    const rows = document.querySelectorAll('.message-row');
    expect([...rows].map((r) => r.className)).toEqual(['message-row user-row', 'message-row agent-row', 'message-row agent-row']);
    expect(rows[0].querySelector('.user-message-text')!.textContent).toBe('**not bold** <b>x</b>');
    expect(rows[0].querySelector('b')).toBeNull();
    expect(rows[1].querySelector('.markdown-content-renderer strong')!.textContent).toBe('bold');
    expect(rows[1].querySelector('.meta-author-name')!.textContent).toBe('Kavri');
    expect(rows[1].querySelector('.meta-model-badge')!.textContent).toBe('Gemma 3');
  });

  it.each([
    [true, true],
    ['true', false],
    [false, false],
  ])('is_verified %j gives the header badge: %s', (flag, shown) => {
    render(<ChatCanvas conversation={conv([agent('a1', { is_verified: flag as boolean })])} />);
    expect(screen.queryByText('Verified Math') !== null).toBe(shown);
  });

  it('marks an attachment whose upload failed instead of showing it attached', () => {
    render(
      <ChatCanvas
        conversation={conv([
          user('u1', {
            attachments: [
              { name: 'ok.csv', size: 3, type: 'text/csv' },
              { name: 'broken.pdf', size: 9, type: 'application/pdf', upload_failed: true } as never,
              { original_filename: 'old.pdf' },
              {},
            ],
          }),
        ])}
      />,
    );
    const chips = [...document.querySelectorAll('.msg-attachment-badge')];
    expect(chips.map((c) => c.textContent)).toEqual(['ok.csv', 'broken.pdf· upload failed', 'old.pdf', 'Attachment']);
    expect(chips[1].classList.contains('upload-failed')).toBe(true);
    expect(chips[0].classList.contains('upload-failed')).toBe(false);
  });

  it('uses metadata attachments when the message has none of its own', () => {
    render(<ChatCanvas conversation={conv([user('u1', { metadata: { attachments: [{ name: 'm.csv' }] } })])} />);
    expect(screen.getByText('m.csv')).toBeTruthy();
  });
});

describe('agent answers', () => {
  it('streaming without text: the thinking row with the status label or its default', () => {
    const streaming = agent('a1', { content: '', metadata: { is_streaming: true } });
    const { rerender } = render(<ChatCanvas conversation={conv([streaming])} isExecuting executingStatusLabel="Extracting invoices" />);
    expect(screen.getByText('Extracting invoices')).toBeTruthy();
    rerender(<ChatCanvas conversation={conv([streaming])} isExecuting executingStatusLabel="" />);
    expect(screen.getByText('Analyzing request & compiling data...')).toBeTruthy();
  });

  it('streaming with text: markdown, the cursor, blocks, but no refine toolbar', () => {
    const message = agent('a1', {
      content: 'Partial',
      metadata: { is_streaming: true, response_spec: { tables: [{ columns: ['A'], rows: [['1']] }] } },
    });
    render(<ChatCanvas conversation={conv([message])} onRefineMessage={() => {}} />);
    expect(document.querySelector('.streaming-cursor')!.textContent).toBe('▋');
    expect(document.querySelector('.structured-table-container')).not.toBeNull();
    expect(document.querySelector('.msg-refinement-toolbar')).toBeNull();
  });

  it('finished empty answer with one table: header and table only', () => {
    render(
      <ChatCanvas
        conversation={conv([agent('a1', { content: '', metadata: { response_spec: { tables: [{ columns: ['A'], rows: [] }] } } })])}
        onRefineMessage={() => {}}
      />,
    );
    expect(document.querySelector('.structured-table-container')).not.toBeNull();
    expect(document.querySelector('.agent-markdown-wrap')).toBeNull();
    expect(document.querySelector('.streaming-thinking-row')).toBeNull();
    expect(document.querySelector('.msg-refinement-toolbar')).toBeNull();
  });

  it.each([
    ['single object with variance', { variance: 5 }, true],
    ['single object with expected_total', { expected_total: 5, stated_total: 5 }, true],
    ['single object with only calculated and stated', { calculated_value: 1, stated_value: 2 }, false],
    ['the same in a one-element list', [{ calculated_value: 1, stated_value: 2 }], true],
    ['empty list', [], false],
  ])('calculation card for %s: %s', (_name, calculations, shown) => {
    render(<ChatCanvas conversation={conv([agent('a1', { metadata: { response_spec: { calculations: calculations as never } } })])} />);
    expect(document.querySelector('.fin-discrepancy-card') !== null).toBe(shown);
  });

  it('lists the primary deliverable first and the task artifacts once each', () => {
    const artifacts = [art('t1', { task_id: 'task9' }), art('p', { task_id: 'task9' }), art('t2', { task_id: 'task9' }), art('other')];
    const message = agent('a1', { task_id: 'task9', metadata: { artifact_result: art('p', { task_id: 'task9' }) } });
    render(<ChatCanvas conversation={conv([message])} allArtifacts={artifacts} />);
    expect([...document.querySelectorAll('.artifact-filename')].map((n) => n.textContent)).toEqual(['p.pdf', 't1.pdf', 't2.pdf']);
  });

  it('finds the deliverable by the answer metadata id in the artifact list', () => {
    const message = agent('a1', { metadata: { response_spec: { metadata: { artifact_id: 'x' } } } });
    render(<ChatCanvas conversation={conv([message])} allArtifacts={[art('y'), art('x')]} />);
    expect([...document.querySelectorAll('.artifact-filename')].map((n) => n.textContent)).toEqual(['x.pdf']);
  });

  // The daemon rewrites the latest answer it can: "Shorter" under an
  // earlier one would rewrite a different answer than the one clicked.
  it.each<[string, ChatMessage[], string[]]>([
    ['two answers: under the latest only', [user('u1'), agent('a1'), user('u2'), agent('a2')], ['a2']],
    ['a failed latest answer: never under it', [user('u1'), agent('a1'), user('u2'), agent('a2', { metadata: { is_error: true } })], ['a1']],
    ['a rewrite last: under the answer it rewrites', [user('u1'), agent('a1'), agent('r1', { metadata: { refine_action: 'SHORTER' } })], ['a1']],
    ['only a failed answer: nowhere', [user('u1'), agent('a1', { metadata: { is_error: true } })], []],
  ])('refine is offered where it acts: %s', (_name, messages, offered) => {
    render(<ChatCanvas conversation={conv(messages)} onRefineMessage={() => {}} />);
    const rows = [...document.querySelectorAll('.message-row.agent-row')];
    const withChips = rows.filter((r) => r.querySelector('.refine-chip') !== null).map((r) => r.querySelector('.markdown-content-renderer')!.textContent!.trim());
    expect(withChips).toEqual(offered.map((id) => `answer ${id}`));
    // Copying stays under every finished answer.
    expect(document.querySelectorAll('.msg-action-copy-btn')).toHaveLength(rows.length);
  });

  it('a refine chip sends its action; chips absent without a refine callback', () => {
    const onRefine = vi.fn();
    const { rerender } = render(<ChatCanvas conversation={conv([agent('a1')])} onRefineMessage={onRefine} isExecuting />);
    const chips = [...document.querySelectorAll('.refine-chip')];
    expect(chips.map((c) => c.textContent)).toEqual([
      '✂️ Shorter',
      '📊 Table',
      '🔍 Detailed',
      '💡 Simpler',
      '👔 Formal',
      '📋 Summary',
      '🔄 Rewrite',
    ]);
    fireEvent.click(screen.getByTitle('Format into structured data table'));
    expect(onRefine).toHaveBeenCalledWith('TABLE');
    rerender(<ChatCanvas conversation={conv([agent('a1')])} />);
    expect(document.querySelector('.msg-refinement-toolbar')).toBeNull();
  });

  it('a citation click hands the evidence item to the inspector', () => {
    const onInspect = vi.fn();
    const message = agent('a1', {
      metadata: {
        response_spec: {
          citations: [{ label: 'Row 4', source_document: 'ledger.csv', page_number: 2, excerpt: 'INV-7', citation_id: 'cit_1', file_path: '/d/ledger.csv' }],
        },
      },
    });
    render(<ChatCanvas conversation={conv([message])} onInspectEvidence={onInspect} />);
    fireEvent.click(screen.getByText('1 evidence citation'));
    fireEvent.click(screen.getByText('Row 4'));
    expect(onInspect).toHaveBeenCalledWith({
      label: 'Row 4',
      source_document: 'ledger.csv',
      page_number: 2,
      excerpt: 'INV-7',
      citation_id: 'cit_1',
      file_path: '/d/ledger.csv',
    });
  });
});

describe('copy confirmation', () => {
  let writeText: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    vi.useFakeTimers();
    writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const copyButtons = () => [...document.querySelectorAll('.msg-action-copy-btn')];
  const checks = () => copyButtons().map((b) => b.querySelector('svg.lucide-check') !== null);

  it('moves to the later copy and the earlier timer clears it', async () => {
    render(<ChatCanvas conversation={conv([agent('a'), agent('b')])} onRefineMessage={() => {}} />);
    await act(async () => {
      fireEvent.click(copyButtons()[0]);
    });
    expect(writeText).toHaveBeenCalledWith('answer a');
    expect(checks()).toEqual([true, false]);
    await act(async () => {
      vi.advanceTimersByTime(1000);
      fireEvent.click(copyButtons()[1]);
    });
    expect(checks()).toEqual([false, true]);
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    expect(checks()).toEqual([false, false]);
  });

  it('does not confirm a copy the clipboard refused', async () => {
    writeText.mockRejectedValue(new Error('denied'));
    render(<ChatCanvas conversation={conv([agent('a')])} onRefineMessage={() => {}} />);
    await act(async () => {
      fireEvent.click(copyButtons()[0]);
    });
    expect(checks()).toEqual([false]);
  });
});

describe('auto-scroll', () => {
  let scrolls: number;
  beforeEach(() => {
    scrolls = 0;
    HTMLElement.prototype.scrollTo = function (this: HTMLElement) {
      if (this.classList.contains('canvas-scroll-feed')) scrolls += 1;
    } as typeof HTMLElement.prototype.scrollTo;
  });

  function scrollFeed(distanceFromEnd: number) {
    const feed = document.querySelector('.canvas-scroll-feed') as HTMLElement;
    Object.defineProperty(feed, 'scrollHeight', { value: 2000, configurable: true });
    Object.defineProperty(feed, 'clientHeight', { value: 500, configurable: true });
    feed.scrollTop = 2000 - 500 - distanceFromEnd;
    fireEvent.scroll(feed);
  }

  it.each([
    [161, 'New updates below', true, 0],
    [160, null, false, 1],
  ])('reader %i px above the end when a message arrives', (distance, label, dot, glides) => {
    const { rerender } = render(<ChatCanvas conversation={conv([user('u1')])} />);
    scrollFeed(distance);
    scrolls = 0;
    rerender(<ChatCanvas conversation={conv([user('u1'), agent('a1')])} />);
    const jump = document.querySelector('.jump-to-latest-btn');
    expect(jump?.textContent?.includes('New updates below') ?? null).toBe(label === null ? null : true);
    expect(document.querySelector('.new-msg-dot') !== null).toBe(dot);
    expect(scrolls).toBe(glides);
  });

  it('streaming tokens do not move the feed; the end of the turn does', () => {
    const a = (content: string, streaming: boolean) => agent('a1', { content, metadata: { is_streaming: streaming } });
    const { rerender } = render(<ChatCanvas conversation={conv([user('u1'), a('', true)])} isExecuting />);
    scrolls = 0;
    rerender(<ChatCanvas conversation={conv([user('u1'), a('one', true)])} isExecuting />);
    rerender(<ChatCanvas conversation={conv([user('u1'), a('one two', true)])} isExecuting />);
    expect(scrolls).toBe(0);
    rerender(<ChatCanvas conversation={conv([user('u1'), a('one two', false)])} isExecuting={false} />);
    expect(scrolls).toBe(1);
  });

  it('jump button says "Jump to latest" without new messages and scrolls to the end', () => {
    render(<ChatCanvas conversation={conv([user('u1')])} />);
    scrollFeed(400);
    const jump = screen.getByTitle('Scroll down to latest response');
    expect(jump.textContent).toBe('↓Jump to latest');
    scrolls = 0;
    fireEvent.click(jump);
    expect(scrolls).toBeGreaterThanOrEqual(1);
    expect(document.querySelector('.jump-to-latest-btn')).toBeNull();
  });
});

// The feed in a browser, by numbers: its box, its content's height and the
// place of the end anchor, with resize observers that the test fires itself.
describe('where the feed ends', () => {
  class FakeResizeObserver {
    static all: FakeResizeObserver[] = [];
    targets = new Set<Element>();
    constructor(private readonly callback: ResizeObserverCallback) {
      FakeResizeObserver.all.push(this);
    }
    observe(target: Element) {
      this.targets.add(target);
    }
    unobserve(target: Element) {
      this.targets.delete(target);
    }
    disconnect() {
      this.targets.clear();
    }
    fire(target: Element) {
      if (this.targets.has(target)) this.callback([], this as unknown as ResizeObserver);
    }
  }
  const resized = (target: Element) => act(() => FakeResizeObserver.all.forEach((o) => o.fire(target)));

  // Feed box height, content height, and how far the anchor ends above the content's end.
  let view: { height: number; content: number; belowAnchor: number };
  let calls: ScrollToOptions[];
  const rect = (top: number, bottom: number) => ({ top, bottom, left: 0, right: 600, width: 600, height: bottom - top, x: 0, y: top }) as DOMRect;

  beforeEach(() => {
    view = { height: 500, content: 2000, belowAnchor: 0 };
    calls = [];
    FakeResizeObserver.all = [];
    vi.stubGlobal('ResizeObserver', FakeResizeObserver);
    HTMLElement.prototype.scrollTo = function (this: HTMLElement, options?: ScrollToOptions | number) {
      if (!this.classList.contains('canvas-scroll-feed') || typeof options !== 'object') return;
      calls.push(options);
      this.scrollTop = options.top ?? this.scrollTop;
    } as typeof HTMLElement.prototype.scrollTo;
  });
  afterEach(() => vi.unstubAllGlobals());

  function mount(props: Partial<Parameters<typeof ChatCanvas>[0]> = {}) {
    const utils = render(<ChatCanvas conversation={conv([user('u1'), agent('a1')])} {...props} />);
    const feed = document.querySelector('.canvas-scroll-feed') as HTMLElement;
    const column = feed.firstElementChild as HTMLElement;
    let scrollTop = 0;
    Object.defineProperties(feed, {
      clientHeight: { get: () => view.height, configurable: true },
      clientWidth: { get: () => 600, configurable: true },
      scrollHeight: { get: () => Math.max(view.content, view.height), configurable: true },
      scrollTop: {
        get: () => scrollTop,
        set: (v: number) => (scrollTop = Math.max(0, Math.min(v, Math.max(view.content, view.height) - view.height))),
        configurable: true,
      },
    });
    Object.defineProperty(column, 'clientHeight', { get: () => view.content, configurable: true });
    feed.getBoundingClientRect = () => rect(0, view.height);
    const anchor = document.querySelector('.canvas-end-anchor') as HTMLElement;
    anchor.getBoundingClientRect = () => {
      const bottom = view.content - view.belowAnchor - scrollTop;
      return rect(bottom - 220, bottom);
    };
    const scrollBy = (to: number) => {
      feed.scrollTop = to;
      fireEvent.scroll(feed);
    };
    // The observers first see the feed at these numbers.
    resized(feed);
    calls = [];
    return { ...utils, feed, column, scrollBy };
  }

  it.each([
    ['the anchor ends the content', { height: 500, content: 2000, belowAnchor: 0 }, 1500],
    ['content after the anchor is not scrolled to', { height: 500, content: 2000, belowAnchor: 280 }, 1220],
    ['content shorter than the feed stays at the top', { height: 500, content: 300, belowAnchor: 0 }, 0],
  ])('a new message and the jump button go where the anchor meets the bottom edge: %s', (_name, numbers, top) => {
    const { rerender, scrollBy } = mount();
    view = numbers;
    calls = [];
    rerender(<ChatCanvas conversation={conv([user('u1'), agent('a1'), user('u2')])} />);
    expect([...new Set(calls.map((c) => c.top))]).toEqual([top]);
    if (numbers.content - numbers.height > SCROLLED_AWAY_PX) {
      scrollBy(0);
      calls = [];
      fireEvent.click(document.querySelector('.jump-to-latest-btn')!);
      expect([...new Set(calls.map((c) => c.top))]).toEqual([top]);
    }
  });

  it('the jump button has its own row at the top of the dock', () => {
    const { scrollBy } = mount();
    scrollBy(0);
    const dock = document.querySelector('.composer-dock-container')!;
    const slot = document.querySelector('.canvas-jump-slot')!;
    expect(slot.parentElement).toBe(dock);
    expect(dock.firstElementChild).toBe(slot);
    expect(slot.querySelector('.jump-to-latest-btn')).not.toBeNull();
    expect(document.querySelector('.canvas-scroll-feed .jump-to-latest-btn')).toBeNull();
  });

  it('follows what arrives after a turn, not a streaming answer nor a reader who scrolled', () => {
    const { feed, column, scrollBy, rerender } = mount();
    scrollBy(1500); // the mount's glide arrives
    view.content = 2600;
    calls = [];
    resized(column);
    expect(calls.map((c) => c.top)).toEqual([2100]);
    scrollBy(2100);

    // While an answer streams, its growth is not followed.
    rerender(<ChatCanvas conversation={conv([user('u1'), agent('a1')])} isExecuting />);
    scrollBy(2100);
    calls = [];
    view.content = 3000;
    resized(column);
    expect(calls).toEqual([]);
    rerender(<ChatCanvas conversation={conv([user('u1'), agent('a1')])} isExecuting={false} />);
    expect(calls.map((c) => c.top)).toEqual([2500]);
    scrollBy(2500);

    // The reader's wheel, or a scroll anywhere else than towards the end, lets go.
    for (const takeOver of [() => fireEvent.wheel(feed), () => scrollBy(2450)]) {
      calls = [];
      view.content += 100;
      resized(column);
      expect(calls.length).toBe(1);
      scrollBy(calls[0].top!);
      takeOver();
      calls = [];
      view.content += 100;
      resized(column);
      expect(calls).toEqual([]);
      // Taken back to the end, it follows again.
      fireEvent.keyDown(window, { key: 'End' });
      act(() => {
        scrollBy(0);
      });
      fireEvent.click(document.querySelector('.jump-to-latest-btn')!);
      scrollBy(calls.at(-1)!.top!);
    }
  });

  it('another engagement with as many messages keeps its place, also as it grows', () => {
    const { column, rerender, scrollBy } = mount();
    scrollBy(1500);
    calls = [];
    rerender(<ChatCanvas conversation={{ conversation_id: 'c2', title: 'U', messages: [user('x1'), agent('x2')] }} />);
    view.content = 2600;
    resized(column);
    expect(calls).toEqual([]);
    // One with a different count is taken to its end, and followed again.
    rerender(<ChatCanvas conversation={{ conversation_id: 'c3', title: 'V', messages: [user('y1')] }} />);
    expect(calls.map((c) => c.top)).toEqual([2100]);
  });

  it('a reader at the end stays there when the feed changes size, at once', () => {
    const { feed, scrollBy } = mount();
    scrollBy(1500);
    calls = [];
    view = { height: 300, content: 2400, belowAnchor: 0 }; // narrower and lower: the text reflowed
    resized(feed);
    expect(calls).toEqual([{ top: 2100, behavior: 'instant' }]);
  });

  it('keeps 220 px after the last message, more when the dock stands taller', () => {
    mount();
    const dock = document.querySelector('.composer-dock-container') as HTMLElement;
    const shelf = document.querySelector('.composer-playbooks-shelf') as HTMLElement;
    const anchor = document.querySelector('.canvas-end-anchor') as HTMLElement;
    for (const [dockHeight, room] of [
      [187, 220],
      [224, 220],
      [320, 316],
    ]) {
      dock.getBoundingClientRect = () => rect(900 - dockHeight, 900);
      shelf.getBoundingClientRect = () => rect(900 - dockHeight, 900 - dockHeight + 31);
      resized(dock);
      expect(anchor.style.height).toBe(`${room}px`);
    }
    expect(endAnchorHeight(0)).toBe(END_ANCHOR_PX);
  });
});
