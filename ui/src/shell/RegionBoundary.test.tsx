// A screen that throws while drawing a record is replaced by a short note;
// its neighbours keep drawing, and new data gives it another try.
import { render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { RegionBoundary } from './RegionBoundary';

function Fragile({ record }: { record: { title?: unknown } }) {
  if (typeof record.title !== 'string') throw new Error('title is not text');
  return <p>{record.title}</p>;
}

let errorSpy: MockInstance<Console['error']>;
// React's development build reports a caught render error to the window as
// well; the boundary's own console line is what this test looks at.
const quiet = (event: ErrorEvent) => event.preventDefault();
beforeEach(() => {
  errorSpy = vi.spyOn(console, 'error').mockImplementation(() => {});
  window.addEventListener('error', quiet);
});
afterEach(() => {
  errorSpy.mockRestore();
  window.removeEventListener('error', quiet);
});

describe('RegionBoundary', () => {
  it('shows a note in place of the failing region only, and retries when its data changes', () => {
    const bad = { title: 42 };
    const { rerender } = render(
      <div>
        <RegionBoundary region="conversation" resetKey={bad}>
          <Fragile record={bad} />
        </RegionBoundary>
        <RegionBoundary region="top bar">
          <p>Top bar still here</p>
        </RegionBoundary>
      </div>,
    );
    expect(screen.getByRole('alert').textContent).toContain('The conversation could not be displayed.');
    expect(screen.getByText('Top bar still here')).toBeTruthy();
    expect(errorSpy.mock.calls.some((call) => String(call[0]).startsWith('The conversation could not be drawn:'))).toBe(true);

    // The same data again: still the note, no endless retry.
    rerender(
      <div>
        <RegionBoundary region="conversation" resetKey={bad}>
          <Fragile record={bad} />
        </RegionBoundary>
      </div>,
    );
    expect(screen.getByRole('alert')).toBeTruthy();

    const good = { title: 'Q3 audit' };
    rerender(
      <div>
        <RegionBoundary region="conversation" resetKey={good}>
          <Fragile record={good} />
        </RegionBoundary>
      </div>,
    );
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Q3 audit')).toBeTruthy();
  });
});
