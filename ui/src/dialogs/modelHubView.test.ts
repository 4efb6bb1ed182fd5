// What the hub dialog reads off a package status: which card shows, the MB
// and percentage figures (rounding included), and the component lines.
import { describe, expect, it } from 'vitest';
import { readModelHubStatus, type ModelHubStatus } from '../daemon';
import { oneDecimal, toFixedHalfUp } from './figures';
import {
  activeVersion,
  barWidthPercent,
  byteProgressText,
  componentLines,
  componentLineText,
  DEFAULT_FAILURE_TEXT,
  failureText,
  hubFlag,
  overallPercentText,
  progressCardTitle,
} from './modelHubView';

const status = (over: Partial<ModelHubStatus> = {}): ModelHubStatus => ({ state: 'DOWNLOADING', ...over });

describe('progress card per state', () => {
  const cases: [string | null, string | null][] = [
    ['DOWNLOADING', 'Downloading Kavri Neural Pack'],
    ['PAUSED', 'Download Paused'],
    ['VERIFYING', 'Verifying Integrity...'],
    ['STAGING', 'Verifying Integrity...'],
    ['FAILED', 'Verification Failed'],
    ['CORRUPTED', 'Verification Failed'],
    ['INSTALLED', null],
    ['NOT_INSTALLED', null],
    ['downloading', null],
    ['constructor', null],
    [null, null],
  ];
  it.each(cases)('state %s → %s', (state, title) => {
    const flag = hubFlag(state === null ? null : status({ state }));
    expect(flag === null ? null : progressCardTitle(flag)).toBe(title);
  });
});

describe('figures', () => {
  const cases: { name: string; s: Partial<ModelHubStatus>; bytes: string; percent: string; bar: number }[] = [
    {
      name: 'the example download',
      s: { overall_percentage: 42.5, total_downloaded_bytes: 2576980377, total_package_bytes: 8589934591 },
      bytes: '2457.6 MB / 8192.0 MB',
      percent: '42.5%',
      bar: 42.5,
    },
    { name: 'absent counts', s: {}, bytes: '0.0 MB / 0.0 MB', percent: '0.0%', bar: 0 },
    { name: 'one MB exactly, whole percent', s: { total_downloaded_bytes: 1048576, total_package_bytes: 2097152, overall_percentage: 50 }, bytes: '1.0 MB / 2.0 MB', percent: '50.0%', bar: 50 },
    { name: 'halfway tenths go up', s: { total_downloaded_bytes: 1625292.8, overall_percentage: 12.25 }, bytes: '1.6 MB / 0.0 MB', percent: '12.3%', bar: 12.25 },
    { name: 'a bar never leaves the card', s: { overall_percentage: 140 }, bytes: '0.0 MB / 0.0 MB', percent: '140.0%', bar: 100 },
  ];
  it.each(cases)('$name', ({ s, bytes, percent, bar }) => {
    const st = status(s);
    expect(byteProgressText(st)).toBe(bytes);
    expect(overallPercentText(st)).toBe(percent);
    expect(barWidthPercent(st)).toBe(bar);
  });

  it('reads ill-typed figures from the daemon as absent, not as NaN', () => {
    const st = readModelHubStatus({ state: 'DOWNLOADING', overall_percentage: '42', total_downloaded_bytes: null, total_package_bytes: 'x' })!;
    expect(byteProgressText(st)).toBe('0.0 MB / 0.0 MB');
    expect(overallPercentText(st)).toBe('0.0%');
  });

  const rounding: [number, number, string][] = [
    [0.25, 1, '0.3'],
    [1.45, 1, '1.5'],
    [15.66, 1, '15.7'],
    [8, 1, '8.0'],
    [-0.04, 1, '0.0'],
    [37.6, 0, '38'],
    [37.5, 0, '38'],
    [1e21, 1, (1e21).toFixed(1)],
    [Number.NaN, 1, '0.0'],
    // Values whose own text is written with an exponent.
    [1e-7, 1, '0.0'],
    [-1e-7, 1, '0.0'],
    [5e-7, 6, '0.000001'],
    [2.5e-8, 8, '0.00000003'],
    [1.5e-7, 0, '0'],
    [123456.789, 2, '123456.79'],
    [1e14 + 0.25, 1, '100000000000000.3'],
  ];
  it.each(rounding)('%s with %s decimals → %s', (value, digits, text) => {
    expect(toFixedHalfUp(value, digits)).toBe(text);
  });
  it('oneDecimal is the one-digit case', () => expect(oneDecimal(7.96)).toBe('8.0'));
});

describe('component lines', () => {
  it('lists entries in the order sent, with ticks for verified ones and whole percentages otherwise', () => {
    const st = status({
      components_progress: {
        b: { name: 'Specialist Weights', status: 'DOWNLOADING', percentage: 37.6 },
        a: { name: 'Foundation Model', status: 'VERIFIED', percentage: 12 },
        c: { name: 'Tokenizer', status: 'PENDING' },
      },
    });
    expect(componentLines(st).map((l) => [l.name, l.text, l.verified])).toEqual([
      ['Specialist Weights', '38%', false],
      ['Foundation Model', '✓ Verified', true],
      ['Tokenizer', '0%', false],
    ]);
  });
  it('shows no lines without components_progress', () => {
    expect(componentLines(status())).toEqual([]);
  });
  it('names the current component, else says it is processing', () => {
    expect(componentLineText(status({ current_component: 'Specialist Weights' }))).toBe('Component: Specialist Weights');
    expect(componentLineText(status({ current_component: null }))).toBe('Component: Processing...');
  });
});

describe('texts with defaults', () => {
  it('uses the default failure text only when the daemon gave none', () => {
    expect(failureText(status({ state: 'CORRUPTED', error_message: null }))).toBe(DEFAULT_FAILURE_TEXT);
    expect(failureText(status({ state: 'CORRUPTED', error_message: 'hash mismatch' }))).toBe('hash mismatch');
  });
  it.each([
    [null, '1.0.0'],
    [status({ active_version: '' }), '1.0.0'],
    [readModelHubStatus({ state: 'INSTALLED', active_version: null }), '1.0.0'],
    [status({ active_version: '2.1.0' }), '2.1.0'],
  ])('active version of %j is %s', (st, version) => {
    expect(activeVersion(st)).toBe(version);
  });
});
