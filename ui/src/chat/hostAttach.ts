// Attaching files inside the desktop host: its open picker, then each chosen
// file read by the host. Whenever the host's way cannot be used, the page's
// own file chooser takes over.
import { invoke, isHost } from '../host/core';
import { open } from '../host/dialog';
import { attachmentFromHostBytes, type ComposerAttachment } from './composerAttachment';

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
 * Runs the attach button. `add` takes each attachment as it is read (one file
 * after the other); `openPageChooser` opens the page's file input.
 */
export async function attachFiles(
  add: (attachment: ComposerAttachment) => void,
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
  for (const path of paths) {
    try {
      add(attachmentFromHostBytes(path, await deps.readBinaryFile(path)));
    } catch (error) {
      console.warn('Native file read failed, using the page chooser:', error);
      openPageChooser();
    }
  }
}
