// The network posture as React state: subscribes to the monitor while the
// calling component is shown, and each notification replaces the detail.
import { useMemo, useSyncExternalStore } from 'react';
import { networkPostureMonitor, type NetworkPostureMonitor, type PostureDetail } from './networkPosture';

export function usePostureDetail(monitor: NetworkPostureMonitor = networkPostureMonitor): PostureDetail {
  // The monitor hands out a fresh copy on every call, so the snapshot is the
  // copy it last delivered, held here, rather than a new getDetail() per render.
  const source = useMemo(() => {
    let latest = monitor.getDetail();
    return {
      subscribe: (onChange: () => void) =>
        monitor.subscribe((detail) => {
          latest = detail;
          onChange();
        }),
      snapshot: () => latest,
    };
  }, [monitor]);
  return useSyncExternalStore(source.subscribe, source.snapshot);
}
