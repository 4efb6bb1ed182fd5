// `ModelHubService`: the page's one link to the daemon's model-hub endpoints.
// It reads the package status, sends the four package commands, and polls
// the status every 2 seconds for exactly as long as anything listens. When
// the status cannot be read it hands out the built-in "installed" status,
// but only to the caller that asked: listeners hear what the daemon said.
import { buildFallbackModelHubStatus, daemonApiClient, type DaemonApiClient, type ModelHubStatus } from '../daemon';

export const MODEL_HUB_POLL_MS = 2000;

export type ModelHubStatusListener = (status: ModelHubStatus) => void;

/** The daemon calls the hub makes (the page's client has them all). */
export type ModelHubTransport = Pick<
  DaemonApiClient,
  | 'getModelHubStatus'
  | 'startModelHubDownload'
  | 'pauseModelHubDownload'
  | 'resumeModelHubDownload'
  | 'rollbackModelHub'
>;

export interface ModelHubServiceDeps {
  transport?: ModelHubTransport;
  /** Milliseconds since 1970; the fallback status is stamped with it. */
  now?: () => number;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

async function orFalse(command: () => Promise<boolean>): Promise<boolean> {
  try {
    return (await command()) === true;
  } catch {
    return false;
  }
}

export class ModelHubService {
  private static instance: ModelHubService | null = null;

  /** The shared instance, created on first use. */
  static getInstance(): ModelHubService {
    if (!ModelHubService.instance) ModelHubService.instance = new ModelHubService();
    return ModelHubService.instance;
  }

  statusListeners: ModelHubStatusListener[] = [];
  currentStatus: ModelHubStatus | null = null;
  pollInterval: unknown = null;

  private readonly transport: ModelHubTransport;
  private readonly now: () => number;
  private readonly setIntervalFn: (fn: () => void, ms: number) => unknown;
  private readonly clearIntervalFn: (handle: unknown) => void;

  constructor(deps: ModelHubServiceDeps = {}) {
    this.transport = deps.transport ?? daemonApiClient;
    this.now = deps.now ?? Date.now;
    this.setIntervalFn = deps.setInterval ?? ((fn, ms) => globalThis.setInterval(fn, ms));
    this.clearIntervalFn = deps.clearInterval ?? ((handle) => globalThis.clearInterval(handle as number));
  }

  /** The daemon's status, else the built-in one; never fails. */
  async getStatus(): Promise<ModelHubStatus> {
    let status: ModelHubStatus;
    try {
      status = await this.transport.getModelHubStatus();
    } catch {
      // A failing poll changes only what the next caller gets; nothing on
      // screen is told, so a status the daemon sent is never overwritten.
      const fallback = buildFallbackModelHubStatus(this.now() / 1000);
      this.currentStatus = fallback;
      return fallback;
    }
    this.currentStatus = status;
    this.notify(status);
    return status;
  }

  startDownload(): Promise<boolean> {
    return orFalse(() => this.transport.startModelHubDownload());
  }

  pauseDownload(): Promise<boolean> {
    return orFalse(() => this.transport.pauseModelHubDownload());
  }

  resumeDownload(): Promise<boolean> {
    return orFalse(() => this.transport.resumeModelHubDownload());
  }

  rollback(): Promise<boolean> {
    return orFalse(() => this.transport.rollbackModelHub());
  }

  /**
   * Registers a listener and hands it the last status at once. The first
   * listener starts the poll; the function returned removes the listener
   * (every registration of it) and stops the poll when none is left.
   */
  subscribe(listener: ModelHubStatusListener): () => void {
    this.statusListeners.push(listener);
    if (this.currentStatus) this.call(listener, this.currentStatus);
    if (this.statusListeners.length === 1 && this.pollInterval === null) {
      this.pollInterval = this.setIntervalFn(() => void this.getStatus(), MODEL_HUB_POLL_MS);
    }
    return () => {
      this.statusListeners = this.statusListeners.filter((l) => l !== listener);
      if (this.statusListeners.length === 0 && this.pollInterval !== null) {
        this.clearIntervalFn(this.pollInterval);
        this.pollInterval = null;
      }
    };
  }

  /** Hands a status to every listener; one that throws does not stop the rest. */
  notify(status: ModelHubStatus): void {
    for (const listener of [...this.statusListeners]) this.call(listener, status);
  }

  private call(listener: ModelHubStatusListener, status: ModelHubStatus): void {
    try {
      listener(status);
    } catch (error) {
      console.error('Model hub listener error:', error);
    }
  }
}

/** The page's one hub service, created when this module loads. */
export const modelHubService = ModelHubService.getInstance();
