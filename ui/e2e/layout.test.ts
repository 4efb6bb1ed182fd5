// The workbench's layout at the window sizes people use, in Chromium against
// the built page: with the sample engagement (no daemon) and with real turns
// answered by the real daemon, at 900x600, 1280x850 and 1920x1080, with and
// without the inspector, in both themes:
//  (a) no two visible items of the top bar overlap and none passes the
//      window's edge;
//  (b) scrolled to its end (on load, after a turn, after "Jump to latest",
//      after the inspector opens or closes) the feed's latest message ends
//      above the composer dock, at most 120 px above its top;
//  (c) the jump button covers nothing that could be clicked.
// One screenshot per case lands in ui/test-results/layout/ for a person to look at.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import {
  DAEMON_URL,
  UI_ROOT,
  launchChromium,
  serveDist,
  skipFirstLaunch,
  startDaemon,
  type Browser,
  type DaemonHandle,
  type StaticServer,
} from './harness';
import { topBarFaults } from './layoutChecks';

const SIZES = [
  { width: 900, height: 600 },
  { width: 1280, height: 850 },
  { width: 1920, height: 1080 },
] as const;
const THEMES = ['dark', 'light'] as const;
const SHOTS = path.join(UI_ROOT, 'test-results', 'layout');
/** How far above the dock's top the latest message may end. */
const MAX_GAP_ABOVE_DOCK = 120;

let site: StaticServer;
beforeAll(async () => {
  site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
  mkdirSync(SHOTS, { recursive: true });
});
afterAll(async () => {
  await site?.close();
});

async function openWorkbench(browser: Browser): Promise<Page> {
  const page = browser.context.pages()[0] ?? (await browser.newPage());
  await skipFirstLaunch(page, { theme: 'dark' });
  await page.goto(site.url);
  await page.locator('.messages-stream .message-row').first().waitFor();
  return page;
}

/** Waits until the feed has stopped moving (its scrolling is smooth). */
async function settled(page: Page) {
  const feed = page.locator('.canvas-scroll-feed');
  let last = '';
  await expect
    .poll(
      async () => {
        const now = await feed.evaluate((e) => `${e.scrollTop}:${e.scrollHeight}:${e.clientWidth}`);
        const still = now === last;
        last = now;
        return still;
      },
      { interval: 150, timeout: 10_000 },
    )
    .toBe(true);
}

/** Where the latest message ends, measured from the dock's top (positive: above it). */
async function gapAboveDock(page: Page): Promise<number> {
  const last = await page.locator('.messages-stream > .message-row').last().boundingBox();
  const dock = await page.locator('.composer-dock-container').boundingBox();
  return dock!.y - (last!.y + last!.height);
}

async function expectLatestAboveDock(page: Page, when: string) {
  await settled(page);
  const gap = await gapAboveDock(page);
  expect(gap, `${when}: the latest message ends ${gap}px above the dock`).toBeGreaterThanOrEqual(-0.5);
  expect(gap, `${when}: the latest message ends ${gap}px above the dock`).toBeLessThanOrEqual(MAX_GAP_ABOVE_DOCK);
}

/**
 * What the jump button covers that could otherwise be clicked: at points all
 * over the button, the first element beneath it that is (inside) something
 * clickable.
 */
function coveredByJump(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const button = document.querySelector('.jump-to-latest-btn')!;
    const box = button.getBoundingClientRect();
    const clickable =
      'button, a[href], input, textarea, select, summary, label, [role=button], [role=link], [role=tab], [role=menuitem], [onclick], [tabindex]:not([tabindex="-1"])';
    const covered = new Set<string>();
    const top = (x: number, y: number) => button.contains(document.elementFromPoint(x, y));
    const [cx, cy] = [box.left + box.width / 2, box.top + box.height / 2];
    if (!top(cx, cy)) covered.add('the button is not on top of its own place');
    // The button is a pill: between its round ends every point is its own.
    const points: [number, number][] = [];
    const ends = box.height / 2;
    for (let i = 0; i <= 8; i += 1) {
      for (let j = 0; j <= 3; j += 1) points.push([box.left + ends + ((box.width - 2 * ends) * i) / 8, box.top + 1 + ((box.height - 2) * j) / 3]);
    }
    // Also the middle of every clickable element's overlap with the button;
    // outside the feed (the dock's own chips and buttons, the top bar) any
    // overlap at all is a fault, since nothing there scrolls under the dock.
    for (const e of document.querySelectorAll(clickable)) {
      if (button.contains(e) || e.contains(button)) continue;
      const b = e.getBoundingClientRect();
      const left = Math.max(b.left, box.left);
      const right = Math.min(b.right, box.right);
      const upper = Math.max(b.top, box.top);
      const lower = Math.min(b.bottom, box.bottom);
      if (right - left <= 0.5 || lower - upper <= 0.5) continue;
      if (!e.closest('.canvas-scroll-feed')) covered.add(`${e.tagName.toLowerCase()}.${[...e.classList].join('.')} (overlapping boxes)`);
      points.push([(left + right) / 2, (upper + lower) / 2]);
    }
    for (const [x, y] of points) {
      const stack = document.elementsFromPoint(x, y);
      // Outside the pill's round ends nothing is covered.
      if (!stack.length || !button.contains(stack[0])) continue;
      const under = stack.find((e) => !button.contains(e));
      const target = under?.closest(clickable);
      if (target && !target.contains(button)) covered.add(`${target.tagName.toLowerCase()}.${[...target.classList].join('.')} "${(target.textContent ?? '').trim().slice(0, 30)}"`);
    }
    return [...covered];
  });
}

async function setTheme(page: Page, theme: string) {
  const current = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  if (current !== theme) await page.locator('.wb-theme-toggle-btn').click();
  await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe(theme);
}

async function setInspector(page: Page, open: boolean) {
  const inspector = page.locator('.artifact-inspector-container');
  if ((await inspector.count()) > 0 === open) return;
  if (open && (await page.locator('.wb-inspector-toggle-btn').count()) === 0) {
    // Nothing inspected yet: open the latest deliverable from the sidebar.
    const tab = page.locator('.nav-tab-btn', { hasText: 'Deliverables' });
    if (await tab.count()) await tab.click();
    await page.locator('.artifact-item-row').first().click();
  } else {
    await page.locator('.wb-inspector-toggle-btn').click();
  }
  await inspector.waitFor({ state: open ? 'visible' : 'detached' });
}

/** (a), (b) and (c) in one state of the workbench, with its screenshot. */
async function checkLayout(page: Page, label: string) {
  expect(await topBarFaults(page), `${label}: top bar`).toEqual([]);
  await expectLatestAboveDock(page, label);
  await page.screenshot({ path: path.join(SHOTS, `${label}.png`) });

  // Away from the end the jump button shows in its own place ...
  await page.locator('.canvas-scroll-feed').evaluate((e) => e.scrollTo({ top: 0, behavior: 'instant' }));
  const jump = page.locator('.jump-to-latest-btn');
  await jump.waitFor();
  await settled(page);
  expect(await coveredByJump(page), `${label}: under the jump button`).toEqual([]);
  // ... and brings the reader back to the same place as the auto-scroll.
  await jump.click();
  await expectLatestAboveDock(page, `${label}, after "Jump to latest"`);
  await expect.poll(() => jump.count()).toBe(0);
}

/** Every size: both themes, without and then with the inspector. */
async function checkSize(page: Page, source: string, size: { width: number; height: number }) {
  for (const inspector of [false, true]) {
    await setInspector(page, inspector);
    await expectLatestAboveDock(page, `${source} ${size.width}x${size.height}, inspector ${inspector ? 'opened' : 'closed'}`);
    for (const theme of THEMES) {
      await setTheme(page, theme);
      await checkLayout(page, `${source}-${size.width}x${size.height}-${theme}-${inspector ? 'inspector' : 'feed'}`);
    }
  }
  await setInspector(page, false);
}

describe('layout with the sample engagement', () => {
  for (const size of SIZES) {
    it(`at ${size.width}x${size.height}`, async () => {
      const browser = await launchChromium({ viewport: size });
      const errors: string[] = [];
      try {
        // No daemon answers: the page shows its sample engagement.
        await browser.context.route(/^http:\/\/(127\.0\.0\.1|localhost):8765\//, (route) => route.abort('connectionrefused'));
        const page = await openWorkbench(browser);
        page.on('pageerror', (e) => errors.push(String(e)));
        await expectLatestAboveDock(page, 'on load');
        await checkSize(page, 'sample', size);
        expect(errors).toEqual([]);
      } finally {
        await browser.close();
      }
    });
  }

  it('the top bar makes room in order: title first, then the sub-badge, the matter badge and the crumb', async () => {
    const browser = await launchChromium({ viewport: { width: 1920, height: 1080 } });
    try {
      await browser.context.route(/^http:\/\/(127\.0\.0\.1|localhost):8765\//, (route) => route.abort('connectionrefused'));
      const page = await openWorkbench(browser);
      const shown = (selector: string) => page.locator(selector).evaluate((e) => e.checkVisibility({ visibilityProperty: true }));
      const state = async () => ({
        sub: await shown('.wb-model-trigger-badge'),
        matter: await shown('.wb-matter-badge'),
        crumb: await shown('.wb-title-crumb'),
        title: await page.locator('.wb-title-text').evaluate((e) => Math.round(e.getBoundingClientRect().width)),
      });
      const seen: string[] = [];
      let previous = await state();
      expect(previous).toMatchObject({ sub: true, matter: true, crumb: true });
      // Narrow the window step by step, down past the minimum, and note what goes.
      for (let width = 1920; width >= 860; width -= 10) {
        await page.setViewportSize({ width, height: 800 });
        await page.waitForTimeout(30);
        const now = await state();
        for (const key of ['sub', 'matter', 'crumb'] as const) {
          if (previous[key] && !now[key]) {
            seen.push(key);
            // The title had truncated before anything gave way.
            expect(previous.title, `title before the ${key} gave way at ${width}px`).toBeLessThanOrEqual(120);
          }
        }
        expect(await topBarFaults(page), `at ${width}px`).toEqual([]);
        previous = now;
      }
      expect(seen).toEqual(['sub', 'matter', 'crumb']);
      // And all of it comes back when the window widens again.
      await page.setViewportSize({ width: 1920, height: 1080 });
      await expect.poll(state).toMatchObject({ sub: true, matter: true, crumb: true });
    } finally {
      await browser.close();
    }
  });
});

const LEDGER_CSV = 'invoice_id,vendor,amount\nINV-1,Acme,1000.00\nINV-2,Beta,250.50\nTotal,,1300.00\n';

describe('layout with real turns against the daemon', () => {
  let daemon: DaemonHandle;
  let browser: Browser;
  let page: Page;
  const errors: string[] = [];

  beforeAll(async () => {
    daemon = await startDaemon();
    browser = await launchChromium({ viewport: SIZES[0] });
  });
  afterAll(async () => {
    await browser?.close();
    await daemon?.stop();
  });

  async function openWorkbenchEmpty(b: Browser): Promise<Page> {
    const p = b.context.pages()[0] ?? (await b.newPage());
    await skipFirstLaunch(p, { theme: 'dark' });
    await fetch(`${DAEMON_URL}/api/health`);
    await p.goto(site.url);
    await p.locator('.composer-main-textarea').waitFor({ state: 'visible' });
    await p.locator('.wb-airgap-pill.online').waitFor();
    return p;
  }

  /** Sends a turn with a register attached and waits for it to finish. */
  async function finishedTurn(prompt: string) {
    const answers = await page.locator('.message-row.agent-row').count();
    await page.setInputFiles('.canvas-file-input', { name: 'invoices.csv', mimeType: 'text/csv', buffer: Buffer.from(LEDGER_CSV) });
    await page.locator('.composer-att-chip').waitFor();
    const box = page.locator('.composer-main-textarea');
    await box.fill(prompt);
    await box.press('Enter');
    await expect.poll(() => page.locator('.message-row.agent-row').count(), { timeout: 30_000 }).toBe(answers + 1);
    const answer = page.locator('.message-row.agent-row').last();
    await answer.locator('.msg-refinement-toolbar').waitFor({ timeout: 60_000 });
    await expect.poll(() => page.locator('.composer-stop-btn').count()).toBe(0);
  }

  for (const size of SIZES) {
    it(`at ${size.width}x${size.height}`, async () => {
      if (!page) {
        page = await openWorkbenchEmpty(browser);
        page.on('pageerror', (e) => errors.push(String(e)));
      }
      await page.setViewportSize(size);
      await setTheme(page, 'dark');
      await finishedTurn('Reconcile the attached invoice register and create an executive report in PDF format.');
      // The new turn's auto-scroll lands where the end anchor meets the feed's bottom.
      await expectLatestAboveDock(page, `turn at ${size.width}x${size.height}`);
      await checkSize(page, 'turn', size);
      expect(errors).toEqual([]);
    });
  }
});
