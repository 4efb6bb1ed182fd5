// Dialogs hold the keyboard: focus in, Tab round the dialog, the rest of the
// page inert, focus back on close; with two open, the higher layer wins.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { useRef } from 'react';
import { DIALOG_LAYER, OVERLAY_LAYER, useModalFocus } from './useModalFocus';

function Dialog({ name, open, layer = DIALOG_LAYER, step }: { name: string; open: boolean; layer?: number; step?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useModalFocus(ref, open, { layer, focusKey: step });
  if (!open) return null;
  return (
    <div className={`overlay-${name}`}>
      <div ref={ref} role="dialog" aria-label={name}>
        {step !== 'empty' && (
          <>
            <button type="button">{`${name} first${step ?? ''}`}</button>
            <button type="button" disabled>
              off
            </button>
            <button type="button">{`${name} last`}</button>
          </>
        )}
      </div>
    </div>
  );
}

function Page({ settings, overlay, step }: { settings: boolean; overlay: boolean; step?: string }) {
  return (
    <div className="app">
      <main>
        <button type="button">background</button>
        <textarea aria-label="composer" />
      </main>
      <Dialog name="settings" open={settings} />
      <Dialog name="overlay" open={overlay} layer={OVERLAY_LAYER} step={step} />
    </div>
  );
}

const byText = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text)!;
const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey: shift });

afterEach(cleanup);

describe('a dialog holds the keyboard', () => {
  it('takes the focus, makes the page inert, wraps Tab both ways and gives the focus back', () => {
    const view = render(<Page settings={false} overlay={false} />);
    byText('background').focus();
    view.rerender(<Page settings overlay={false} />);
    expect(document.activeElement?.textContent).toBe('settings first');
    expect(document.querySelector('main')!.hasAttribute('inert')).toBe(true);
    expect(document.querySelector('.overlay-settings')!.hasAttribute('inert')).toBe(false);

    byText('settings last').focus();
    tab();
    expect(document.activeElement?.textContent).toBe('settings first');
    tab(true);
    expect(document.activeElement?.textContent).toBe('settings last');

    view.rerender(<Page settings={false} overlay={false} />);
    expect(document.querySelector('main')!.hasAttribute('inert')).toBe(false);
    expect(document.activeElement?.textContent).toBe('background');
  });

  it('pulls a focus that lands outside back in', () => {
    render(<Page settings overlay={false} />);
    fireEvent.focusIn(byText('background'));
    expect(document.activeElement?.textContent).toBe('settings first');
  });

  it('keeps the overlay on top of a dialog opened beneath it, which takes over when the overlay leaves', () => {
    const view = render(<Page settings={false} overlay />);
    expect(document.activeElement?.textContent).toBe('overlay first');
    view.rerender(<Page settings overlay />);
    // The dialog opened underneath is inert and did not take the focus.
    expect(document.activeElement?.textContent).toBe('overlay first');
    expect(document.querySelector('.overlay-settings')!.hasAttribute('inert')).toBe(true);
    expect(document.querySelector('main')!.hasAttribute('inert')).toBe(true);

    view.rerender(<Page settings overlay={false} />);
    expect(document.querySelector('.overlay-settings')!.hasAttribute('inert')).toBe(false);
    expect(document.querySelector('main')!.hasAttribute('inert')).toBe(true);
    expect(document.activeElement?.textContent).toBe('settings first');
  });

  it('starts each new step at its first control, or at the dialog when it has none', () => {
    const view = render(<Page settings={false} overlay step="1" />);
    expect(document.activeElement?.textContent).toBe('overlay first1');
    view.rerender(<Page settings={false} overlay step="empty" />);
    expect(document.activeElement?.getAttribute('aria-label')).toBe('overlay');
    view.rerender(<Page settings={false} overlay step="2" />);
    expect(document.activeElement?.textContent).toBe('overlay first2');
  });
});
