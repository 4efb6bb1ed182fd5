// A value that shows for a while after it is set: the copy confirmations.
// Each mark starts its own timer, and any timer that ends clears the mark,
// so a second copy moves the confirmation and the first copy's timer then
// ends it early.
import { useCallback, useEffect, useRef, useState } from 'react';

export const CONFIRMATION_MS = 2000;

export function useTimedMark<K>(durationMs: number = CONFIRMATION_MS): [K | null, (key: K) => void] {
  const [marked, setMarked] = useState<K | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const t of pending) clearTimeout(t);
      pending.clear();
    };
  }, []);

  const mark = useCallback(
    (key: K) => {
      setMarked(key);
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        setMarked(null);
      }, durationMs);
      timers.current.add(timer);
    },
    [durationMs],
  );

  return [marked, mark];
}
