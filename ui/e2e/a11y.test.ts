// Accessibility checks with axe-core in Chromium: the workbench with its
// offline sample data, a finished answer with all its blocks (served by the
// real daemon from its own store), the settings dialog, the model hub and
// the first-launch overlay. None may show a critical or serious violation.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { openPage, serveDist, startDaemon, type DaemonHandle, type OpenedPage, type StaticServer } from './harness';
import { seededDataDir } from './seedDaemon';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

interface Finding {
  id: string;
  impact: string | null;
  help: string;
  targets: string[];
}

/** The critical and serious violations axe finds on the page once its fades and slides have ended. */
async function seriousViolations(page: Page): Promise<Finding[]> {
  await expect
    .poll(() => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running' && Number.isFinite(Number(a.effect?.getComputedTiming().endTime))).length), { timeout: 10_000 })
    .toBe(0);
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE_SOURCE });
  const findings = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: unknown[] }> } }).axe;
    const result = await axe.run(document, { resultTypes: ['violations'] });
    return result.violations as Array<{
      id: string;
      impact: string | null;
      help: string;
      nodes: Array<{ target: string[]; any: Array<{ data?: { fgColor?: string; bgColor?: string; contrastRatio?: number } }> }>;
    }>;
  });
  // Each element with what axe measured (for contrast: the two colours and
  // their ratio), so a failure says what to change.
  const describe = (node: (typeof findings)[number]['nodes'][number]) => {
    const data = node.any[0]?.data;
    const measured = data?.contrastRatio ? ` (${data.fgColor} on ${data.bgColor}: ${data.contrastRatio})` : '';
    return `${node.target.join(' ')}${measured}`;
  };
  return findings
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => ({ id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map(describe) }));
}

const FINISHED_ANSWER = [
  '## Reconciliation of the invoice register',
  'The stated total of **$1,425.00** does not agree with the calculated **$1,375.00**.',
  '| Invoice | Amount |\n|---|--:|\n| INV-1 | $1,000.00 |\n| INV-2 | $375.00 |',
  '- Check the freight line\n- Confirm the tax rate',
].join('\n\n');

const RESPONSE_SPEC = {
  tables: [{ title: 'Invoice register', columns: ['Invoice', 'Amount'], rows: [['INV-1', '$1,000.00'], ['INV-2', '(375.00)']] }],
  calculations: [{ stated_value: 1425, calculated_value: 1375, formula_applied: 'stated - calculated' }],
  citations: [{ label: 'EV-1', source_document: 'invoices.csv', page_number: 2, excerpt: 'Total 1,425.00', citation_id: 'cit_1' }],
};

// Twelve months and a total per cost centre: wider than the feed beside an open inspector.
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const CENTRES = ['4100 Finance', '4200 Procurement', '4300 Facilities'];
const WIDE_ANSWER = [
  'Spend per cost centre and month:',
  `| Cost centre | ${MONTHS.join(' | ')} | Total |\n|---|${MONTHS.map(() => '--:').join('|')}|--:|\n` +
    CENTRES.map((c, i) => `| ${c} | ${MONTHS.map((_, m) => `€${(12_345.67 + i * 1000 + m * 10).toFixed(2)}`).join(' | ')} | €150,000.00 |`).join('\n'),
].join('\n\n');
const WIDE_SPEC = {
  tables: [
    {
      title: 'Spend per cost centre',
      columns: ['Cost centre', ...MONTHS, 'Total'],
      rows: CENTRES.map((c, i) => [c, ...MONTHS.map((_, m) => `€${(12_345.67 + i * 1000 + m * 10).toFixed(2)}`), '€150,000.00']),
    },
  ],
  calculations: [{ stated_value: 150000, calculated_value: 149990, formula_applied: 'stated - calculated' }],
  citations: [{ label: 'EV-1', source_document: 'ledger_q1.xlsx', page_number: 1, excerpt: 'Total 150,000.00', citation_id: 'cit_w1' }],
};

describe('accessibility of the workbench', () => {
  let site: StaticServer;
  let opened: OpenedPage | null = null;

  beforeAll(async () => {
    site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
  });

  afterAll(async () => {
    await opened?.close();
    await site?.close();
  });

  const open = async (options: Parameters<typeof openPage>[1]) => {
    await opened?.close();
    opened = await openPage(site.url, options);
    return opened.page;
  };

  it('first-launch overlay', async () => {
    const page = await open({ blockDaemon: true });
    await page.locator('.onboarding-modal').waitFor();
    expect(await seriousViolations(page)).toEqual([]);
  });

  describe.each(['light', 'dark'])('with the offline sample data, %s theme', (theme) => {
    let page: Page;
    beforeAll(async () => {
      page = await open({ blockDaemon: true, seedSettings: { firstLaunchCompleted: true, theme } });
      await page.locator('.thread-item-row').first().waitFor();
      await page.locator('.message-row.agent-row').first().waitFor();
    });

    it('the workbench', async () => {
      expect(await seriousViolations(page)).toEqual([]);
    });

    it('the settings dialog, on each of its tabs', async () => {
      await page.getByRole('button', { name: 'Preferences' }).click();
      await page.locator('.settings-modal-card').waitFor();
      for (const tab of await page.getByRole('tab').all()) {
        await tab.click();
        await page.waitForTimeout(150);
        const name = (await tab.textContent()) ?? '';
        expect(await seriousViolations(page), name).toEqual([]);
      }
      await page.getByRole('button', { name: 'Close Settings' }).click();
    });

    it('honours the reduced-motion preference over the feed\'s smooth scrolling', async () => {
      const feedScroll = () => page.locator('.canvas-scroll-feed').evaluate((el) => getComputedStyle(el).scrollBehavior);
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await expect.poll(() => feedScroll()).toBe('auto');
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      await expect.poll(() => feedScroll()).toBe('smooth');
    });

    it('the open model menu, whose arrow keys move between the models', async () => {
      await page.locator('.wb-model-trigger-btn').click();
      const menu = page.getByRole('menu');
      await menu.waitFor();
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('menuitemradio');
      const first = await page.evaluate(() => document.activeElement?.textContent ?? '');
      await page.keyboard.press('ArrowDown');
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent ?? '')).not.toBe(first);
      await page.keyboard.press('ArrowUp');
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent ?? '')).toBe(first);
      expect(await seriousViolations(page)).toEqual([]);
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
    });

    it('the command palette', async () => {
      await page.keyboard.press('Control+k');
      await page.locator('.command-palette-modal').waitFor();
      // A screen reader names the list and follows the highlighted command as the arrows move it.
      await page.getByRole('listbox', { name: 'Commands' }).waitFor();
      const box = page.getByRole('combobox', { name: 'Command' });
      const active = () => box.getAttribute('aria-activedescendant');
      await expect.poll(() => box.evaluate((e) => e === document.activeElement)).toBe(true);
      const first = await active();
      await page.keyboard.press('ArrowDown');
      await expect.poll(active).not.toBe(first);
      expect(await page.locator(`[id="${await active()}"]`).getAttribute('aria-selected')).toBe('true');
      expect(await seriousViolations(page)).toEqual([]);
      await page.keyboard.press('Escape');
      await page.locator('.command-palette-modal').waitFor({ state: 'detached' });
    });

    it('the network posture popover', async () => {
      await page.locator('.footer-system-pill').click();
      await page.locator('.footer-posture-popover').waitFor();
      expect(await seriousViolations(page)).toEqual([]);
      await page.getByRole('button', { name: 'Close network posture' }).click();
    });

    it('the model hub', async () => {
      await page.getByRole('button', { name: 'Model Store' }).click();
      await page.locator('.model-hub-card').waitFor();
      await page.waitForTimeout(300);
      expect(await seriousViolations(page)).toEqual([]);
      await page.getByRole('button', { name: 'Close Model Hub' }).click();
    });
  });

  describe('with a finished answer from the daemon', () => {
    let daemon: DaemonHandle;
    let dataDir: string;

    beforeAll(async () => {
      dataDir = seededDataDir([
        {
          conversation_id: 'conv_a11y',
          title: 'Invoice register review',
          messages: [
            { role: 'user', content: 'Check the totals of the register.' },
            { role: 'agent', content: FINISHED_ANSWER, is_verified: true, metadata: { response_spec: RESPONSE_SPEC } },
          ],
        },
        {
          conversation_id: 'conv_wide',
          title: 'Quarterly ledger by cost centre',
          messages: [
            { role: 'user', content: 'Spend per cost centre and month?' },
            { role: 'agent', content: WIDE_ANSWER, is_verified: false, metadata: { response_spec: WIDE_SPEC } },
          ],
        },
      ]);
      daemon = await startDaemon({ dataDir });
    });

    afterAll(async () => {
      await opened?.close();
      opened = null;
      await daemon?.stop();
      if (dataDir) rmSync(dataDir, { recursive: true, force: true });
    });

    it.each(['light', 'dark'])('an answer with a table wider than the feed and the inspector open, %s theme', async (theme) => {
      const page = await open({ seedSettings: { firstLaunchCompleted: true, theme } });
      await page.locator('.thread-item-row', { hasText: 'Quarterly ledger by cost centre' }).click();
      const answer = page.locator('.message-row.agent-row').last();
      await answer.locator('.fin-discrepancy-card').waitFor();
      await answer.locator('.evidence-toggle-btn').click();
      await answer.locator('.evidence-item-card').first().click();
      await page.locator('.evidence-proof-card').waitFor();
      // The wide table does overflow: the check is about a real scroll region.
      await expect
        .poll(() =>
          answer.evaluate((a) =>
            [...a.querySelectorAll('*')].some(
              (e) => e.scrollWidth > e.clientWidth + 1 && ['auto', 'scroll'].includes(getComputedStyle(e).overflowX),
            ),
          ),
        )
        .toBe(true);
      expect(await seriousViolations(page)).toEqual([]);
    });

    it('the answer with its table, calculation card, open evidence and inspector', async () => {
      const page = await open({ seedSettings: { firstLaunchCompleted: true } });
      await page.locator('.thread-item-row', { hasText: 'Invoice register review' }).click();
      const answer = page.locator('.message-row.agent-row').last();
      await answer.locator('.fin-discrepancy-card').waitFor();
      await answer.locator('.evidence-toggle-btn').click();
      await answer.locator('.evidence-item-card').first().click();
      await page.locator('.evidence-proof-card').waitFor();
      expect(await answer.locator('.msg-refinement-toolbar').count()).toBe(1);
      expect(await seriousViolations(page)).toEqual([]);
    });
  });
});
