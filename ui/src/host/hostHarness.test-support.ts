// Test support for the page-side API: installs the framework's real page
// scripts (src/framework/page_core.js and page_dialog.js) in the test
// window, over a stand-in for the host end of the channel. Each test sets
// `host.answer` to decide how the host replies.
import { readFileSync } from 'node:fs';
import path from 'node:path';

export interface HostCall {
  name: string;
  args: Record<string, unknown>;
  raw: string;
}

export const host = {
  calls: [] as HostCall[],
  /** Returns the reply's JSON text, or throws an Error to reject the call. */
  answer: (_call: HostCall): string => 'null',
};

const frameworkDir = path.resolve(process.cwd(), '..', 'src', 'framework');

export function installHostPageScripts(): void {
  if ((window as unknown as { __KAVRI_INTERNALS__?: unknown }).__KAVRI_INTERNALS__) return;
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      kavri: {
        postMessage(message: unknown): Promise<string> {
          if (typeof message !== 'string') return Promise.reject(new Error('malformed IPC message'));
          const newline = message.indexOf('\n');
          const call = {
            name: JSON.parse(message.slice(0, newline)) as string,
            args: JSON.parse(message.slice(newline + 1)) as Record<string, unknown>,
            raw: message,
          };
          host.calls.push(call);
          try {
            return Promise.resolve(host.answer(call));
          } catch (error) {
            return Promise.reject(error);
          }
        },
      },
    },
  };
  const source =
    'const KAVRI_METADATA = {"windowLabel":"main"};\n' +
    readFileSync(path.join(frameworkDir, 'page_core.js'), 'utf8') +
    '\n' +
    readFileSync(path.join(frameworkDir, 'page_dialog.js'), 'utf8');
  new Function(source)();
}

export function resetHost(): void {
  host.calls = [];
  host.answer = () => 'null';
}
