// Attaching files inside the desktop host: its open picker, then each chosen
// file read by the host. Whenever the host's way cannot be used, the page's
// own file chooser takes over. Files dropped on the desktop window arrive as
// paths in the framework's drop event and are read the same way.
import { invoke, isHost } from '../host/core';
import { open } from '../host/dialog';
import { DRAG_DROP, listen, type UnlistenFn } from '../host/window';
import { attachmentFromHostBytes, baseName, type ComposerAttachment } from './composerAttachment';

export const HOST_PICKER_FILTER = {
  name: 'Documents & Spreadsheets',
  extensions: ['pdf', 'csv', 'xlsx', 'txt', 'png', 'jpg', 'jpeg'],
};

export interface HostAttachDeps {
  isHost: () => boolean;
  open: (options: { multiple: boolean; filters: { name: string; extensions: string[] }[] }) => Promise<string | string[] | null>;
  readBinaryFile: (path: string) => Promise<ArrayLike<number>>;
}

const hostDeps: HostAttachDeps = {
  isHost,
  open,
  readBinaryFile: (path) => invoke<number[]>('read_binary_file', { path }),
};

/**
 * Where read files go: `begin` is called with a file's name as its read
 * starts (the composer shows it as being read) and returns the function that
 * ends it with the attachment, or with null when the file could not be read.
 */
export type BeginReading = (name: string) => (attachment: ComposerAttachment | null) => void;

/**
 * Runs the attach button: each chosen file is read one after the other;
 * `openPageChooser` opens the page's file input.
 */
export async function attachFiles(
  begin: BeginReading,
  openPageChooser: () => void,
  deps: HostAttachDeps = hostDeps,
): Promise<void> {
  if (!deps.isHost()) {
    openPageChooser();
    return;
  }
  let selection: string | string[] | null;
  try {
    selection = await deps.open({ multiple: true, filters: [HOST_PICKER_FILTER] });
  } catch (error) {
    console.warn('Native file picker failed, using the page chooser:', error);
    openPageChooser();
    return;
  }
  if (selection === null || selection === undefined) return;
  const paths = Array.isArray(selection) ? selection : [selection];
  const reads = paths.map((path) => ({ path, end: begin(baseName(path)) }));
  for (const { path, end } of reads) {
    try {
      end(attachmentFromHostBytes(path, await deps.readBinaryFile(path)));
    } catch (error) {
      end(null);
      console.warn('Native file read failed, using the page chooser:', error);
      openPageChooser();
    }
  }
}

export interface HostDropDeps {
  isHost: () => boolean;
  listen: (event: string, handler: (event: { payload: unknown }) => void) => Promise<UnlistenFn>;
  readBinaryFile: (path: string) => Promise<ArrayLike<number>>;
}

const hostDropDeps: HostDropDeps = {
  isHost,
  listen: (event, handler) => listen<unknown>(event, handler),
  readBinaryFile: hostDeps.readBinaryFile,
};

/** The paths of a drop event's payload (`{paths: [...]}`); anything else gives none. */
export function droppedPaths(payload: unknown): string[] {
  const paths = payload !== null && typeof payload === 'object' ? (payload as { paths?: unknown }).paths : undefined;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
}

/**
 * Attaches the files dropped on the desktop window while it listens: each
 * path read by the host, one after the other, in the order dropped. A file
 * the host will not read is left out (the page's chooser cannot stand in for
 * a drop). Returns the function that stops listening; outside the host it
 * listens to nothing.
 */
export function listenForDroppedFiles(begin: BeginReading, deps: HostDropDeps = hostDropDeps): () => void {
  if (!deps.isHost()) return () => {};
  let stopped = false;
  let queue = Promise.resolve();
  const readAll = (paths: string[]) => {
    for (const path of paths) {
      const end = begin(baseName(path));
      queue = queue.then(async () => {
        if (stopped) return end(null);
        try {
          const bytes = await deps.readBinaryFile(path);
          end(stopped ? null : attachmentFromHostBytes(path, bytes));
        } catch (error) {
          end(null);
          console.warn(`Dropped file could not be read: ${path}`, error);
        }
      });
    }
  };
  const listening = deps.listen(DRAG_DROP, (event) => readAll(droppedPaths(event.payload))).catch((error: unknown) => {
    console.warn('Dropped files cannot be received:', error);
    return null;
  });
  return () => {
    stopped = true;
    void listening.then((unlisten) => unlisten?.());
  };
}
