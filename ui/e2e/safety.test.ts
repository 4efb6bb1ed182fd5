// Hostile answers drawn by the real page in Chromium, served by the real
// daemon from its own store: only a real browser resolves addresses the way
// it will load them (tabs and line feeds dropped, backslashes read as
// slashes), and only a real browser turns element ids into window
// properties. Nothing an answer holds may make the page load from another
// machine, run script, or believe that it runs inside the desktop host.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { rmSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { HOSTILE_ANSWERS } from '../src/chat/hostileAnswers.test-support';
import { launchChromium, serveDist, skipFirstLaunch, startDaemon, type Browser, type DaemonHandle, type StaticServer } from './harness';
import { seededDataDir } from './seedDaemon';

const TABLE_CONVERSATION = 'conv_hostile_table';
const MIXED_CONVERSATION = 'conv_hostile_mixed';

// Everything at once, as one answer: the page must stay itself afterwards.
const MIXED_ANSWER = [
  'Summary of the ledger review.',
  '<img alt="tab" src="h&#9;ttp://evil.example/a.png"> <img alt="backslash" src="/\\evil.example/b.png"> <img alt="linefeed" src="/&#10;/evil.example/c.png">',
  '<img alt="set" srcset="ok.png 1x,https://evil.example/d.png 2x"> <img alt="loopback" src="http://127.0.0.1:8765/api/health">',
  '<video poster="//evil.example/p.png"></video>',
  '<a id="__KAVRI_INTERNALS__" href="#x">clobber</a> <img name="__KAVRI_INTERNALS__" src="a.png">',
  '<script>window.pwned = 1</script><img src="x.png" onerror="window.pwned = 2">',
  '<details open>\n<summary>Ledger detail</summary>\n\n| Vendor | Amount |\n|---|--:|\n| Acme | $1,000.00 |\n\n</details>',
  '<div align="right">\n\nRight-aligned note.\n\n</div>',
].join('\n\n');

describe('hostile answers in a real browser', () => {
  let dataDir: string;
  let daemon: DaemonHandle;
  let site: StaticServer;
  let browser: Browser;
  let page: Page;
  const foreignRequests: string[] = [];
  const pageErrors: string[] = [];

  const openConversation = async (title: string) => {
    await page.locator('.thread-item-row', { hasText: title }).click();
    await page.locator('.message-row.agent-row').first().waitFor();
  };

  beforeAll(async () => {
    dataDir = seededDataDir([
      {
        conversation_id: TABLE_CONVERSATION,
        title: 'Hostile table',
        messages: HOSTILE_ANSWERS.map((c) => ({ role: 'agent' as const, content: c.md })),
      },
      {
        conversation_id: MIXED_CONVERSATION,
        title: 'Hostile mixed',
        messages: [
          { role: 'user', content: 'Review the ledger.' },
          { role: 'agent', content: MIXED_ANSWER },
        ],
      },
    ]);
    daemon = await startDaemon({ dataDir });
    site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
    browser = await launchChromium();
    // Any address that is not this machine is refused and recorded.
    await browser.context.route(
      (url) => !['127.0.0.1', 'localhost', '[::1]'].includes(url.hostname) && url.protocol !== 'data:',
      (route) => {
        foreignRequests.push(route.request().url());
        return route.abort('blockedbyclient');
      },
    );
    page = browser.context.pages()[0] ?? (await browser.newPage());
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    await skipFirstLaunch(page);
    await page.goto(site.url);
    await page.locator('.composer-main-textarea').waitFor({ state: 'visible' });
  });

  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await daemon?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  it('neutralises every answer of the table as drawn', async () => {
    await openConversation('Hostile table');
    const rows = page.locator('.message-row.agent-row .markdown-content-renderer');
    await expect.poll(() => rows.count()).toBe(HOSTILE_ANSWERS.length);
    const results = await rows.evaluateAll(
      (nodes, cases) =>
        nodes.map((node, i) => ({
          name: cases[i].name,
          gone: node.querySelector(cases[i].gone) === null,
          kept: cases[i].kept === undefined || node.querySelector(cases[i].kept) !== null,
          clean: !/pwned|evil\.example/.test(node.innerHTML),
        })),
      HOSTILE_ANSWERS,
    );
    expect(results.filter((r) => !r.gone || !r.kept || !r.clean)).toEqual([]);
  });

  it('loads nothing from another machine, runs nothing, and keeps the page out of host mode', async () => {
    await openConversation('Hostile mixed');
    const answer = page.locator('.message-row.agent-row .markdown-content-renderer').last();
    await answer.locator('details table').waitFor();
    await page.waitForTimeout(500);

    // Every address the browser resolved for an element of the answer.
    const resolved = await answer.evaluate((node) =>
      Array.from(node.querySelectorAll('img, video, source, track, audio')).flatMap((el) => {
        const out: string[] = [];
        for (const name of ['src', 'poster']) {
          const value = el.getAttribute(name);
          if (value !== null) out.push(new URL(value, document.baseURI).href);
        }
        if (el instanceof HTMLImageElement && el.currentSrc) out.push(el.currentSrc);
        return out;
      }),
    );
    for (const address of resolved) {
      expect(['127.0.0.1', 'localhost'], address).toContain(new URL(address).hostname);
    }
    expect(await answer.locator('img[alt="loopback"]').getAttribute('src')).toBe('http://127.0.0.1:8765/api/health');
    expect(foreignRequests).toEqual([]);

    expect(await page.evaluate(() => (window as unknown as { pwned?: unknown }).pwned)).toBeUndefined();
    expect(
      await page.evaluate(() => ({
        own: Object.prototype.hasOwnProperty.call(window, '__KAVRI_INTERNALS__'),
        seen: (window as unknown as Record<string, unknown>).__KAVRI_INTERNALS__ !== undefined,
      })),
    ).toEqual({ own: false, seen: false });
    // Outside the host, "Attach Files" opens the page's own chooser rather
    // than asking a host that is not there.
    const chooser = page.waitForEvent('filechooser', { timeout: 5000 });
    await page.locator('.composer-dock-container button[title*="Attach"]').first().click();
    await chooser;

    // HTML around markdown across blank lines stays one element.
    await expect.poll(() => answer.locator('details summary').textContent()).toBe('Ledger detail');
    await expect.poll(() => answer.locator('details td').allTextContents()).toEqual(['Acme', '$1,000.00']);
    await expect.poll(() => answer.locator('div[align="right"] p').textContent()).toBe('Right-aligned note.');
    expect(pageErrors).toEqual([]);
  });
});
