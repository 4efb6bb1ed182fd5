// Which row each message of the feed is drawn in, as turns stream and land.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import { ChatCanvas } from './ChatCanvas';
import { feedRowKeys, type FeedRow } from './feedRowKeys';
import type { ChatMessage, Conversation } from './records';

afterEach(cleanup);

const msg = (message_id: string, role: string, content: string): ChatMessage => ({ message_id, role, content });

/** The keys after drawing each list of messages in turn. */
function keysAfter(...lists: ChatMessage[][]): string[] {
  let rows: FeedRow[] = [];
  for (const list of lists) rows = feedRowKeys(rows, list);
  return rows.map((r) => r.key);
}

describe('feed row keys', () => {
  const pendingUser = msg('temp_msg_1', 'user', 'Reconcile');
  const pendingAgent = msg('stream_msg_1', 'agent', '| A |\n|---|\n| 1 |');
  const stored = [msg('m_user', 'user', 'Reconcile'), msg('m_agent', 'agent', '| A |\n|---|\n| 1 |')];

  it.each([
    ['messages seen first are keyed by their ids', [[pendingUser, pendingAgent]], ['temp_msg_1', 'stream_msg_1']],
    ["a landed turn's stored copies keep the rows of the page's copies", [[pendingUser, pendingAgent], stored], ['temp_msg_1', 'stream_msg_1']],
    ['and keep them on later updates', [[pendingUser, pendingAgent], stored, [...stored]], ['temp_msg_1', 'stream_msg_1']],
    [
      'a stored answer with other text gets a row of its own',
      [[pendingUser, pendingAgent], [stored[0], msg('m_agent', 'agent', 'Different')]],
      ['temp_msg_1', 'm_agent'],
    ],
    [
      'a message of another role in the same place gets a row of its own',
      [[pendingAgent], [msg('m_user', 'user', pendingAgent.content)]],
      ['m_user'],
    ],
    [
      'a row whose message is still in the feed is not given away',
      [[pendingUser], [msg('x', 'user', 'Reconcile'), pendingUser]],
      ['x', 'temp_msg_1'],
    ],
    [
      'a message keeps its own key when moved',
      [[msg('a', 'user', '1'), msg('b', 'agent', '2')], [msg('b', 'agent', '2'), msg('a', 'user', '1')]],
      ['b', 'a'],
    ],
    [
      "a kept key never equals another message's id",
      [[msg('k', 'user', 'same')], [msg('n', 'user', 'same'), msg('k2', 'agent', 'x')], [msg('n', 'user', 'same'), msg('k', 'agent', 'y')]],
      ['n', 'k'],
    ],
  ])('%s', (_name, lists, keys) => {
    expect(keysAfter(...lists)).toEqual(keys);
  });
});

describe('a turn landing in the feed', () => {
  const table = `| Vendor | Amount |\n|---|--:|\n${'| Acme | $1.00 |\n'.repeat(40)}`;
  const conv = (messages: ChatMessage[]): Conversation => ({ conversation_id: 'c1', title: 'T', messages });

  it("keeps the answer drawn from the page's copy when the stored copy replaces it", () => {
    const pending = [msg('temp_msg_1', 'user', 'Reconcile'), { ...msg('stream_msg_1', 'agent', table), metadata: { is_streaming: true } }];
    const { rerender, container } = render(<ChatCanvas conversation={conv(pending)} />);
    const drawn = container.querySelector('.agent-row .markdown-content-renderer table');
    expect(drawn).not.toBeNull();
    rerender(<ChatCanvas conversation={conv([msg('m_user', 'user', 'Reconcile'), msg('m_agent', 'agent', table)])} />);
    expect(container.querySelector('.agent-row .markdown-content-renderer table')).toBe(drawn);
    expect(container.querySelectorAll('.message-row')).toHaveLength(2);
  });

  it('draws a stored answer whose text differs from the copy', () => {
    const { rerender, container } = render(<ChatCanvas conversation={conv([msg('stream_msg_1', 'agent', table)])} />);
    rerender(<ChatCanvas conversation={conv([msg('m_agent', 'agent', 'Stopped early.')])} />);
    expect(container.querySelector('.agent-row .markdown-content-renderer')!.textContent!.trim()).toBe('Stopped early.');
  });
});
