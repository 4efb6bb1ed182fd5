// What only the desktop host can do with files: open a deliverable in the
// system's default application, save a copy where the user chooses, pick and
// open folders, read files. Every operation tries the host first and falls
// back to the local daemon, a browser download or a browser prompt, so the
// page also works in a plain browser against the daemon alone.
//
// This module is loaded on demand (its users import it dynamically), so the
// page's first load does not carry it.
import { invoke, isHost } from './core';
import { open, save } from './dialog';

// The daemon's address is fixed here, as it is in the daemon client.
const DAEMON_URL = 'http://127.0.0.1:8765';

export interface ScannedFileInfo {
  name: string;
  relative_path: string;
  extension: string;
  size_bytes: number;
  modified_at: number;
}

export interface FileDataProvider {
  readTextFile(path: string): Promise<string>;
  readBinaryFile(path: string): Promise<Uint8Array>;
  scanDirectory(folderPath: string): Promise<ScannedFileInfo[]>;
}

/** True inside the desktop host, whose framework gives the page its API. */
export function isHostEnvironment(): boolean {
  return typeof window !== 'undefined' && isHost();
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/**
 * Opens a file in the system's default application: through the host when
 * it runs the page, else (or when the host refuses) by asking the daemon to
 * open the artifact. Resolves whether the file was opened; never throws.
 */
export async function openFileInDefaultApp(filePath: string, artifactId?: string): Promise<boolean> {
  if (isHostEnvironment()) {
    try {
      await invoke('open_file_in_default_app', { filePath });
      return true;
    } catch (error) {
      console.error('open_file_in_default_app failed:', error);
    }
  }
  if (artifactId) {
    try {
      // The id is escaped so that no id can steer the request to another path.
      const reply = await fetch(`${DAEMON_URL}/api/artifacts/${encodeURIComponent(artifactId)}/open`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
      });
      const body: unknown = await reply.json();
      if (typeof body === 'object' && body !== null && (body as { success?: unknown }).success === true) return true;
    } catch (error) {
      console.warn('Daemon open_artifact failed:', error);
    }
  }
  return false;
}

/**
 * Asks the user where to save: the host's save dialog with the proposed path
 * and a filter for the extension. Resolves null when the user cancels; the
 * proposed path unchanged outside the host or when no dialog can be shown.
 */
export async function pickSavePath(proposedPath: string, extension: string): Promise<string | null> {
  if (isHostEnvironment()) {
    try {
      const chosen = await save({ defaultPath: proposedPath, filters: [{ name: 'Document', extensions: [extension] }] });
      return typeof chosen === 'string' ? chosen : null;
    } catch {
      // No dialog: the caller gets the proposed name back and decides.
    }
  }
  return proposedPath;
}

/** The filter extension for a file name: after the last ".", the whole name without one, "pdf" after a final ".". */
export function saveExtension(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  if (dot < 0) return fileName;
  const ext = fileName.slice(dot + 1);
  return ext === '' ? 'pdf' : ext;
}

function hasFolder(path: string): boolean {
  return path.includes('/') || path.includes('\\');
}

/**
 * Whether a content reply is the daemon's error report instead of the
 * deliverable's bytes. The daemon never serves a deliverable as JSON, so a
 * JSON reply, or a body that is a pretty-printed object opening with
 * "error", is an error report. `head` is the first bytes of the body.
 */
export function isErrorBody(contentType: string | null, head: Uint8Array): boolean {
  if ((contentType ?? '').toLowerCase().includes('application/json')) return true;
  return new TextDecoder().decode(head.subarray(0, 10)) === '{\n  "error';
}

/** The message an error body carries: its `message`, else its `error`, else a plain one. */
export function errorBodyMessage(body: Uint8Array): string {
  try {
    const parsed: unknown = JSON.parse(new TextDecoder().decode(body));
    if (typeof parsed === 'object' && parsed !== null) {
      const { message, error } = parsed as { message?: unknown; error?: unknown };
      if (typeof message === 'string' && message !== '') return message;
      if (typeof error === 'string' && error !== '') return error;
    }
  } catch {
    // Not even valid JSON: still not a deliverable.
  }
  return 'Server returned an error';
}

async function saveThroughHost(contentUrl: string, fileName: string, filePath?: string): Promise<string | null> {
  const target = await pickSavePath(fileName, saveExtension(fileName));
  if (target === null) return null;
  if (!hasFolder(target)) throw new Error('no folder was chosen for the copy');
  if (filePath) {
    try {
      await invoke('copy_file_to', { sourcePath: filePath, destPath: target });
      return target;
    } catch (error) {
      console.warn('Native copy_file_to failed, falling back to writing fetched bytes:', error);
    }
  }
  const reply = await fetch(contentUrl);
  if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
  const bytes = new Uint8Array(await reply.arrayBuffer());
  // An error report saved under the deliverable's name would pass for the
  // file; the save fails with the daemon's message instead.
  if (isErrorBody(reply.headers.get('Content-Type'), bytes)) throw new Error(errorBodyMessage(bytes));
  await invoke('save_export_file', { path: target, data: Array.from(bytes) });
  return target;
}

async function saveThroughBrowser(contentUrl: string, fileName: string): Promise<string | null> {
  try {
    const reply = await fetch(contentUrl);
    if (!reply.ok) {
      let message = `HTTP ${reply.status}`;
      try {
        const body: unknown = await reply.json();
        const given = typeof body === 'object' && body !== null ? (body as { message?: unknown }).message : undefined;
        if (typeof given === 'string' && given !== '') message = given;
      } catch {
        // Not JSON: the status says it.
      }
      throw new Error(message);
    }
    const blob = await reply.blob();
    const head = new Uint8Array(await blob.slice(0, 16).arrayBuffer());
    if (isErrorBody(reply.headers.get('Content-Type'), head)) {
      throw new Error(errorBodyMessage(new Uint8Array(await blob.arrayBuffer())));
    }
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 2000);
    return fileName;
  } catch (error) {
    console.warn('Download error:', error);
    window.alert(`Download failed: ${messageOf(error)}`);
    return null;
  }
}

/**
 * Saves a copy of a deliverable. Inside the host: the save dialog, then a
 * copy of the file on disk when its path is known, else the fetched bytes
 * written by the host; a cancelled dialog ends it silently. Otherwise, or
 * when the host's way fails, a browser download. Resolves the saved path or
 * file name, or null; failures of the download are shown to the user.
 */
export async function downloadArtifactFile(contentUrl: string, fileName: string, filePath?: string): Promise<string | null> {
  if (isHostEnvironment()) {
    try {
      const saved = await saveThroughHost(contentUrl, fileName, filePath);
      return saved;
    } catch (error) {
      console.warn('Native save failed, falling back to browser download:', error);
    }
  }
  return saveThroughBrowser(contentUrl, fileName);
}

/** A folder chosen through the host's dialog, or typed into a browser prompt. */
export async function pickFolder(): Promise<string | null> {
  if (isHostEnvironment()) {
    try {
      const chosen = await open({ directory: true, multiple: false, title: 'Select Workspace Folder' });
      return typeof chosen === 'string' ? chosen : null;
    } catch {
      // No dialog: ask in the page instead.
    }
  }
  const answer = window.prompt('Enter absolute local folder path (e.g. C:\\Documents\\Clients):');
  const trimmed = typeof answer === 'string' ? answer.trim() : '';
  return trimmed === '' ? null : trimmed;
}

/** Shows a folder in the system's file browser, or names it when that cannot be done. */
export async function openFolderInExplorer(folderPath: string): Promise<void> {
  if (isHostEnvironment()) {
    try {
      await invoke('open_folder_in_explorer', { folderPath });
      return;
    } catch {
      // Fall through to naming the folder.
    }
  }
  window.alert(`Open source folder: ${folderPath}`);
}

/** Reads files through the host; outside it there is nothing to read. */
export function createDefaultFileDataProvider(): FileDataProvider {
  return {
    async readTextFile(path: string): Promise<string> {
      if (!isHostEnvironment()) return '';
      return invoke<string>('read_text_file', { path });
    },
    async readBinaryFile(path: string): Promise<Uint8Array> {
      if (!isHostEnvironment()) return new Uint8Array();
      return new Uint8Array(await invoke<number[]>('read_binary_file', { path }));
    },
    async scanDirectory(folderPath: string): Promise<ScannedFileInfo[]> {
      if (!isHostEnvironment()) return [];
      return invoke<ScannedFileInfo[]>('scan_directory', { dirPath: folderPath });
    },
  };
}
