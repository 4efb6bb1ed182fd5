// The root's pure decisions: refresh replacement, turn messages, titles,
// shortcuts, and the helpers of the top bar, the layout and the palette.
import { describe, expect, it } from 'vitest';
import type { ChatMessage, Conversation, ModelInfo } from '../daemon';
import { effectiveTheme, matterBadge, menuKeyTarget, modelDisplay, modelOptionDescription } from './headerLogic';
import {
  centerReserve,
  displayedRightWidth,
  initialLeftWidth,
  initialRightWidth,
  inspectorTakesRow,
  leftDragWidth,
  leftGivesWay,
  rightDragWidth,
  rightMaximum,
} from './layoutMath';
import { filterCommands, nextSelection, previousSelection } from './paletteCommands';
import {
  answerAnnouncement,
  buildAgentMessage,
  buildUserMessage,
  deliverableToOpen,
  finishWithCancel,
  finishWithDone,
  finishWithError,
  isEmptySend,
  sameEngagementList,
  matchShortcut,
  isMacPlatform,
  storedMessageId,
  receiptAttachmentId,
  sortByUpdatedDesc,
  titleFromPrompt,
} from './workbenchLogic';

const msg = (id: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({ message_id: id, content: id, ...extra });
const conv = (id: string, extra: Partial<Conversation> = {}): Conversation => ({
  conversation_id: id,
  title: id,
  messages: [],
  ...extra,
});

describe('refresh of the engagement list', () => {
  it('sorts newest first, absent times last, ties in the daemon order', () => {
    const list = [conv('a', { updated_at: 5 }), conv('b'), conv('c', { updated_at: 9 }), conv('d', { updated_at: 5 })];
    expect(sortByUpdatedDesc(list).map((c) => c.conversation_id)).toEqual(['c', 'a', 'd', 'b']);
    expect(list[0].conversation_id).toBe('a');
  });

  const held = [conv('a', { updated_at: 2, messages: [msg('m1')] }), conv('b', { updated_at: 1 })];
  it.each([
    ['identical lists', held, true],
    ['only a message text differs', [conv('a', { updated_at: 2, messages: [msg('m1', { content: 'new' })] }), conv('b', { updated_at: 1 })], true],
    ['a title differs', [conv('a', { updated_at: 2, title: 'x', messages: [msg('m1')] }), conv('b', { updated_at: 1 })], false],
    ['a message was added', [conv('a', { updated_at: 2, messages: [msg('m1'), msg('m2')] }), conv('b', { updated_at: 1 })], false],
    ['an update time differs', [conv('a', { updated_at: 3, messages: [msg('m1')] }), conv('b', { updated_at: 1 })], false],
    ['the order differs', [conv('b', { updated_at: 1 }), conv('a', { updated_at: 2, messages: [msg('m1')] })], false],
    ['one more engagement', [...held, conv('c')], false],
    ['an answer began being written', [conv('a', { updated_at: 2, messages: [msg('m1')], is_answering: true }), conv('b', { updated_at: 1 })], false],
  ])('%s: same = %s', (_, next, same) => {
    expect(sameEngagementList(held, next)).toBe(same);
  });
});

describe('a chat turn', () => {
  it.each([
    ['a 60-character prompt with two leading blanks', '  ' + 'x'.repeat(58), '  ' + 'x'.repeat(30)],
    ['a short prompt', 'Hi', 'Hi'],
    ['attachments only', '', 'Investigation'],
    ['white space only', '   \n', 'Investigation'],
    ['a pair that straddles the cut', 'a'.repeat(31) + '😀tail', 'a'.repeat(31)],
    ['a pair that ends at the cut', 'a'.repeat(30) + '😀tail', 'a'.repeat(30) + '😀'],
    ['exactly 32 units ending in a pair', 'a'.repeat(30) + '😀', 'a'.repeat(30) + '😀'],
  ])('titles %s', (_, text, title) => {
    expect(titleFromPrompt(text)).toBe(title);
    expect(/[\ud800-\udbff]$/.test(titleFromPrompt(text))).toBe(false);
  });

  it.each([
    ['', 0, true],
    ['  \n ', 0, true],
    ['  ', 1, false],
    ['text', 0, false],
  ])('send of %j with %i attachments is empty: %s', (text, count, empty) => {
    expect(isEmptySend(text, count)).toBe(empty);
  });

  it('builds the two messages of a turn', () => {
    const user = buildUserMessage('c1', ' raw text ', [{ name: 'a.csv', size: 3, type: 'text/csv' }], 1_700_000_000_123);
    expect(user).toMatchObject({
      message_id: 'temp_msg_1700000000123',
      conversation_id: 'c1',
      role: 'user',
      content: ' raw text ',
      timestamp: 1_700_000_000.123,
      classification: 'USER_INPUT',
      attachments: [{ name: 'a.csv', size: 3, type: 'text/csv' }],
    });
    expect(buildAgentMessage('c1', 'auto', 5).metadata).toEqual({ is_streaming: true, model: 'gemma3:latest' });
    expect(buildAgentMessage('c1', 'deterministic-arithmetic-v1', 5)).toMatchObject({
      message_id: 'stream_msg_5',
      role: 'agent',
      content: '',
      is_verified: false,
      classification: 'CONVERSATIONAL',
      metadata: { model: 'deterministic-arithmetic-v1' },
    });
  });

  it.each([
    [{ attachment_id: 'att_1' }, 'att_1'],
    [{ attachment: { attachment_id: 'att_2' } }, 'att_2'],
    [{}, undefined],
    [null, undefined],
  ])('reads the attachment id of %j', (receipt, id) => {
    expect(receiptAttachmentId(receipt)).toBe(id);
  });

  const streaming = buildAgentMessage('c1', 'auto', 1);
  it('finishes with the done payload, or the last token text when it has none', () => {
    const responseSpec = { tables: [] };
    expect(finishWithDone(streaming, { accumulated: 'final', is_verified: true, response_spec: responseSpec }, 'partial')).toMatchObject({
      content: 'final',
      is_verified: true,
      classification: 'TASK_VERIFIED',
      metadata: { response_spec: responseSpec, is_streaming: false, model: 'gemma3:latest' },
    });
    expect(finishWithDone(streaming, { accumulated: '', is_verified: false }, 'partial')).toMatchObject({
      content: 'partial',
      is_verified: false,
      classification: 'CONVERSATIONAL',
    });
  });

  it.each([
    ['after some text', 'So far', 'So far\n\n*(Generation halted: boom)*'],
    ['before any text', '', '⚠️ Error: boom'],
  ])('finishes with an error %s', (_, received, content) => {
    const done = finishWithError(streaming, 'boom', received);
    expect(done.content).toBe(content);
    expect(done.metadata).toMatchObject({ is_streaming: false, is_error: true });
  });

  it('cancels an answer, with the note alone when no text had arrived', () => {
    expect(finishWithCancel({ ...streaming, content: 'half' })).toMatchObject({
      content: 'half\n\n*(Generation cancelled by user)*',
      metadata: { is_streaming: false, is_cancelled: true },
    });
    expect(finishWithCancel({ ...streaming, content: '' }).content).toBe('*(Generation cancelled by user)*');
  });

  it('reads the stored answer id from done only when it is a text', () => {
    expect(storedMessageId({ accumulated: '', is_verified: false, message_id: 'msg_9' } as never)).toBe('msg_9');
    expect(storedMessageId({ accumulated: '', is_verified: false, message_id: 9 } as never)).toBeUndefined();
    expect(storedMessageId({ accumulated: '', is_verified: false })).toBeUndefined();
  });

  it('opens the deliverable the answer names, preferring the fresh list copy', () => {
    const named = { artifact_id: 'a1', artifact_type: 'PDF', filename: 'old.pdf', mime_type: 'application/pdf' };
    const fresh = { ...named, filename: 'fresh.pdf' };
    const payload = { accumulated: '', is_verified: false, response_spec: { metadata: { artifact_result: named } } };
    expect(deliverableToOpen(payload, [fresh])?.filename).toBe('fresh.pdf');
    expect(deliverableToOpen(payload, [])?.filename).toBe('old.pdf');
    expect(deliverableToOpen({ accumulated: '', is_verified: false }, [fresh])).toBeNull();
  });
});

describe('global shortcuts', () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    [key('k', { ctrlKey: true }), false, 'toggle-palette'],
    [key('K', { ctrlKey: true, shiftKey: true }), false, 'toggle-palette'],
    [key('n', { ctrlKey: true }), false, 'new-engagement'],
    [key('b', { ctrlKey: true }), false, 'toggle-left'],
    [key('m', { ctrlKey: true }), false, 'toggle-model-hub'],
    [key(',', { ctrlKey: true }), false, 'open-settings'],
    [key('A', { ctrlKey: true, shiftKey: true }), false, 'toggle-right'],
    [key('a', { ctrlKey: true }), false, null],
    [key('k', { metaKey: true }), false, null],
    [key('k', { metaKey: true }), true, 'toggle-palette'],
    [key('k', { ctrlKey: true }), true, null],
    [key('Escape'), false, 'escape'],
    [key('k'), false, null],
  ])('%j on mac=%s means %s', (event, mac, action) => {
    expect(matchShortcut(event, mac)).toBe(action);
  });

  it.each([
    ['MacIntel', true],
    ['macOS', true],
    ['Linux x86_64', false],
    ['Win32', false],
    ['', false],
  ])('platform %j is a Mac: %s', (platform, mac) => {
    expect(isMacPlatform(platform)).toBe(mac);
  });
});

describe('top bar derivations', () => {
  it.each([
    ['Vendor reconciliation Q3', 'Reconciliation'],
    ['Contract and M&A review', 'M&A Audit'],
    ['contract RECONCILIATION', 'Reconciliation'],
    ['Contract review', 'Contract Risk'],
    ['New Thread', null],
  ])('matter badge of %j is %s', (title, badge) => {
    expect(matterBadge(title)).toBe(badge);
  });

  const models: ModelInfo[] = [
    { model_id: 'deterministic-arithmetic-v1' },
    { model_id: 'gemma3:latest' },
    { model_id: 'kavri-financial-specialist', parameter_size: '4B-Embedded' },
    { model_id: 'vor-laxis-core-v1-extra-v1' },
  ];
  it.each([
    ['auto', 'Auto-Router', 'Gemma 3 + Specialist'],
    ['deterministic-arithmetic-v1', 'DETERMINISTIC-ARITHMETIC', 'On-Device'],
    ['gemma3:latest', 'GEMMA3:LATEST', 'On-Device'],
    ['kavri-financial-specialist', 'KAVRI-FINANCIAL-SPECIALIST', '4B-Embedded'],
    ['vor-laxis-core-v1-extra-v1', 'CORE-EXTRA-V1', 'On-Device'],
    ['gone-model', 'gone-model', 'Local'],
  ])('model %s shows as %s / %s', (id, name, badge) => {
    expect(modelDisplay(id, models)).toEqual({ name, badge });
  });

  it('describes a model by suitability, else by family', () => {
    expect(modelOptionDescription({ model_id: 'x', suitability: 'Audits' })).toBe('Audits');
    expect(modelOptionDescription({ model_id: 'x', model_family: 'gemma' })).toBe(
      'Specialized gemma model running on on-device GPU.',
    );
    expect(modelOptionDescription({ model_id: 'x' })).toBe('Specialized local model running on on-device GPU.');
  });

  it.each([
    ['light', 'dark', 'light'],
    ['dark', 'light', 'dark'],
    [null, 'light', 'light'],
    [null, 'system', 'dark'],
  ])('document theme %s with stored %s is %s', (doc, stored, theme) => {
    expect(effectiveTheme(doc, stored)).toBe(theme);
  });
});

describe('panel widths', () => {
  it.each([
    [1400, 260, 400, 500, 640, 400],
    [1000, 260, 800, 400, 340, 340],
    [950, 260, 400, 300, 390, 390],
    [1301, 0, 2000, 500, 801, 801],
    [1300, 0, 100, 400, 900, 340],
  ])('row %i, left %i, requested %i: reserve %i, max %i, shown %i', (row, left, requested, reserve, max, shown) => {
    expect(centerReserve(row)).toBe(reserve);
    expect(rightMaximum(row, left)).toBe(max);
    expect(displayedRightWidth(requested, row, left)).toBe(shown);
  });

  it.each([
    [340, 1400, 570],
    [950, 1400, 570],
    [360, 1400, 360],
    [900, 1400, 900],
    [undefined, 1261, 501],
  ])('a stored right width of %s in a %i window starts at %i', (stored, windowWidth, width) => {
    expect(initialRightWidth(stored, windowWidth)).toBe(width);
  });

  it('starts the left panel at 260 when nothing is stored and clamps drags', () => {
    expect(initialLeftWidth(0)).toBe(260);
    expect(initialLeftWidth(undefined)).toBe(260);
    expect(initialLeftWidth(300)).toBe(300);
    expect(leftDragWidth(5000, 0)).toBe(380);
    expect(leftDragWidth(-10, 0)).toBe(200);
    expect(leftDragWidth(310, 10)).toBe(300);
    // A right drag past the limit stops at the maximum, not the pointer distance.
    expect(rightDragWidth(0, 1400, 1400, 260)).toBe(640);
    expect(rightDragWidth(1390, 1400, 1400, 260)).toBe(340);
  });
});

describe('command palette filter', () => {
  const titles = (q: string) => filterCommands(q).map((c) => c.title);
  it.each([
    ['', 8],
    ['   ', 8],
    ['theme', 3],
    ['nav', 3],
    ['NEW', 1],
    ['zzz', 0],
  ])('query %j lists %i commands', (q, n) => {
    expect(titles(q)).toHaveLength(n);
  });

  it('keeps a leading blank in the needle', () => {
    expect(titles(' theme')).toEqual(['Switch to Dark Obsidian Theme', 'Switch to Light Slate Paper Theme']);
  });

  it('wraps the selection both ways and stays at 0 on an empty list', () => {
    expect(previousSelection(0, 8)).toBe(7);
    expect(nextSelection(7, 8)).toBe(0);
    expect(nextSelection(0, 0)).toBe(0);
    expect(previousSelection(0, 0)).toBe(0);
  });
});

describe('answerAnnouncement', () => {
  it.each([
    ['## Total owed\n\n| a | b |', 'Answer: Total owed'],
    ['\n\n**€1.300,00** is owed to *Müller GmbH*', 'Answer: €1.300,00 is owed to Müller GmbH'],
    ['- [Invoice 42](#row-42) is overdue', 'Answer: Invoice 42 is overdue'],
    ['| --- | :-: |\n> المجموع ١٬٣٠٠', 'Answer: المجموع ١٬٣٠٠'],
    ['1. First, the ledger balances', 'Answer: First, the ledger balances'],
    ['', 'The answer is ready.'],
    ['   \n  ', 'The answer is ready.'],
  ])('%j → %j', (content, told) => {
    expect(answerAnnouncement(content)).toBe(told);
  });
});

describe('menuKeyTarget', () => {
  it.each<[string, number, number, number | null]>([
    ['ArrowDown', -1, 3, 0],
    ['ArrowDown', 0, 3, 1],
    ['ArrowDown', 2, 3, 0],
    ['ArrowUp', 0, 3, 2],
    ['ArrowUp', 2, 3, 1],
    ['ArrowUp', -1, 3, 2],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['Tab', 1, 3, null],
    ['ArrowDown', -1, 0, null],
  ])('%s from %i of %i → %s', (key, current, count, next) => {
    expect(menuKeyTarget(key, current, count)).toBe(next);
  });
});

describe('the panels at narrow rows (small windows, large zooms)', () => {
  it.each<[string, number, boolean, boolean]>([
    // row width in CSS pixels, side panel gives way to the inspector?, inspector takes the row?
    ['1920 at 100%', 1920, false, false],
    ['1400 at 100%', 1400, false, false],
    ['1920 at 150%', 1280, false, false],
    ['1024', 1024, false, false],
    ['1400 at 150%', 933, false, false],
    ['1920 at 200%', 960, true, false],
    ['900 at 100%', 900, true, false],
    ['1400 at 200%', 700, true, false],
    ['660', 660, true, false],
    ['900 at 150%', 600, true, true],
    ['900 at 200%', 450, true, true],
  ])('%s', (_name, row, leftGives, takesRow) => {
    expect(leftGivesWay(row, 260, true)).toBe(leftGives);
    expect(inspectorTakesRow(row)).toBe(takesRow);
  });

  it.each([1920, 900, 450])('without the inspector, the side panel stays in a row of %i', (row) => {
    expect(leftGivesWay(row, 260, false)).toBe(false);
  });
});
