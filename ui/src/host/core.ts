// Our desktop framework's page-side API, core part: calls into the host.
// Inside the host the framework injects an internal object before the page
// runs; `invoke` goes through it. A call that fails rejects with the host's
// plain message text, never an Error object, so callers can show or log it
// as it stands.

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface HostInternals {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (event: HostEvent<unknown>) => void): number;
  unregisterCallback(id: number): void;
  metadata: { windowLabel: string };
}

declare global {
  interface Window {
    __KAVRI_INTERNALS__?: HostInternals;
  }
}

export type InvokeArgs = Record<string, unknown>;

/**
 * The framework's internal object, when the page runs inside the host.
 *
 * The host defines it as the window's own property before the page runs.
 * An element with that `id` or `name` in the document would also show under
 * the name (through the window's named properties, which are not its own),
 * so only an own property whose `invoke` is a function counts.
 */
export function hostInternals(): HostInternals | undefined {
  if (typeof window === 'undefined') return undefined;
  if (!Object.prototype.hasOwnProperty.call(window, '__KAVRI_INTERNALS__')) return undefined;
  const internals = window.__KAVRI_INTERNALS__;
  if (typeof internals !== 'object' || internals === null) return undefined;
  return typeof internals.invoke === 'function' ? internals : undefined;
}

/** True when the page runs inside the desktop host. */
export function isHost(): boolean {
  return hostInternals() !== undefined;
}

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Invokes a program command (for example `read_binary_file`) or a framework
 * operation (`plugin:<plug-in>|<operation>`) with a JSON object of
 * arguments. Resolves with the parsed reply; rejects with the message text.
 */
export async function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const internals = hostInternals();
  if (!internals) throw 'not running inside the Kavri host';
  try {
    return (await internals.invoke(cmd, args)) as T;
  } catch (error) {
    throw messageOf(error);
  }
}
