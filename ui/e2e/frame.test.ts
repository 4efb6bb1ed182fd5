// The workbench frame in Chromium against the built page: the connection
// pill with and without the real daemon, a whole chat turn ending in its
// deliverable, the global shortcuts and the palette, panel resizing and
// theater mode (the unsent draft survives), and the theme across reloads.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  DAEMON_URL,
  launchChromium,
  openWorkbench,
  portTaken,
  rootAttribute,
  SETTINGS_STORAGE_KEY,
  serveDist,
  startDaemon,
  storedSettings,
  waitForPortFree,
  type DaemonHandle,
  type StaticServer,
} from './harness';

const SAMPLE_TITLE = 'Q3 2026 Forensic Audit & EBITDA Variance Reconciliation';

let server: StaticServer;
beforeAll(async () => {
  server = await serveDist();
});
afterAll(async () => {
  await server?.close();
});


async function openFirstDeliverable(page: Page) {
  // The sidebar lists deliverables under their own tab when it has tabs.
  const tab = page.locator('.nav-tab-btn', { hasText: 'Deliverables' });
  if (await tab.count()) await tab.click();
  await page.locator('.artifact-item-row').first().click();
  await page.locator('.artifact-inspector-container').waitFor();
}

async function dragBy(page: Page, selector: string, toX: number) {
  const box = (await page.locator(selector).boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(toX, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
}

const widthOf = (page: Page, selector: string) =>
  page.locator(selector).evaluate((el) => Math.round(el.getBoundingClientRect().width));
/** The left panel animates its width, so read it once the animation has settled. */
const settledWidth = (page: Page, selector: string, width: number) =>
  expect.poll(() => widthOf(page, selector)).toBe(width);

async function openPalette(page: Page) {
  await page.keyboard.press('Control+k');
  await expect.poll(() => page.evaluate(() => document.activeElement?.className)).toBe('command-palette-input');
}

describe('without a daemon', () => {
  it('shows the sample engagement, says "Connecting" and sends nothing off the machine', async () => {
    const { page, pageErrors, close } = await openWorkbench(server.url, { blockDaemon: true });
    const requested: string[] = [];
    page.on('request', (request) => requested.push(request.url()));
    try {
      await expect.poll(() => page.locator('.wb-title-text').textContent()).toBe(SAMPLE_TITLE);
      const pill = page.locator('.wb-airgap-pill');
      expect(await pill.getAttribute('class')).toContain('offline');
      expect(await page.locator('.wb-status-text').textContent()).toBe('Connecting');
      expect(await pill.getAttribute('title')).toBe('Connecting to local service daemon...');
      // A later refresh on the simulated health must not flip it either.
      await page.waitForTimeout(4500);
      expect(await page.locator('.wb-status-text').textContent()).toBe('Connecting');
      expect(await page.locator('.thread-item-row', { hasText: SAMPLE_TITLE }).count()).toBe(1);
      expect(pageErrors).toEqual([]);
      await page.reload();
      await page.waitForSelector('.wb-header');
      const foreign = requested.filter((url) => !/^http:\/\/127\.0\.0\.1(:\d+)?\//.test(url) && !url.startsWith('data:'));
      expect(foreign).toEqual([]);
    } finally {
      await close();
    }
  });

  it('answers the global shortcuts and the command palette', async () => {
    const { page, pageErrors, close } = await openWorkbench(server.url, { blockDaemon: true });
    try {
      await page.locator('.thread-item-row').first().waitFor();
      const palette = page.locator('.command-palette-backdrop');

      await openPalette(page);
      await page.keyboard.type('theme');
      await expect.poll(() => page.locator('.command-palette-item').count()).toBe(3);
      await page.keyboard.press('ArrowUp');
      await expect.poll(() => page.locator('.command-palette-item.selected').textContent()).toContain('Use System Default Appearance');
      await page.keyboard.press('Escape');
      await palette.waitFor({ state: 'detached' });

      // Linux takes Ctrl; the meta key alone does nothing here.
      await page.keyboard.press('Meta+k');
      await page.waitForTimeout(150);
      expect(await palette.count()).toBe(0);
      await page.keyboard.press('Control+Shift+K');
      await palette.waitFor();
      await page.keyboard.press('Control+k');
      await palette.waitFor({ state: 'detached' });

      const rows = await page.locator('.thread-item-row').count();
      await page.keyboard.press('Control+n');
      await expect.poll(() => page.locator('.wb-title-text').textContent()).toBe('New Thread');
      expect(await page.locator('.thread-item-row').count()).toBe(rows + 1);

      await page.keyboard.press('Control+b');
      await page.locator('.panel-left-wrapper.collapsed').waitFor();
      expect((await storedSettings(page))?.leftPanelCollapsed).toBe(true);
      await page.keyboard.press('Control+b');
      await page.locator('.panel-left-wrapper.collapsed').waitFor({ state: 'detached' });
      expect((await storedSettings(page))?.leftPanelCollapsed).toBe(false);

      await page.keyboard.press('Control+,');
      await page.locator('.settings-modal-overlay').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('.settings-modal-overlay').waitFor({ state: 'detached' });

      // Escape leaves the model hub open; its own shortcut closes it.
      await page.keyboard.press('Control+m');
      await page.locator('.settings-modal-overlay').waitFor();
      await page.keyboard.press('Escape');
      await page.waitForTimeout(150);
      expect(await page.locator('.settings-modal-overlay').count()).toBe(1);
      await page.keyboard.press('Control+m');
      await page.locator('.settings-modal-overlay').waitFor({ state: 'detached' });

      // A palette command runs on Enter and closes the palette.
      await openPalette(page);
      await page.keyboard.type('sidebar');
      await page.keyboard.press('Enter');
      await palette.waitFor({ state: 'detached' });
      await page.locator('.panel-left-wrapper.collapsed').waitFor();
      await page.keyboard.press('Control+k');
      await page.locator('.command-palette-item').first().waitFor();
      await page.locator('.command-palette-item', { hasText: 'Search Conversations' }).click();
      await page.locator('.panel-left-wrapper.collapsed').waitFor({ state: 'detached' });
      expect(pageErrors).toEqual([]);
    } finally {
      await close();
    }
  });

  it('resizes, collapses and enters theater mode without losing the unsent draft', async () => {
    const { page, pageErrors, close } = await openWorkbench(server.url, { blockDaemon: true });
    try {
      const draft = 'Half-written question about the Q3 bridge';
      const textarea = page.locator('.composer-main-textarea');
      await textarea.fill(draft);
      await page.locator('.canvas-file-input').setInputFiles({ name: 'ledger.csv', mimeType: 'text/csv', buffer: Buffer.from('a,b\n1,2\n') });
      await page.locator('.composer-att-chip', { hasText: 'ledger.csv' }).waitFor();

      await dragBy(page, '.panel-resizer-handle.left', 5000);
      await settledWidth(page, '.panel-left-wrapper', 380);
      expect((await storedSettings(page))?.leftPanelWidth).toBe(380);
      await dragBy(page, '.panel-resizer-handle.left', 0);
      await settledWidth(page, '.panel-left-wrapper', 200);
      expect((await storedSettings(page))?.leftPanelWidth).toBe(200);

      await openFirstDeliverable(page);
      // Window 1400: reserve 500, so the inspector may take 1400 - 200 - 500 = 700 at most.
      await dragBy(page, '.panel-resizer-handle.right', 0);
      await expect.poll(() => widthOf(page, '.panel-right-wrapper')).toBe(700);
      expect((await storedSettings(page))?.rightPanelWidth).toBe(700);

      await page.locator('.inspector-action-btn', { hasText: 'Theater' }).click();
      await page.locator('.panels-split-container.theater-mode-active').waitFor();
      expect(await page.locator('.panel-left-wrapper').count()).toBe(0);
      expect(await textarea.isVisible()).toBe(false);
      await page.locator('.inspector-action-btn', { hasText: 'Restore' }).click();
      await page.locator('.theater-mode-active').waitFor({ state: 'detached' });
      expect(await textarea.inputValue()).toBe(draft);

      await page.keyboard.press('Control+b');
      await page.keyboard.press('Control+b');
      await page.keyboard.press('Control+Shift+A');
      await page.locator('.panel-right-wrapper').waitFor({ state: 'detached' });
      await page.keyboard.press('Control+Shift+A');
      await page.locator('.panel-right-wrapper').waitFor();
      expect(await textarea.inputValue()).toBe(draft);
      expect(await page.locator('.composer-att-chip', { hasText: 'ledger.csv' }).count()).toBe(1);

      // The widths come back from the settings when the page starts again.
      await page.reload();
      await page.locator('.panel-left-wrapper').waitFor();
      await settledWidth(page, '.panel-left-wrapper', 200);
      expect(pageErrors).toEqual([]);
    } finally {
      await close();
    }
  });

  it('keeps a turn stopped without a daemon through the next refreshes', async () => {
    const { page, pageErrors, close } = await openWorkbench(server.url, { blockDaemon: true });
    try {
      await page.locator('.thread-item-row').first().waitFor();
      const textarea = page.locator('.composer-main-textarea');
      const prompt = 'Explain the cash position of the holding company';
      await textarea.fill(prompt);
      await textarea.press('Enter');
      // Only sending waits for the turn: Stop stands in for Send, and the box
      // keeps the focus and takes a follow-up.
      await page.locator('.composer-stop-btn').waitFor();
      expect(await textarea.isDisabled()).toBe(false);
      await textarea.pressSequentially('And the subsidiaries?');
      await textarea.press('Enter');
      expect(await textarea.inputValue()).toBe('And the subsidiaries?');
      await textarea.fill('');
      const agent = page.locator('.message-row.agent-row').last();
      await expect.poll(async () => ((await agent.textContent()) ?? '').length, { timeout: 10_000 }).toBeGreaterThan(40);
      await page.locator('.composer-stop-btn').click();
      await page.locator('.message-row.agent-row', { hasText: 'Generation cancelled by user' }).waitFor();
      expect(await textarea.isDisabled()).toBe(false);
      // Two refreshes of the sample data later, the stopped turn is still there.
      await page.waitForTimeout(8500);
      expect(await page.locator('.message-row.user-row', { hasText: prompt }).count()).toBe(1);
      expect(await page.locator('.message-row.agent-row', { hasText: 'Generation cancelled by user' }).count()).toBe(1);
      expect(pageErrors).toEqual([]);
    } finally {
      await close();
    }
  });

  it('keeps the theme and accent across reloads and browser restarts, and "system" follows the OS', async () => {
    const browser = await launchChromium({ keepProfile: true });
    const profileDir = browser.profileDir;
    await browser.context.route(/^http:\/\/127\.0\.0\.1:8765\//, (route) => route.abort('connectionrefused'));
    try {
      const page = browser.context.pages()[0] ?? (await browser.newPage());
      await page.emulateMedia({ colorScheme: 'light' });
      await page.goto(server.url);
      await page.evaluate(
        ([key, value]) => localStorage.setItem(key, value),
        [SETTINGS_STORAGE_KEY, JSON.stringify({ schemaVersion: 1, firstLaunchCompleted: true, accentColor: 'amber' })],
      );
      await page.reload();
      await page.waitForSelector('.wb-header');
      expect(await rootAttribute(page, 'data-theme')).toBe('light');
      expect(await rootAttribute(page, 'data-accent')).toBe('amber');
      const accent = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
      expect(await accent()).toBe('#f59e0b');
      // A colour token as the browser resolves it when an element uses it.
      const token = (name: string) =>
        page.evaluate((n) => {
          const probe = document.body.appendChild(document.createElement('i'));
          probe.style.color = `var(${n})`;
          const color = getComputedStyle(probe).color;
          probe.remove();
          return color;
        }, name);
      expect(await token('--border-focus')).toBe('rgba(245, 158, 11, 0.5)');
      // Without an accent attribute the theme's own accent shows.
      await page.evaluate(() => document.documentElement.removeAttribute('data-accent'));
      await expect.poll(() => accent()).toBe('#4f46e5');
      await expect.poll(() => token('--border-focus')).toBe('rgba(99, 102, 241, 0.6)');
      await page.evaluate(() => document.documentElement.setAttribute('data-accent', 'amber'));

      // "system" follows the colour scheme without a settings change.
      await page.emulateMedia({ colorScheme: 'dark' });
      await expect.poll(() => rootAttribute(page, 'data-theme')).toBe('dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await expect.poll(() => rootAttribute(page, 'data-theme')).toBe('light');

      await page.locator('.wb-theme-toggle-btn').click();
      await expect.poll(() => rootAttribute(page, 'data-theme')).toBe('dark');
      expect((await storedSettings(page))?.theme).toBe('dark');
      await page.reload();
      await page.waitForSelector('.wb-header');
      expect(await rootAttribute(page, 'data-theme')).toBe('dark');
      expect(await page.locator('.wb-theme-toggle-btn').getAttribute('title')).toBe('Switch to Crisp Paper Light Mode');
      await browser.close();

      const again = await launchChromium({ profileDir });
      try {
        const page2 = again.context.pages()[0] ?? (await again.newPage());
        await again.context.route(/^http:\/\/127\.0\.0\.1:8765\//, (route) => route.abort('connectionrefused'));
        await page2.goto(server.url);
        await page2.waitForSelector('.wb-header');
        expect(await rootAttribute(page2, 'data-theme')).toBe('dark');
        expect(await rootAttribute(page2, 'data-accent')).toBe('amber');
      } finally {
        await again.close();
      }
    } finally {
      await browser.close().catch(() => {});
      const { rmSync } = await import('node:fs');
      rmSync(profileDir, { recursive: true, force: true });
    }
  });

  it('replaces damaged stored settings with safe values', async () => {
    const { page, close } = await openWorkbench(server.url, {
      blockDaemon: true,
      settings: { theme: 'neon', accentColor: '"><script>', leftPanelWidth: 99999, leftPanelCollapsed: 'yes' },
    });
    try {
      expect(await rootAttribute(page, 'data-accent')).toBe('blue');
      expect(['light', 'dark']).toContain(await rootAttribute(page, 'data-theme'));
      await settledWidth(page, '.panel-left-wrapper', 380);
      await expect.poll(() => page.locator('.panel-left-wrapper.collapsed').count()).toBe(0);
    } finally {
      await close();
    }
  });
});

describe('with a daemon that sends malformed records', () => {
  const replies: Record<string, unknown> = {
    '/api/health': { status: 'HEALTHY' },
    '/api/models': [null, 7, { model_id: 3 }, { model_id: 'ok-model', parameter_size: { x: 1 } }],
    '/api/conversations': [
      null,
      5,
      { conversation_id: 'c1', title: 42, messages: 'oops', updated_at: 'yesterday' },
      {
        conversation_id: 'c2',
        title: 'Malformed answer',
        updated_at: 9e9,
        messages: [
          { message_id: 'm1', role: 'user', content: ['not', 'text'], attachments: 'x' },
          {
            message_id: 'm2',
            role: 'agent',
            content: { nested: true },
            timestamp: 'noon',
            metadata: { response_spec: { tables: 'bad', calculations: [null], citations: [null, 3, { page_number: {} }] } },
          },
        ],
      },
    ],
    '/api/artifacts': [{ artifact_id: 7 }, { artifact_id: 'a1', filename: null, size_bytes: 'big' }],
  };

  it('never blanks the page', async () => {
    const browser = await launchChromium();
    try {
      await browser.context.route(/^http:\/\/127\.0\.0\.1:8765\//, async (route) => {
        const request = route.request();
        const cors = {
          'Access-Control-Allow-Origin': '*',
          'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE, OPTIONS',
          'Access-Control-Allow-Headers': 'Content-Type',
        };
        if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
        const reply = replies[new URL(request.url()).pathname];
        if (reply === undefined) return route.fulfill({ status: 404, headers: cors, contentType: 'application/json', body: '{"message":"no"}' });
        return route.fulfill({ status: 200, headers: cors, contentType: 'application/json', body: JSON.stringify(reply) });
      });
      const page = browser.context.pages()[0] ?? (await browser.newPage());
      const pageErrors: string[] = [];
      page.on('pageerror', (error) => pageErrors.push(String(error)));
      await page.goto(server.url);
      await page.evaluate(
        ([key, value]) => localStorage.setItem(key, value),
        [SETTINGS_STORAGE_KEY, JSON.stringify({ schemaVersion: 1, firstLaunchCompleted: true })],
      );
      await page.reload();
      await expect.poll(() => page.locator('.wb-status-text').textContent()).toBe('On-Device');
      await page.waitForTimeout(1000);
      expect(await page.locator('.wb-header').isVisible()).toBe(true);
      expect(await page.locator('.panels-split-container').isVisible()).toBe(true);
      expect(await page.locator('.composer-main-textarea').isVisible()).toBe(true);
      expect(pageErrors).toEqual([]);
    } finally {
      await browser.close();
    }
  });
});

describe('with the real daemon', () => {
  let daemon: DaemonHandle | null = null;
  beforeAll(async () => {
    await waitForPortFree(8765, 60_000);
    daemon = await startDaemon();
  });
  afterAll(async () => {
    await daemon?.stop();
  });

  it('connects, loads engagements, and runs a chat turn that opens its deliverable', async () => {
    const title = 'Vendor invoice reconciliation';
    const created = await fetch(`${DAEMON_URL}/api/conversations`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ title }),
    });
    expect(created.ok).toBe(true);

    const { page, pageErrors, close } = await openWorkbench(server.url);
    try {
      await expect.poll(() => page.locator('.wb-status-text').textContent(), { timeout: 10_000 }).toBe('On-Device');
      expect(await page.locator('.wb-airgap-pill').getAttribute('title')).toBe(
        'Local Processing: Loopback verified on 127.0.0.1:8765 (Zero Cloud Telemetry)',
      );
      await expect.poll(() => page.locator('.wb-title-text').textContent()).toBe(title);
      expect(await page.locator('.thread-item-row', { hasText: SAMPLE_TITLE }).count()).toBe(0);

      await page
        .locator('.canvas-file-input')
        .setInputFiles({ name: 'invoices.csv', mimeType: 'text/csv', buffer: Buffer.from('invoice,vendor,amount\nINV-1,Acme,100.00\nINV-2,Beta,250.50\n') });
      await page.locator('.composer-att-chip', { hasText: 'invoices.csv' }).waitFor();
      const textarea = page.locator('.composer-main-textarea');
      await textarea.fill('Total the attached invoices and create an executive report in PDF format.');
      await textarea.press('Enter');

      await page.locator('.message-row.agent-row', { hasText: '350.50' }).waitFor({ timeout: 30_000 });
      await page.locator('.artifact-inspector-container').waitFor({ timeout: 30_000 });
      const listed = (await (await fetch(`${DAEMON_URL}/api/artifacts`)).json()) as Array<{ filename: string }>;
      const shown = (await page.locator('.artifact-inspector-container h2').first().textContent())?.trim();
      expect(listed.map((a) => a.filename)).toContain(shown);
      expect(await textarea.isDisabled()).toBe(false);
      expect(pageErrors).toEqual([]);

      // Once the daemon is gone the pill goes back to "Connecting". The port
      // must really be free for that: anything else answering there fails.
      await daemon!.stop();
      daemon = null;
      expect(await portTaken(8765)).toBe(false);
      await expect.poll(() => page.locator('.wb-status-text').textContent(), { timeout: 15_000 }).toBe('Connecting');
      expect(await portTaken(8765)).toBe(false);
    } finally {
      await close();
    }
  });
});
