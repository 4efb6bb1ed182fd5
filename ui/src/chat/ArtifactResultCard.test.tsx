// The deliverable card: how it names a file, and its open and save chains.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { deliverableFormat, deliverableSizeLabel } from './deliverable';
import type { Artifact } from './records';

const bridge = {
  log: [] as string[],
  opens: false,
  openThrows: false,
};

vi.mock('../host/hostBridge', () => ({
  openFileInDefaultApp: async (path: string, id?: string) => {
    bridge.log.push(`open ${path} ${id}`);
    if (bridge.openThrows) throw new Error('bridge broke');
    return bridge.opens;
  },
  downloadArtifactFile: async (url: string, name: string, path?: string) => {
    bridge.log.push(`download ${url} ${name} ${path}`);
    return name;
  },
}));

const { ArtifactResultCard } = await import('./ArtifactResultCard');

afterEach(cleanup);

describe('format', () => {
  it.each([
    // PDF is tested first, so a presentation saved as PDF is a PDF.
    [{ artifact_type: 'PRESENTATION', filename: 'deck.pdf' }, 'PDF', 'Adobe Acrobat'],
    [{ artifact_type: 'PPTX', filename: 'deck.pptx' }, 'PPTX', 'PowerPoint'],
    [{ artifact_type: 'REPORT', filename: 'Brief.PPTX' }, 'PPTX', 'PowerPoint'],
    [{ artifact_type: 'csv', filename: 'w' }, 'CSV', 'Microsoft Excel'],
    [{ artifact_type: 'REPORT', filename: 'memo.docx' }, 'DOCX', 'Microsoft Word'],
    [{ artifact_type: 'DOCX', filename: 'memo' }, 'DOCX', 'Microsoft Word'],
    // Kinds no test matches are not promised to Word.
    [{ filename: 'notes.txt' }, 'TXT', 'Default App'],
    [{ artifact_type: 'TEXT_REPORT', filename: 'report.md' }, 'MD', 'Default App'],
    [{ artifact_type: 'IMAGE', filename: 'chart' }, 'IMAGE', 'Default App'],
    [{ artifact_type: 'WORKPAPER', filename: 'book.xlsx' }, 'XLSX', 'Default App'],
  ] as [Partial<Artifact>, string, string][])('%j is %s in %s', (artifact, word, application) => {
    const format = deliverableFormat(artifact as Artifact);
    expect([format.word, format.application]).toEqual([word, application]);
  });

  it.each([
    [{ size_bytes: 0, file_size_bytes: 2048 }, '2 KB'],
    [{ size_bytes: 511 }, '0 KB'],
    [{ size_bytes: 512 }, '1 KB'],
    [{}, 'Size unknown'],
    [{ validation: { is_valid: false } }, 'Size unknown'],
    [{ validation: { is_valid: true } }, 'Verified Deliverable'],
  ] as [Partial<Artifact>, string][])('size %j reads %s', (sizes, label) => {
    expect(deliverableSizeLabel(sizes)).toBe(label);
  });
});

describe('card', () => {
  const artifact: Artifact = {
    artifact_id: 'art_1',
    artifact_type: 'PDF',
    filename: 'Reconciliation.pdf',
    mime_type: 'application/pdf',
    size_bytes: 4280,
    content_hash: '0123456789abcdef0123456789abcdef',
    file_path: '/data/art_1/Reconciliation.pdf',
  };
  const contentUrl = 'http://127.0.0.1:8765/api/artifacts/art_1/content';

  beforeEach(() => {
    bridge.log = [];
    bridge.opens = false;
    bridge.openThrows = false;
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shows its parts; clicks on the card and Studio View open it in the inspector once each', () => {
    const onOpen = vi.fn();
    render(<ArtifactResultCard artifact={artifact} onOpen={onOpen} />);
    expect(screen.getByText('Reconciliation.pdf').getAttribute('title')).toBe('Reconciliation.pdf');
    expect(screen.getByText('4 KB')).toBeTruthy();
    expect(screen.getByText('SHA: 0123456789abcdef...')).toBeTruthy();
    expect(screen.getByTitle('Launch directly in Adobe Acrobat').textContent).toBe('Open in Adobe Acrobat');
    fireEvent.click(screen.getByText('Reconciliation.pdf'));
    fireEvent.click(screen.getByText('Studio View'));
    expect(onOpen).toHaveBeenCalledTimes(2);
  });

  it('offers no open button without a file path, and no hash pill without a hash', () => {
    render(<ArtifactResultCard artifact={{ ...artifact, file_path: undefined, content_hash: undefined }} />);
    expect(screen.queryByText(/^Open in/)).toBeNull();
    expect(screen.queryByText(/^SHA:/)).toBeNull();
    expect(document.querySelectorAll('.artifact-meta-sep')).toHaveLength(1);
  });

  it('opened by the host or daemon: nothing else; launching shows until 1200 ms after', async () => {
    bridge.opens = true;
    const onOpen = vi.fn();
    render(<ArtifactResultCard artifact={artifact} onOpen={onOpen} />);
    const button = screen.getByTitle('Launch directly in Adobe Acrobat');
    await act(async () => {
      fireEvent.click(button);
    });
    expect(bridge.log).toEqual(['open /data/art_1/Reconciliation.pdf art_1']);
    expect(onOpen).not.toHaveBeenCalled();
    expect(button.textContent).toBe('Launching...');
    await act(async () => {
      vi.advanceTimersByTime(1199);
    });
    expect(button.textContent).toBe('Launching...');
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(button.textContent).toBe('Open in Adobe Acrobat');
  });

  it('not opened anywhere: saves the file instead', async () => {
    render(<ArtifactResultCard artifact={artifact} />);
    await act(async () => {
      fireEvent.click(screen.getByTitle('Launch directly in Adobe Acrobat'));
    });
    expect(bridge.log).toEqual([
      'open /data/art_1/Reconciliation.pdf art_1',
      `download ${contentUrl} Reconciliation.pdf /data/art_1/Reconciliation.pdf`,
    ]);
  });

  it('a broken open chain falls back to Save As', async () => {
    bridge.openThrows = true;
    render(<ArtifactResultCard artifact={artifact} />);
    await act(async () => {
      fireEvent.click(screen.getByTitle('Launch directly in Adobe Acrobat'));
    });
    await vi.waitFor(() => expect(bridge.log).toHaveLength(2));
    expect(bridge.log[1]).toBe(`download ${contentUrl} Reconciliation.pdf /data/art_1/Reconciliation.pdf`);
  });

  it('Save As downloads without reaching the card', async () => {
    const onOpen = vi.fn();
    render(<ArtifactResultCard artifact={artifact} onOpen={onOpen} />);
    await act(async () => {
      fireEvent.click(screen.getByTitle('Save file to local machine'));
    });
    expect(bridge.log).toEqual([`download ${contentUrl} Reconciliation.pdf /data/art_1/Reconciliation.pdf`]);
    expect(onOpen).not.toHaveBeenCalled();
  });

  it('copies the whole hash and confirms only an accepted copy', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const onOpen = vi.fn();
    render(<ArtifactResultCard artifact={artifact} onOpen={onOpen} />);
    const pill = screen.getByTitle('Click to copy SHA-256 integrity hash');
    await act(async () => {
      fireEvent.click(pill);
    });
    expect(writeText).toHaveBeenCalledWith('0123456789abcdef0123456789abcdef');
    expect(pill.querySelector('svg.lucide-check')).not.toBeNull();
    expect(onOpen).not.toHaveBeenCalled();
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    expect(pill.querySelector('svg.lucide-check')).toBeNull();
    writeText.mockRejectedValue(new Error('denied'));
    await act(async () => {
      fireEvent.click(pill);
    });
    expect(pill.querySelector('svg.lucide-check')).toBeNull();
  });
});
