// Whether the page runs inside the host, judged in a plain browser page
// where the host's internal object is absent but things named like it may
// not be.
import { afterEach, describe, expect, it } from 'vitest';
import { invoke, isHost } from './core';

const NAME = '__KAVRI_INTERNALS__';
const proto = Object.getPrototypeOf(window) as object;

afterEach(() => {
  delete (window as unknown as Record<string, unknown>)[NAME];
  delete (proto as Record<string, unknown>)[NAME];
  document.body.innerHTML = '';
});

describe('isHost outside the host', () => {
  it.each([
    // What a browser shows under the name for an element with that id: an
    // element, found through the window's named properties (its prototype).
    ['an element reached through the prototype', () => Object.defineProperty(proto, NAME, { value: document.createElement('a'), configurable: true })],
    ['an object with invoke reached through the prototype', () => Object.defineProperty(proto, NAME, { value: { invoke: () => 1 }, configurable: true })],
    ['an own element', () => Object.assign(window, { [NAME]: document.createElement('a') })],
    ['an own object whose invoke is not a function', () => Object.assign(window, { [NAME]: { invoke: 'yes' } })],
    ['an own null', () => Object.assign(window, { [NAME]: null })],
  ])('is false for %s', async (_name, plant) => {
    plant();
    expect(isHost()).toBe(false);
    await expect(invoke('get_runtime_status')).rejects.toBe('not running inside the Kavri host');
  });

  it('is false with an answer element named like the internal object in the document', () => {
    document.body.innerHTML = `<a id="${NAME}">x</a><img name="${NAME}">`;
    expect(isHost()).toBe(false);
  });

  it('is true for an own object with an invoke function', () => {
    Object.assign(window, { [NAME]: { invoke: async () => 7, metadata: { windowLabel: 'main' } } });
    expect(isHost()).toBe(true);
  });
});
