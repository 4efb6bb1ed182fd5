// The dialog plug-in's page-side API and its page script: the awaited
// question answers yes only on a real OK, pickers pass their filters, and
// the page's alert becomes the non-blocking message box.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ask, message, open, save } from './dialog';
import { host, installHostPageScripts, resetHost } from './hostHarness.test-support';

describe('dialog plug-in', () => {
  beforeAll(installHostPageScripts);
  beforeEach(resetHost);

  it.each([
    ['true', true],
    ['false', false],
    ['null', false],
    ['"yes"', false],
    ['1', false],
  ])('ask resolves %s as %s', async (reply, expected) => {
    host.answer = () => reply;
    await expect(ask('Delete this engagement?', { title: 'Kavri', kind: 'warning' })).resolves.toBe(expected);
    expect(host.calls[0]).toMatchObject({
      name: 'plugin:dialog|ask',
      args: { message: 'Delete this engagement?', title: 'Kavri', kind: 'warning', okLabel: 'OK', cancelLabel: 'Cancel' },
    });
  });

  it('ask rejects when no question can be asked, so nothing is deleted', async () => {
    host.answer = () => {
      throw new Error('dialog|ask not allowed');
    };
    await expect(ask('Reset?')).rejects.toBe('dialog|ask not allowed');
  });

  it('pickers pass their options and hand back the chosen paths', async () => {
    host.answer = (call) => (call.name === 'plugin:dialog|save' ? '"/home/u/report.pdf"' : '["/a.pdf","/b.png"]');
    const filters = [{ name: 'Document', extensions: ['pdf'] }];
    await expect(save({ defaultPath: 'report.pdf', filters })).resolves.toBe('/home/u/report.pdf');
    await expect(open({ multiple: true, filters })).resolves.toEqual(['/a.pdf', '/b.png']);
    expect(host.calls.map((c) => [c.name, c.args])).toEqual([
      ['plugin:dialog|save', { defaultPath: 'report.pdf', filters }],
      ['plugin:dialog|open', { multiple: true, filters }],
    ]);
  });

  it('message accepts a title as its second argument', async () => {
    await message('Saved.', 'Kavri');
    expect(host.calls[0]).toMatchObject({ name: 'plugin:dialog|message', args: { message: 'Saved.', title: 'Kavri' } });
  });

  it('alert shows the message box without blocking or throwing', () => {
    host.answer = () => {
      throw new Error('no display');
    };
    expect(window.alert('Download failed: HTTP 404')).toBeUndefined();
    expect(host.calls[0]).toMatchObject({ name: 'plugin:dialog|message', args: { message: 'Download failed: HTTP 404' } });
  });
});
