// The posture monitor: its states under online and offline events, and who
// is called by a notify.
import { describe, expect, it, vi } from 'vitest';
import {
  NetworkPostureMonitor,
  OFFLINE_REASON,
  ONLINE_SUBSYSTEM,
  START_DETAIL,
  UPDATE_PRIVACY_GUARANTEE,
  shortSubsystem,
  type PostureDetail,
} from './networkPosture';

function monitorOnTarget() {
  const target = new EventTarget();
  const monitor = new NetworkPostureMonitor(target);
  const fire = (type: 'online' | 'offline') => target.dispatchEvent(new Event(type));
  return { monitor, fire };
}

describe('posture states', () => {
  it('starts on the loopback channel whatever the network says', () => {
    const { monitor } = monitorOnTarget();
    expect(monitor.getDetail()).toEqual({
      state: 'LOOPBACK',
      subsystem: 'Desktop Daemon (127.0.0.1)',
      reason: 'Local sidecar process communication for offline cognitive analysis',
      dataTransmitted: '0 bytes external (Loopback only)',
      privacyGuarantee: '100% Air-Gapped. No prompts, documents, or outputs are ever transmitted.',
    });
  });

  it.each<[string, Array<'online' | 'offline'>, PostureDetail['state'], string]>([
    ['offline from the start', ['offline'], 'OFFLINE', 'Network Guard'],
    ['online from the start', ['online'], 'ONLINE', ONLINE_SUBSYSTEM],
    ['offline then online', ['offline', 'online'], 'ONLINE', ONLINE_SUBSYSTEM],
    ['online then offline', ['online', 'offline'], 'OFFLINE', 'Network Guard'],
    ['offline twice', ['offline', 'offline'], 'OFFLINE', 'Network Guard'],
  ])('%s', (_name, events, state, subsystem) => {
    const { monitor, fire } = monitorOnTarget();
    const seen: PostureDetail[] = [];
    monitor.subscribe((d) => seen.push(d));
    for (const e of events) fire(e);
    // One call at subscription, then one per event (also when nothing changed).
    expect(seen).toHaveLength(1 + events.length);
    const last = seen.at(-1)!;
    expect(last.state).toBe(state);
    expect(last.subsystem).toBe(subsystem);
    // An update never goes back to the start statements.
    expect(last.dataTransmitted).toBe('0 bytes external');
    expect(last.privacyGuarantee).toBe(UPDATE_PRIVACY_GUARANTEE);
    if (state === 'OFFLINE') expect(last.reason).toBe(OFFLINE_REASON);
  });

  it('notifies twice with the same content for two offline events in a row', () => {
    const { monitor, fire } = monitorOnTarget();
    const listener = vi.fn();
    monitor.subscribe(listener);
    fire('offline');
    fire('offline');
    expect(listener).toHaveBeenCalledTimes(3);
    expect(listener.mock.calls[1][0]).toEqual(listener.mock.calls[2][0]);
  });

  it('updateState defaults the outbound statement and always carries the update guarantee', () => {
    const monitor = new NetworkPostureMonitor(null);
    monitor.updateState('ONLINE', 'Link (x)', 'why');
    expect(monitor.getDetail()).toEqual({
      state: 'ONLINE',
      subsystem: 'Link (x)',
      reason: 'why',
      dataTransmitted: '0 bytes external',
      privacyGuarantee: UPDATE_PRIVACY_GUARANTEE,
    });
    monitor.updateState('OFFLINE', 'Guard', 'r', '12 bytes');
    expect(monitor.getDetail().dataTransmitted).toBe('12 bytes');
  });
});

describe('subscriptions', () => {
  it('hands a new subscriber the current detail before subscribe returns, as a copy', () => {
    const monitor = new NetworkPostureMonitor(null);
    let got: PostureDetail | null = null;
    monitor.subscribe((d) => (got = d));
    expect(got).toEqual(START_DETAIL);
    got!.state = 'ONLINE';
    monitor.getDetail().subsystem = 'changed';
    expect(monitor.getDetail()).toEqual(START_DETAIL);
  });

  it('calls a function subscribed twice twice per notify, and one unsubscribe removes both', () => {
    const monitor = new NetworkPostureMonitor(null);
    const listener = vi.fn();
    const off = monitor.subscribe(listener);
    monitor.subscribe(listener);
    listener.mockClear();
    monitor.notify();
    expect(listener).toHaveBeenCalledTimes(2);
    off();
    off();
    monitor.notify();
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it('gives every listener of one notify the same copy, in subscription order', () => {
    const monitor = new NetworkPostureMonitor(null);
    const calls: Array<[string, PostureDetail]> = [];
    monitor.subscribe((d) => calls.push(['first', d]));
    monitor.subscribe((d) => calls.push(['second', d]));
    calls.length = 0;
    monitor.updateState('OFFLINE', 'Network Guard', 'r');
    expect(calls.map(([name]) => name)).toEqual(['first', 'second']);
    expect(calls[0][1]).toBe(calls[1][1]);
  });

  it('calls exactly the listeners registered when a notify starts', () => {
    const monitor = new NetworkPostureMonitor(null);
    const late = vi.fn();
    const removed = vi.fn();
    let during = false;
    const offRemoved = monitor.subscribe(removed);
    monitor.subscribe(() => {
      if (!during) return;
      during = false;
      monitor.subscribe(late);
      offRemoved();
    });
    removed.mockClear();
    during = true;
    monitor.notify();
    // Subscribed during the notify: only its own immediate call.
    expect(late).toHaveBeenCalledTimes(1);
    // Unsubscribed during the notify, after its turn came: called once, and never again.
    expect(removed).toHaveBeenCalledTimes(1);
    monitor.notify();
    expect(removed).toHaveBeenCalledTimes(1);
    expect(late).toHaveBeenCalledTimes(2);
  });

  it('still calls a listener that an earlier one removes during the same notify', () => {
    const monitor = new NetworkPostureMonitor(null);
    const second = vi.fn();
    let offSecond = () => {};
    let armed = false;
    monitor.subscribe(() => {
      if (armed) offSecond();
    });
    offSecond = monitor.subscribe(second);
    second.mockClear();
    armed = true;
    monitor.notify();
    expect(second).toHaveBeenCalledTimes(1);
    monitor.notify();
    expect(second).toHaveBeenCalledTimes(1);
  });
});

describe('short subsystem', () => {
  it.each([
    ['Desktop Daemon (127.0.0.1)', 'Desktop Daemon'],
    ['Network Guard', 'Network Guard'],
    ['  Padded  (x) (y)', 'Padded'],
    ['(leading)', ''],
  ])('%j reads %j', (full, short) => {
    expect(shortSubsystem(full)).toBe(short);
  });
});
