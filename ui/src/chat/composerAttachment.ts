// A file waiting in the composer (`ComposerAttachment`) and the ways one is
// made: from the bytes the host read for a picked path, or from a file the
// page's own chooser or a drop handed over.

export interface ComposerAttachment {
  /** "att_", the time in milliseconds, "_", four base-36 characters. */
  id: string;
  /** The file name without folders. */
  name: string;
  size: number;
  /** MIME type, sent to the daemon as the claimed type. */
  type: string;
  /** The whole file in standard Base64, without a data-URL prefix. */
  base64: string;
  isImage: boolean;
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

export function newAttachmentId(now: number = Date.now(), random: () => number = Math.random): string {
  let suffix = '';
  for (let i = 0; i < 4; i += 1) suffix += BASE36[Math.floor(random() * 36) % 36];
  return `att_${now}_${suffix}`;
}

/** The text after the last "." in lower case (the whole name when it has none). */
export function extensionOf(name: string): string {
  return name.slice(name.lastIndexOf('.') + 1).toLowerCase();
}

/** The name after the last "\" or "/" of a path, or "document" when that is empty. */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  return path.slice(cut + 1) || 'document';
}

/** Standard Base64 of bytes, built in slices so a large file does not overflow the call stack. */
export function bytesToBase64(bytes: ArrayLike<number>): string {
  const SLICE = 0x8000;
  let binary = '';
  for (let i = 0; i < bytes.length; i += SLICE) {
    const end = Math.min(i + SLICE, bytes.length);
    const part: number[] = new Array(end - i);
    for (let j = i; j < end; j += 1) part[j - i] = bytes[j] & 0xff;
    binary += String.fromCharCode(...part);
  }
  return btoa(binary);
}

const HOST_IMAGE_KINDS = new Set(['png', 'jpg', 'jpeg']);
const PAGE_IMAGE_KINDS = new Set(['png', 'jpg', 'jpeg', 'webp', 'bmp']);

/** A file the host read for a path chosen in its picker. */
export function attachmentFromHostBytes(path: string, bytes: ArrayLike<number>): ComposerAttachment {
  const name = baseName(path);
  const ext = extensionOf(name);
  const type = ext === 'pdf' ? 'application/pdf' : ext === 'csv' ? 'text/csv' : 'application/octet-stream';
  return {
    id: newAttachmentId(),
    name,
    size: bytes.length,
    type,
    base64: bytesToBase64(bytes),
    isImage: HOST_IMAGE_KINDS.has(ext),
  };
}

/** A file the page read itself, given the data URL the reader produced. */
export function attachmentFromDataUrl(file: { name: string; size: number; type: string }, dataUrl: string): ComposerAttachment {
  const comma = dataUrl.indexOf(',');
  return {
    id: newAttachmentId(),
    name: file.name,
    size: file.size,
    type: file.type || 'application/octet-stream',
    base64: comma < 0 ? '' : dataUrl.slice(comma + 1),
    isImage: PAGE_IMAGE_KINDS.has(extensionOf(file.name)),
  };
}

/** Reads a browser file; rejects when it cannot be read. */
export function readFileAsAttachment(file: File): Promise<ComposerAttachment> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === 'string') resolve(attachmentFromDataUrl(file, reader.result));
      else reject(new Error('unreadable file'));
    };
    reader.onerror = () => reject(reader.error ?? new Error('unreadable file'));
    reader.readAsDataURL(file);
  });
}

/** "12 KB": bytes / 1024 to the nearest whole. */
export function attachmentSizeLabel(size: number): string {
  return `${Math.round(size / 1024)} KB`;
}
