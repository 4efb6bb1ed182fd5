// The hardware report as the settings dialog holds it: fetched each time the
// hardware tab becomes visible (the tab is chosen, or the dialog opens on
// it), kept from then until the dialog unmounts. A failed fetch only ends
// the loading state, so an earlier report stays on screen; a null reply is a
// reply, and clears the report. Calls are never
// cancelled: whichever successful reply arrives last is the one shown.
import { useEffect, useState } from 'react';
import type { HardwareReport } from '../daemon';

export interface HardwareReportState {
  report: HardwareReport | null;
  loading: boolean;
}

export function useHardwareReport(visible: boolean, getHardware: () => Promise<HardwareReport | null>): HardwareReportState {
  const [state, setState] = useState<HardwareReportState>({ report: null, loading: false });

  useEffect(() => {
    if (!visible) return;
    setState((s) => ({ ...s, loading: true }));
    getHardware().then(
      (report) => setState({ report: report ?? null, loading: false }),
      () => setState((s) => ({ ...s, loading: false })),
    );
    // Only the moment the tab becomes visible starts a fetch.
  }, [visible]);

  return state;
}
