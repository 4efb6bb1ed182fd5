// The network posture: which channel the workstation uses and what leaves the
// machine. One monitor lives as long as the page; it follows the web view's
// "online" and "offline" events (it never probes anything itself) and tells
// its subscribers each time one arrives.

export type PostureState = 'LOOPBACK' | 'ONLINE' | 'OFFLINE';

export interface PostureDetail {
  state: PostureState;
  subsystem: string;
  reason: string;
  dataTransmitted: string;
  privacyGuarantee: string;
}

export type PostureListener = (detail: PostureDetail) => void;

/** Where the monitor hears the network come and go: the page's window. */
export interface PostureEventSource {
  addEventListener(type: 'online' | 'offline', listener: () => void): void;
}

export const START_DETAIL: Readonly<PostureDetail> = {
  state: 'LOOPBACK',
  subsystem: 'Desktop Daemon (127.0.0.1)',
  reason: 'Local sidecar process communication for offline cognitive analysis',
  dataTransmitted: '0 bytes external (Loopback only)',
  privacyGuarantee: '100% Air-Gapped. No prompts, documents, or outputs are ever transmitted.',
};

export const UPDATE_PRIVACY_GUARANTEE = 'Zero customer content, prompt, or financial document telemetry.';
export const DEFAULT_DATA_TRANSMITTED = '0 bytes external';

export const ONLINE_SUBSYSTEM = 'Network Interface (Available)';
export const ONLINE_REASON = 'An outside connection is available; analysis stays on this workstation';
export const OFFLINE_SUBSYSTEM = 'Network Guard';
export const OFFLINE_REASON = 'External connection unavailable; local workstation fully operational';

export class NetworkPostureMonitor {
  private currentDetail: PostureDetail = { ...START_DETAIL };
  private listeners: PostureListener[] = [];

  /** `events` is the page's window; the monitor then follows its network events. */
  constructor(events?: PostureEventSource | null) {
    if (!events) return;
    events.addEventListener('online', () => this.updateState('ONLINE', ONLINE_SUBSYSTEM, ONLINE_REASON));
    events.addEventListener('offline', () => this.updateState('OFFLINE', OFFLINE_SUBSYSTEM, OFFLINE_REASON));
  }

  /** A copy: changing it does not change the monitor. */
  getDetail(): PostureDetail {
    return { ...this.currentDetail };
  }

  /** Replaces the whole detail and notifies, also when nothing changed. */
  updateState(state: PostureState, subsystem: string, reason: string, dataTransmitted: string = DEFAULT_DATA_TRANSMITTED): void {
    this.currentDetail = { state, subsystem, reason, dataTransmitted, privacyGuarantee: UPDATE_PRIVACY_GUARANTEE };
    this.notify();
  }

  /**
   * Registers `listener` and calls it at once with the current detail. The
   * returned function removes every registration of that same function and
   * may be called any number of times.
   */
  subscribe(listener: PostureListener): () => void {
    this.listeners.push(listener);
    listener(this.getDetail());
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener);
    };
  }

  /**
   * Calls the listeners registered when it starts, each with the same copy:
   * one subscribed meanwhile gets only its own first call, and one removed
   * meanwhile is still called this time.
   */
  notify(): void {
    const detail = this.getDetail();
    for (const listener of [...this.listeners]) listener(detail);
  }
}

/** The short form of a channel label: the text before its first "(", trimmed. */
export function shortSubsystem(subsystem: string): string {
  const paren = subsystem.indexOf('(');
  return paren < 0 ? subsystem : subsystem.slice(0, paren).trim();
}

/** The page's one monitor, created with the page script. */
export const networkPostureMonitor = new NetworkPostureMonitor(typeof window !== 'undefined' ? window : null);
