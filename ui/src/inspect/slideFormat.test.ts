// How the slide studio writes figures, slide numbers and the footer hash.
import { describe, expect, it } from 'vitest';
import { formatFigure, formatSlideAmount, formatVariance } from '../chat/money';
import { padSlideNumber, slideFooterHash, slideIndexPill } from './slideFormat';

describe('slide figures and numbers', () => {
  it.each<[number, string]>([
    [18943.75, '18,943.75'],
    [19250, '19,250.00'],
    [306.25, '306.25'],
    [0.1255, '0.126'],
    [1234567.5, '1,234,567.50'],
    [0, '0.00'],
  ])('%d reads %s', (value, shown) => {
    expect(formatFigure(value)).toBe(shown);
  });

  it.each<[number, string | undefined, string, string]>([
    [306.25, 'USD', '$306.25', '+$306.25'],
    [-306.25, 'USD', '-$306.25', '-$306.25'],
    [0, 'USD', '$0.00', '$0.00'],
    [-0, 'USD', '$0.00', '$0.00'],
    [-1234.5, 'USD', '-$1,234.50', '-$1,234.50'],
    [0.0004, 'USD', '$0.00', '+$0.00'],
    [18943.75, 'EUR', '€18,943.75', '+€18,943.75'],
    [-975.25, 'EUR', '-€975.25', '-€975.25'],
    [0.1255, 'EUR', '€0.126', '+€0.126'],
    // Yen have no minor unit: a whole amount has no decimals, a fraction keeps them.
    [384000, 'JPY', '¥384,000', '+¥384,000'],
    [-211000, 'JPY', '-¥211,000', '-¥211,000'],
    [0, 'JPY', '¥0', '¥0'],
    [1250.5, 'JPY', '¥1,250.50', '+¥1,250.50'],
    [2335.1, 'CHF', 'CHF 2,335.10', '+CHF 2,335.10'],
    [1425, '$', '$1,425.00', '+$1,425.00'],
    // The documents name no currency, or the record (an older deck) does not say: no sign is claimed.
    [19250, '', '19,250.00', '+19,250.00'],
    [19250, undefined, '19,250.00', '+19,250.00'],
    [-50, undefined, '-50.00', '-50.00'],
    [5, 'euros', '5.00', '+5.00'],
  ])('%d in %s reads %s, as a variance %s', (value, currency, amount, variance) => {
    expect(formatSlideAmount(value, currency)).toBe(amount);
    expect(formatVariance(value, currency)).toBe(variance);
  });

  it.each<[number, number, string]>([
    [2, 8, '02 / 08'],
    [1, 14, '01 / 14'],
    [12, 14, '12 / 14'],
    [100, 120, '100 / 120'],
  ])('slide %d of %d reads %s', (n, size, pill) => {
    expect(slideIndexPill(n, size)).toBe(pill);
  });

  it('pads thumbnails the same way', () => {
    expect([1, 9, 10, 12].map(padSlideNumber)).toEqual(['01', '09', '10', '12']);
  });

  it.each<[{ content_hash?: string; content_hash_sha256?: string; validation?: { is_valid?: boolean } }, string]>([
    [{ content_hash: 'abcdef0123456789ffff', content_hash_sha256: 'zz' }, 'abcdef0123456789'],
    [{ content_hash: '', content_hash_sha256: '0123456789abcdef9999' }, '0123456789abcdef'],
    [{}, 'none'],
    [{ validation: { is_valid: false } }, 'none'],
    [{ validation: { is_valid: true } }, 'Verified'],
  ])('footer hash of %j', (artifact, hash) => {
    expect(slideFooterHash(artifact)).toBe(hash);
  });
});
