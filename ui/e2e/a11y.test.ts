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

/** The critical and serious violations axe finds on the page as it stands. */
async function seriousViolations(page: Page): Promise<Finding[]> {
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
      ]);
      daemon = await startDaemon({ dataDir });
    });

    afterAll(async () => {
      await opened?.close();
      opened = null;
      await daemon?.stop();
      if (dataDir) rmSync(dataDir, { recursive: true, force: true });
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
