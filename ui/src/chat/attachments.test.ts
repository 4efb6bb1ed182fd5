// Attachments made through the host picker and the page's own chooser.
import { describe, expect, it, vi } from 'vitest';
import { attachmentFromDataUrl, attachmentFromHostBytes, baseName, bytesToBase64, newAttachmentId } from './composerAttachment';
import { attachFiles, HOST_PICKER_FILTER, type HostAttachDeps } from './hostAttach';

describe('attachments from the host', () => {
  it.each([
    { path: 'C:\\Users\\ana\\Invoices\\INV-001.pdf', name: 'INV-001.pdf', type: 'application/pdf', isImage: false },
    { path: '/home/ana/ledger.csv', name: 'ledger.csv', type: 'text/csv', isImage: false },
    { path: '/home/ana/scan.PNG', name: 'scan.PNG', type: 'application/octet-stream', isImage: true },
    { path: '/home/ana/photo.jpeg', name: 'photo.jpeg', type: 'application/octet-stream', isImage: true },
    { path: '/home/ana/photo.webp', name: 'photo.webp', type: 'application/octet-stream', isImage: false },
    { path: '/home/ana/book.xlsx', name: 'book.xlsx', type: 'application/octet-stream', isImage: false },
    { path: 'C:\\data/mixed\\notes.TXT', name: 'notes.TXT', type: 'application/octet-stream', isImage: false },
    { path: '/home/ana/', name: 'document', type: 'application/octet-stream', isImage: false },
  ])('$path', ({ path, name, type, isImage }) => {
    const a = attachmentFromHostBytes(path, [104, 105]);
    expect(a).toMatchObject({ name, type, isImage, size: 2, base64: 'aGk=' });
  });

  it('encodes every byte value and large files', () => {
    const all = Array.from({ length: 256 }, (_, i) => i);
    expect(atob(bytesToBase64(all))).toBe(String.fromCharCode(...all));
    const big = new Uint8Array(200_000).map((_, i) => i % 251);
    const decoded = atob(bytesToBase64(big));
    expect(decoded.length).toBe(big.length);
    expect(decoded.charCodeAt(199_999)).toBe(199_999 % 251);
    expect(bytesToBase64([])).toBe('');
  });

  it('names the file after the last slash of either kind', () => {
    expect(baseName('a/b\\c.pdf')).toBe('c.pdf');
    expect(baseName('plain.csv')).toBe('plain.csv');
  });
});

describe('attachments from the page', () => {
  it.each([
    { file: { name: 'a.png', size: 3, type: 'image/png' }, url: 'data:image/png;base64,AQID', base64: 'AQID', type: 'image/png', isImage: true },
    { file: { name: 'b.BMP', size: 3, type: '' }, url: 'data:application/octet-stream;base64,AQID', base64: 'AQID', type: 'application/octet-stream', isImage: true },
    { file: { name: 'empty.csv', size: 0, type: 'text/csv' }, url: 'data:', base64: '', type: 'text/csv', isImage: false },
  ])('$file.name', ({ file, url, base64, type, isImage }) => {
    expect(attachmentFromDataUrl(file, url)).toMatchObject({ name: file.name, size: file.size, base64, type, isImage });
  });

  it('makes ids of the time and four base-36 characters', () => {
    expect(newAttachmentId(1700000000000, () => 0.999)).toBe('att_1700000000000_zzzz');
    expect(newAttachmentId(5, () => 0)).toBe('att_5_0000');
    expect(newAttachmentId()).toMatch(/^att_\d+_[0-9a-z]{4}$/);
  });
});

describe('the attach button', () => {
  function deps(over: Partial<HostAttachDeps> = {}) {
    const log: string[] = [];
    const d: HostAttachDeps = {
      isHost: () => true,
      open: async (options) => {
        log.push(`open ${JSON.stringify(options)}`);
        return ['/in/a.pdf', '/in/missing.csv', '/in/c.png'];
      },
      readBinaryFile: async (path) => {
        log.push(`read ${path}`);
        if (path.includes('missing')) throw new Error('File does not exist: /in/missing.csv');
        return [1];
      },
      ...over,
    };
    return { d, log };
  }

  it('reads each chosen file in order; a failed read opens the page chooser once and goes on', async () => {
    const { d, log } = deps();
    const added: string[] = [];
    const chooser = vi.fn(() => log.push('chooser'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await attachFiles(() => (a) => void (a && added.push(a.name)), chooser, d);
    expect(log).toEqual([
      `open ${JSON.stringify({ multiple: true, filters: [HOST_PICKER_FILTER] })}`,
      'read /in/a.pdf',
      'read /in/missing.csv',
      'chooser',
      'read /in/c.png',
    ]);
    expect(added).toEqual(['a.pdf', 'c.png']);
    vi.restoreAllMocks();
  });

  it('a single chosen path works like a list of one', async () => {
    const { d } = deps({ open: async () => '/in/only.csv' });
    const added: string[] = [];
    await attachFiles(() => (a) => void (a && added.push(a.name)), () => {}, d);
    expect(added).toEqual(['only.csv']);
  });

  it('a cancelled picker does nothing', async () => {
    const { d, log } = deps({ open: async () => null });
    const chooser = vi.fn();
    await attachFiles(() => () => {}, chooser, d);
    expect(chooser).not.toHaveBeenCalled();
    expect(log).toEqual([]);
  });

  it('a picker that fails opens the page chooser', async () => {
    const chooser = vi.fn();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { d } = deps({
      open: async () => {
        throw new Error('dialog refused');
      },
    });
    await attachFiles(() => () => {}, chooser, d);
    expect(chooser).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
  });

  it('outside the host the page chooser opens at once, within the click', () => {
    const chooser = vi.fn();
    const { d, log } = deps({ isHost: () => false });
    void attachFiles(() => () => {}, chooser, d);
    // Synchronously: browsers only let a click open a file chooser.
    expect(chooser).toHaveBeenCalledTimes(1);
    expect(log).toEqual([]);
  });
});
