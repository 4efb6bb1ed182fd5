// The workbench zoomed, in Chromium against the built page: a window of a
// given size at a given zoom is a viewport of the window's size divided by
// the zoom, drawn at that many device pixels per CSS pixel. For each case the
// top bar has no overlap and nothing past the window's edge, Send and Stop's
// place in the dock can be clicked, and every dialog and overlay taller than
// the window scrolls to its last control.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchChromium, serveDist, type Browser, type StaticServer } from './harness';
import { topBarFaults, unreachable } from './layoutChecks';

let site: StaticServer;
beforeAll(async () => {
  site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
});
afterAll(async () => {
  await site?.close();
});

interface Case {
  window: { width: number; height: number };
  zoom: number;
  /** The screen's own pixels per CSS pixel before zooming (a high-density display). */
  screen: number;
}

const CASES: Case[] = [];
for (const window of [
  { width: 900, height: 600 },
  { width: 1400, height: 900 },
  { width: 1920, height: 1080 },
]) {
  for (const zoom of [1, 1.5, 2]) CASES.push({ window, zoom, screen: 1 });
}
CASES.push({ window: { width: 1400, height: 900 }, zoom: 2, screen: 2 });

const label = (c: Case) => `${c.window.width}x${c.window.height} at ${c.zoom * 100}% on a ${c.screen}x screen`;

async function launchZoomed(c: Case): Promise<Browser> {
  const browser = await launchChromium({
    viewport: { width: Math.round(c.window.width / c.zoom), height: Math.round(c.window.height / c.zoom) },
    deviceScaleFactor: c.zoom * c.screen,
  });
  // No daemon answers: the page shows its sample engagement and deliverable.
  await browser.context.route(/^http:\/\/(127\.0\.0\.1|localhost):8765\//, (route) => route.abort('connectionrefused'));
  return browser;
}

/**
 * Scrolls `selector` into view inside whatever scrolls, then tells why it
 * still cannot be clicked (panels slide into place, so callers poll).
 */
async function reachAfterScrolling(page: Page, selector: string): Promise<string | null> {
  await page.locator(selector).evaluate((e) => e.scrollIntoView({ block: 'nearest', inline: 'nearest' }));
  return unreachable(page, selector);
}

async function openInspector(page: Page) {
  if ((await page.locator('.panel-left-wrapper.collapsed').count()) > 0) await page.locator('.wb-sidebar-toggle-btn').click();
  const tab = page.locator('.nav-tab-btn', { hasText: 'Deliverables' });
  if (await page.locator('.left-nav-sidebar').isVisible()) {
    if (await tab.count()) await tab.click();
    await page.locator('.artifact-item-row').first().click();
  } else {
    await page.keyboard.press('Control+Shift+A');
  }
  await page.locator('.artifact-inspector-container').waitFor();
}

describe('the workbench zoomed', () => {
  it.each(CASES.map((c) => [label(c), c] as const))('%s', async (_name, c) => {
    const browser = await launchZoomed(c);
    try {
      const page = browser.context.pages()[0] ?? (await browser.newPage());

      // First launch: "Get Started" can be reached and leaves the overlay.
      await page.goto(site.url);
      await page.locator('.onboarding-modal').waitFor();
      const getStarted = page.getByRole('button', { name: 'Get Started' });
      await getStarted.waitFor();
      await expect.poll(() => reachAfterScrolling(page, '.onboarding-modal .onboarding-actions button'), { timeout: 5000 }).toBeNull();
      await getStarted.click();
      const enter = page.getByRole('button', { name: 'Enter Financial Workbench' });
      await enter.waitFor();
      await expect.poll(() => reachAfterScrolling(page, '.onboarding-modal .onboarding-actions .btn-primary'), { timeout: 5000 }).toBeNull();
      await enter.click();
      await page.locator('.onboarding-overlay').waitFor({ state: 'detached' });

      await page.locator('.messages-stream .message-row').first().waitFor();
      for (const inspector of [false, true]) {
        if (inspector) await openInspector(page);
        const where = `${label(c)}, inspector ${inspector ? 'open' : 'closed'}`;
        await expect.poll(() => topBarFaults(page), { timeout: 5000 }).toEqual([]);
        if (inspector && (await page.locator('.theater-mode-active').count()) > 0) {
          // Too narrow for both: the inspector takes the row, and closing it gives the feed back.
          await expect.poll(() => unreachable(page, '.inspector-close-btn'), { message: where, timeout: 5000 }).toBeNull();
          continue;
        }
        const row = await page.locator('.panels-split-container').evaluate((e) => e.clientWidth);
        if (!inspector && row - 260 < 320) {
          // The side panel and the feed do not fit side by side: the top bar's toggle folds the panel away.
          await expect.poll(() => unreachable(page, '.wb-sidebar-toggle-btn'), { message: where, timeout: 5000 }).toBeNull();
          await page.locator('.wb-sidebar-toggle-btn').click();
          await page.locator('.panel-left-wrapper.collapsed').waitFor();
        }
        await page.locator('.composer-main-textarea').fill('Total owed per vendor?');
        await expect.poll(() => unreachable(page, '.composer-send-circle-btn'), { message: where, timeout: 5000 }).toBeNull();
        await expect.poll(() => unreachable(page, '.composer-main-textarea'), { message: where, timeout: 5000 }).toBeNull();
      }

      // Each dialog's last control can be scrolled to and clicked.
      await page.keyboard.press('Control+,');
      await page.locator('.settings-modal-card').waitFor();
      await expect.poll(() => reachAfterScrolling(page, '.settings-modal-card button[aria-label="Close Settings"]'), { timeout: 5000 }).toBeNull();
      await page.getByRole('button', { name: 'Close Settings' }).click();
      await page.keyboard.press('Control+k');
      await page.locator('.command-palette-modal').waitFor();
      await expect.poll(() => reachAfterScrolling(page, '.command-palette-item:last-child'), { timeout: 5000 }).toBeNull();
      await page.keyboard.press('Escape');
    } finally {
      await browser.close();
    }
  });
});
