// How the slide studio writes figures, slide numbers and the footer hash.
import { describe, expect, it } from 'vitest';
import { formatFigure, formatVariance } from '../chat/money';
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

  it.each<[number, string]>([
    [306.25, '+$306.25'],
    [-306.25, '-$306.25'],
    [0, '$0.00'],
    [-0, '$0.00'],
    [-1234.5, '-$1,234.50'],
    [0.0004, '+$0.00'],
  ])('variance %d reads %s', (value, shown) => {
    expect(formatVariance(value)).toBe(shown);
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
