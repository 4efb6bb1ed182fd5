// The first-launch runtime check: the daemon's health, then its models, one
// after the other, each marked done whatever it yields, then a short pause
// before the setup moves on. The daemon row says "Connected" only when the
// daemon itself answered healthy; the client's simulated health, which keeps
// the page usable without a daemon, must not read as a working connection.
import { isDaemonConnected, type DaemonApiClient, type HealthReport } from '../daemon';

export const READY_DELAY_MS = 600;

export const DAEMON_CONNECTED_TEXT = 'Connected on 127.0.0.1:8765';
export const DAEMON_NOT_READY_TEXT = 'Daemon on 127.0.0.1:8765 is not ready';
export const DAEMON_UNREACHABLE_TEXT = 'No daemon on 127.0.0.1:8765 (using built-in sample data)';

export type DaemonOutcome = 'connected' | 'not-ready' | 'unreachable';

export function daemonOutcome(health: HealthReport | null | undefined): DaemonOutcome {
  if (isDaemonConnected(health)) return 'connected';
  // A report the page made up, or none at all, means no daemon answered.
  if (!health || health.simulated === true) return 'unreachable';
  return 'not-ready';
}

export function daemonDoneText(outcome: DaemonOutcome): string {
  if (outcome === 'connected') return DAEMON_CONNECTED_TEXT;
  if (outcome === 'not-ready') return DAEMON_NOT_READY_TEXT;
  return DAEMON_UNREACHABLE_TEXT;
}

export interface RuntimeCheckSteps {
  client: Pick<DaemonApiClient, 'getHealth' | 'getModels'>;
  onDaemonDone: (outcome: DaemonOutcome) => void;
  onModelsDone: () => void;
  onReady: () => void;
  setTimeout?: (fn: () => void, ms: number) => unknown;
}

/**
 * Runs the check and returns the function that abandons it (the overlay
 * went away): nothing is reported after that.
 */
export function runRuntimeCheck(steps: RuntimeCheckSteps): () => void {
  let abandoned = false;
  const wait = steps.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  void (async () => {
    let health: HealthReport | null = null;
    try {
      health = await steps.client.getHealth();
    } catch {
      health = null;
    }
    if (abandoned) return;
    steps.onDaemonDone(daemonOutcome(health));
    try {
      await steps.client.getModels();
    } catch {
      // Whatever the models call yields, the row is done and the setup goes on.
    }
    if (abandoned) return;
    steps.onModelsDone();
    wait(() => {
      if (!abandoned) steps.onReady();
    }, READY_DELAY_MS);
  })();
  return () => {
    abandoned = true;
  };
}
