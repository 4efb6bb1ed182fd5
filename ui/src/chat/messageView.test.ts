// A message's time label.
import { describe, expect, it } from 'vitest';
import { timeLabel } from './messageView';

describe('timeLabel', () => {
  it.each([
    ['missing', undefined],
    ['null', null],
    ['text', '1700000000'],
    ['zero', 0],
    ['not a number', Number.NaN],
    ['infinite', Number.POSITIVE_INFINITY],
    ['beyond the dates a clock can show', 1e20],
  ])('is empty for a time that is %s', (_, timestamp) => {
    expect(timeLabel(timestamp)).toBe('');
  });

  it.each([1_700_000_000, 1_700_000_000.75, 86_400 * 365 * 30 + 3_599])(
    'reads %s as the local hour and minute, the same each time',
    (timestamp) => {
      const expected = new Date(timestamp * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
      expect(timeLabel(timestamp)).toBe(expected);
      expect(timeLabel(timestamp)).toBe(expected);
    },
  );
});
