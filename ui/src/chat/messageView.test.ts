// A message's time label, and which answer a refine acts on.
import { describe, expect, it } from 'vitest';
import { refineTargetId, timeLabel } from './messageView';
import type { ChatMessage } from './records';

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

describe('the answer a refine acts on', () => {
  const u = (id: string): ChatMessage => ({ message_id: id, role: 'user', content: 'q' });
  const a = (id: string, metadata: ChatMessage['metadata'] = {}): ChatMessage => ({ message_id: id, role: 'agent', content: 'answer', metadata });
  it.each<[string, ChatMessage[], string | null]>([
    ['no messages', [], null],
    ['only a question', [u('u1')], null],
    ['the latest of two answers', [u('u1'), a('a1'), u('u2'), a('a2')], 'a2'],
    ['the latest answer, with a question after it not yet answered', [u('u1'), a('a1'), u('u2')], 'a1'],
    ['past a failed answer, never on it', [u('u1'), a('a1'), u('u2'), a('a2', { is_error: true })], 'a1'],
    ['past a stopped answer', [u('u1'), a('a1'), u('u2'), a('a2', { is_cancelled: true })], 'a1'],
    ['past a rewrite, to the answer it rewrote', [u('u1'), a('a1'), a('r1', { refine_action: 'SHORTER' })], 'a1'],
    ['the earlier answer while the latest is being written', [u('u1'), a('a1'), u('u2'), a('a2', { is_streaming: true })], 'a1'],
    ['a role other than user counts as an answer', [u('u1'), { message_id: 'x', role: 'assistant', content: 'c' }], 'x'],
    ['only failures', [u('u1'), a('a1', { is_error: true })], null],
  ])('%s', (_name, messages, target) => {
    expect(refineTargetId(messages)).toBe(target);
  });
});
