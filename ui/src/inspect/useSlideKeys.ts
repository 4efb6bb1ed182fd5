// The slide studio's keys: ArrowRight and PageDown go forward, ArrowLeft and
// PageUp go back. They are heard on the whole window, wherever the focus is
// (text fields included), for as long as the calling studio is shown, and
// the key's own default action still happens.
import { useEffect, useRef } from 'react';

export function useSlideKeys(onNext: () => void, onPrevious: () => void): void {
  const handlers = useRef({ onNext, onPrevious });
  handlers.current = { onNext, onPrevious };

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'ArrowRight' || event.key === 'PageDown') handlers.current.onNext();
      else if (event.key === 'ArrowLeft' || event.key === 'PageUp') handlers.current.onPrevious();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
