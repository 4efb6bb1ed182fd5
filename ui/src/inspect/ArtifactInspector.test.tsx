// The inspector in jsdom with a client whose replies the test releases by
// hand: which reply is applied to which selection, what each kind shows,
// the slide keys, and the open/save chains.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { Artifact, Citation, SlidesReply } from '../daemon';
import type { InspectorClient } from './ArtifactInspector';

const bridge = { log: [] as string[], opens: false };
vi.mock('../host/hostBridge', () => ({
  openFileInDefaultApp: async (path: string, id?: string) => {
    bridge.log.push(`open ${path} ${id}`);
    return bridge.opens;
  },
  downloadArtifactFile: async (url: string, name: string, path?: string) => {
    bridge.log.push(`download ${url} ${name} ${path}`);
    return name;
  },
}));

const { ArtifactInspector } = await import('./ArtifactInspector');

afterEach(() => {
  cleanup();
  bridge.log = [];
  bridge.opens = false;
  delete window.__KAVRI_INTERNALS__;
  vi.restoreAllMocks();
});

interface Pending<T> {
  resolve(value: T): void;
  reject(error: unknown): void;
}

function fakeClient() {
  const texts = new Map<string, Pending<string>[]>();
  const slides = new Map<string, Pending<SlidesReply>[]>();
  const wait = <T,>(map: Map<string, Pending<T>[]>, id: string) =>
    new Promise<T>((resolve, reject) => {
      map.set(id, [...(map.get(id) ?? []), { resolve, reject }]);
    });
  const client: InspectorClient = {
    getArtifactContentUrl: (id) => `http://127.0.0.1:8765/api/artifacts/${id}/content`,
    fetchArtifactText: (id) => wait(texts, id),
    getArtifactSlides: (id) => wait(slides, id),
  };
  const release = async <T,>(map: Map<string, Pending<T>[]>, id: string, how: (p: Pending<T>) => void) => {
    const list = map.get(id) ?? [];
    map.delete(id);
    await act(async () => list.forEach(how));
  };
  return {
    client,
    textCalls: () => [...texts.keys()],
    answerText: (id: string, text: string) => release(texts, id, (p) => p.resolve(text)),
    answerSlides: (id: string, reply: SlidesReply) => release(slides, id, (p) => p.resolve(reply)),
    failSlides: (id: string) => release(slides, id, (p) => p.reject(new Error('HTTP 500'))),
    failText: (id: string, message: string) => release(texts, id, (p) => p.reject(new Error(message))),
  };
}

const art = (id: string, fields: Partial<Artifact> = {}): Artifact => ({
  artifact_id: id,
  filename: `${id}.md`,
  artifact_type: 'REPORT',
  mime_type: 'text/markdown',
  ...fields,
});
const deck = (id: string): Artifact => art(id, { filename: `${id}.pptx`, artifact_type: 'PPTX', mime_type: '' });

const body = () => document.querySelector('.artifact-inspector-body') as HTMLElement;
const spinnerShown = () => body().querySelector('.inspector-loading-state') !== null;
const counter = () => document.querySelector('.slide-counter-badge')?.textContent;
const cardTitle = () => document.querySelector('.slide-card-title')?.textContent;

describe('text loading', () => {
  it('drops a late reply for an artifact no longer shown and keeps the spinner until its own arrives', async () => {
    const fake = fakeClient();
    const view = render(<ArtifactInspector artifact={art('a')} evidence={null} client={fake.client} />);
    expect(spinnerShown()).toBe(true);
    view.rerender(<ArtifactInspector artifact={art('b')} evidence={null} client={fake.client} />);
    await fake.answerText('a', '# Text of A');
    expect(spinnerShown()).toBe(true);
    expect(body().textContent).not.toContain('Text of A');
    await fake.answerText('b', '# Text of B');
    expect(spinnerShown()).toBe(false);
    expect(body().textContent).toContain('Text of B');
  });

  it('never paints the previous text once another text deliverable is selected', async () => {
    const fake = fakeClient();
    const view = render(<ArtifactInspector artifact={art('a')} evidence={null} client={fake.client} />);
    await fake.answerText('a', 'Text of A');
    expect(body().textContent).toContain('Text of A');
    view.rerender(<ArtifactInspector artifact={art('b')} evidence={null} client={fake.client} />);
    expect(spinnerShown()).toBe(true);
    expect(body().textContent).not.toContain('Text of A');
  });

  it('loads nothing again for a refreshed record of the same selection and keeps the view', async () => {
    const fake = fakeClient();
    const a = art('a', { filename: 'ledger.csv', mime_type: 'text/csv', artifact_type: 'CSV' });
    const view = render(<ArtifactInspector artifact={a} evidence={null} client={fake.client} />);
    await fake.answerText('a', 'x,y\n1,2');
    fireEvent.click(screen.getByText('Raw'));
    expect(body().querySelector('.inspector-raw-pre')?.textContent).toBe('x,y\n1,2');
    view.rerender(<ArtifactInspector artifact={{ ...a, size_bytes: 99, content_hash: 'ff' }} evidence={null} client={fake.client} />);
    expect(fake.textCalls()).toEqual([]);
    expect(body().querySelector('.inspector-raw-pre')?.textContent).toBe('x,y\n1,2');
  });

  it.each<[string, string, string | null]>([
    ['a zipped office file', 'PK\u0003\u0004', null],
    ['a PDF', '%PDF-1.7', null],
    ['an indented JSON error', '{\n  "error": "gone"\n}', null],
    ['a compact JSON error', '{"error":"gone"}', '{"error":"gone"}'],
  ])('a reply that is %s', async (_name, reply, raw) => {
    const fake = fakeClient();
    render(<ArtifactInspector artifact={art('a')} evidence={null} client={fake.client} />);
    await fake.answerText('a', reply);
    fireEvent.click(screen.getByText('Raw'));
    if (raw === null) {
      // Under Raw as under Formatted: the placeholder card.
      expect(body().querySelector('.doc-summary-placeholder')).not.toBeNull();
      expect(body().querySelector('.inspector-raw-pre')).toBeNull();
    } else {
      expect(body().querySelector('.inspector-raw-pre')?.textContent).toBe(raw);
    }
  });
});

describe('slides', () => {
  it('shows the built-in deck at once and the daemon deck when it arrives for the same artifact', async () => {
    const fake = fakeClient();
    render(<ArtifactInspector artifact={deck('d')} evidence={null} client={fake.client} />);
    expect(counter()).toBe('Slide 1 of 8');
    expect(cardTitle()).toBe('Structured Presentation Plan');
    await fake.answerSlides('d', { slides: [{ slide_number: 1, title: 'From the daemon' }, { slide_number: 2, title: 'Two' }] });
    expect(counter()).toBe('Slide 1 of 2');
    expect(cardTitle()).toBe('From the daemon');
    expect(document.querySelector('.slide-index-pill')?.textContent).toBe('01 / 02');
  });

  it.each<[string, (f: ReturnType<typeof fakeClient>) => Promise<void>]>([
    ['an empty list', (f) => f.answerSlides('d2', { slides: [] })],
    ['a failure', (f) => f.failSlides('d2')],
  ])('keeps the built-in deck, not an earlier deck, after %s', async (_name, answer) => {
    const fake = fakeClient();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const view = render(<ArtifactInspector artifact={deck('d1')} evidence={null} client={fake.client} />);
    await fake.answerSlides('d1', { slides: [{ slide_number: 1, title: 'Earlier deck' }] });
    expect(cardTitle()).toBe('Earlier deck');
    view.rerender(<ArtifactInspector artifact={deck('d2')} evidence={null} client={fake.client} />);
    await answer(fake);
    expect(counter()).toBe('Slide 1 of 8');
    expect(cardTitle()).toBe('Structured Presentation Plan');
    if (warn.mock.calls.length) expect(warn.mock.calls[0][0]).toBe('Failed to load dynamic slides from daemon, using fallback:');
  });

  it('drops a deck that arrives after another presentation was selected', async () => {
    const fake = fakeClient();
    const view = render(<ArtifactInspector artifact={deck('d1')} evidence={null} client={fake.client} />);
    view.rerender(<ArtifactInspector artifact={deck('d2')} evidence={null} client={fake.client} />);
    await fake.answerSlides('d1', { slides: [{ slide_number: 1, title: 'Late deck' }] });
    expect(cardTitle()).toBe('Structured Presentation Plan');
  });

  it('moves with the keys wherever the focus is, clamped at both ends', () => {
    const fake = fakeClient();
    render(
      <>
        <input aria-label="elsewhere" />
        <ArtifactInspector artifact={deck('d')} evidence={null} client={fake.client} />
      </>,
    );
    const field = screen.getByLabelText('elsewhere');
    field.focus();
    const press = (key: string) => fireEvent.keyDown(field, { key });
    press('ArrowLeft');
    press('PageUp');
    expect(counter()).toBe('Slide 1 of 8');
    expect((screen.getByText('Prev').closest('button') as HTMLButtonElement).disabled).toBe(true);
    press('ArrowRight');
    expect(counter()).toBe('Slide 2 of 8');
    expect(document.querySelector('.slide-index-pill')?.textContent).toBe('02 / 08');
    for (let i = 0; i < 10; i += 1) press('PageDown');
    expect(counter()).toBe('Slide 8 of 8');
    expect((screen.getByText('Next').closest('button') as HTMLButtonElement).disabled).toBe(true);
    press('PageUp');
    expect(counter()).toBe('Slide 7 of 8');
  });

  it('stops hearing the keys in the Outline view', () => {
    const fake = fakeClient();
    render(<ArtifactInspector artifact={deck('d')} evidence={null} client={fake.client} />);
    fireEvent.click(screen.getByText('Outline'));
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    fireEvent.click(screen.getByText('Slides'));
    expect(counter()).toBe('Slide 1 of 8');
    // The Outline of a deck holds no text: the generic banner and card.
    fireEvent.click(screen.getByText('Outline'));
    expect(body().textContent).toContain('Deliverable — not verified');
    expect(body().querySelector('.doc-summary-placeholder')).not.toBeNull();
  });
});

describe('viewers', () => {
  it.each<[string, Partial<Artifact>, string]>([
    ['image', { filename: 'chart.png', mime_type: 'image/png', artifact_type: 'CHART' }, 'img.inspector-preview-image'],
    ['PDF', { filename: 'Report.PDF', mime_type: 'application/pdf', artifact_type: 'PDF' }, 'iframe.inspector-pdf-iframe'],
  ])('%s loads its bytes from the daemon outside the host', (_name, fields, selector) => {
    const fake = fakeClient();
    render(<ArtifactInspector artifact={art('x', fields)} evidence={null} client={fake.client} />);
    const el = body().querySelector(selector) as HTMLImageElement | HTMLIFrameElement;
    expect(el).not.toBeNull();
    expect(el.getAttribute('src')).toMatch(/^http:\/\/127\.0\.0\.1:8765\/api\/artifacts\/x\/content(\?inline=1)?$/);
    expect(fake.textCalls()).toEqual([]);
  });

  it.each<[string, Partial<Artifact>]>([
    ['image', { filename: 'chart.png', mime_type: 'image/png' }],
    ['PDF', { filename: 'r.pdf', mime_type: 'application/pdf' }],
  ])('inside the host a %s shows the open/save card instead of the refused bytes', (_name, fields) => {
    window.__KAVRI_INTERNALS__ = { invoke: vi.fn(), transformCallback: () => 0, unregisterCallback: () => {}, metadata: { windowLabel: 'main' } };
    render(<ArtifactInspector artifact={art('x', fields)} evidence={null} client={fakeClient().client} />);
    expect(body().querySelector('img, iframe')).toBeNull();
    const card = body().querySelector('.doc-summary-placeholder') as HTMLElement;
    expect(card.textContent).toContain('Open in Default App');
    expect(card.textContent).toContain('Download File');
  });

  it('reads the hashes the way each place asks', async () => {
    const fake = fakeClient();
    const only256 = { content_hash_sha256: 'abcdef0123456789abcdef' };
    const view = render(
      <ArtifactInspector artifact={art('w', { filename: 'memo.docx', size_bytes: 300, ...only256 })} evidence={null} client={fake.client} />,
    );
    expect(document.querySelector('.meta-hash')).toBeNull();
    expect(document.querySelector('.meta-size')?.textContent).toBe('0 KB');
    expect(body().querySelector('.doc-banner-hash code')?.textContent).toBe('abcdef0123456789abcdef');
    view.rerender(<ArtifactInspector artifact={art('t', { size_bytes: 0, ...only256 })} evidence={null} client={fake.client} />);
    await fake.answerText('t', '# T');
    expect(document.querySelector('.meta-size')).toBeNull();
    expect(body().querySelector('.doc-banner-hash code')?.textContent).toBe('No integrity hash');
  });
});

describe('open and save', () => {
  it.each<[string, boolean, string[]]>([
    ['opened by the host or daemon', true, ['open /out/r.csv r']],
    ['opened nowhere, so saved', false, ['open /out/r.csv r', 'download http://127.0.0.1:8765/api/artifacts/r/content r.csv /out/r.csv']],
  ])('Open in Microsoft Excel: %s', async (_name, opens, log) => {
    bridge.opens = opens;
    const a = art('r', { filename: 'r.csv', mime_type: 'text/csv', file_path: '/out/r.csv' });
    render(<ArtifactInspector artifact={a} evidence={null} client={fakeClient().client} />);
    const button = screen.getByText('Open in Microsoft Excel');
    expect(button.getAttribute('title')).toBe('Launch file directly in Microsoft Excel');
    await act(async () => {
      fireEvent.click(button);
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(bridge.log).toEqual(log);
  });
});

describe('evidence mode', () => {
  const citation: Citation = { label: 'EV-7', source_document: 'ledger.csv', page_number: 2, excerpt: 'Total', citation_id: 'cit_1' };

  it('switches between an artifact and evidence without closing', async () => {
    const fake = fakeClient();
    const view = render(<ArtifactInspector artifact={art('a')} evidence={null} client={fake.client} onClose={() => {}} />);
    await fake.answerText('a', 'Artifact text');
    view.rerender(<ArtifactInspector artifact={null} evidence={citation} client={fake.client} onClose={() => {}} />);
    expect(document.querySelector('.inspector-filename')?.textContent).toBe('EV-7');
    expect(document.querySelector('.evidence-quote-text')?.textContent).toBe('\u201CTotal\u201D');
    expect(screen.getByTitle('Close evidence inspector')).toBeTruthy();
    view.rerender(<ArtifactInspector artifact={art('a')} evidence={citation} client={fake.client} onClose={() => {}} />);
    expect(document.querySelector('.inspector-title')?.textContent).toBe('a.md');
    await fake.answerText('a', 'Artifact text again');
    expect(body().textContent).toContain('Artifact text again');
  });

  it('copies the formal citation and shows Copied for 2 s after the first of two copies', async () => {
    vi.useFakeTimers();
    try {
      const writeText = vi.fn(async () => {});
      Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
      render(<ArtifactInspector artifact={null} evidence={citation} />);
      const button = () => screen.getByTitle('Copy formal evidence citation');
      const click = () =>
        act(async () => {
          fireEvent.click(button());
        });
      await click();
      expect(writeText).toHaveBeenCalledWith('[EV-7 - ledger.csv, Page 2]: "Total"');
      expect(button().textContent).toBe('Copied');
      act(() => vi.advanceTimersByTime(1500));
      await click();
      act(() => vi.advanceTimersByTime(600));
      expect(button().textContent).toBe('Copy Citation');
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['refuses the text', () => Promise.reject(new DOMException('denied', 'NotAllowedError'))],
    ['is missing', undefined],
  ])('shows no Copied when the clipboard %s', async (_name, write) => {
    Object.defineProperty(navigator, 'clipboard', { value: write ? { writeText: vi.fn(write) } : undefined, configurable: true });
    render(<ArtifactInspector artifact={null} evidence={citation} />);
    const button = screen.getByTitle('Copy formal evidence citation');
    await act(async () => {
      fireEvent.click(button);
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(button.textContent).toBe('Copy Citation');
  });

  it.each<[string, Citation, string[], string[]]>([
    ['full', { ...citation, file_path: '/data/ledger.csv' }, ['Open Source', 'Page / Section:', 'Physical Local Path:', 'cit_1'], []],
    ['bare', { label: 'L', source_document: 'S', page_number: 0, excerpt: '' }, [], ['Open Source', 'Page / Section:', 'Physical Local Path:', '· Page']],
  ])('draws the optional parts only when present: %s', (_name, c, present, absent) => {
    render(<ArtifactInspector artifact={null} evidence={c} onToggleMaximize={() => {}} />);
    const text = document.body.textContent ?? '';
    for (const p of present) expect(text).toContain(p);
    for (const a of absent) expect(text).not.toContain(a);
    expect(screen.getByTitle('Maximize Theater Mode').textContent).toBe('');
  });

  it('logs a refused Open Source and shows nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<ArtifactInspector artifact={null} evidence={{ ...citation, file_path: '/etc/shadow' }} />);
    await act(async () => {
      fireEvent.click(screen.getByText('Open Source'));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(error.mock.calls[0][0]).toBe('Failed to open evidence doc in native app:');
  });
});

describe('a deliverable whose text cannot be read', () => {
  it('shows the daemon\'s error, never sample text, under the real file\'s name', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = fakeClient();
    render(<ArtifactInspector artifact={art('real', { content_hash: 'abc123' })} evidence={null} client={fake.client} />);
    await fake.failText('real', 'Artifact file is missing');
    expect(body().querySelector('[role="alert"]')?.textContent).toBe("Could not load this deliverable's text: Artifact file is missing");
    expect(body().textContent).not.toMatch(/offline sample|SHA256-ED25519/i);
    fireEvent.click(screen.getByText('Raw'));
    expect(body().querySelector('[role="alert"]')).not.toBeNull();
  });

  it('labels the built-in sample as sample content instead of verified', async () => {
    const fake = fakeClient();
    render(<ArtifactInspector artifact={art('art_q3_ebitda_bridge_01')} evidence={null} client={fake.client} />);
    await fake.answerText('art_q3_ebitda_bridge_01', '# Sample');
    expect(body().querySelector('.doc-banner-status')?.textContent).toBe('Offline sample content');
    expect(body().textContent).not.toContain('Verified Executive Deliverable');
  });
});
