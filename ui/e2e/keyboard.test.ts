// The workbench from the keyboard, in Chromium against the real daemon:
// sidebar rows reached with Tab and chosen with Enter or Space, their actions
// shown and named while focused, a rename that moves to another row dropping
// the first edit, and the three dialogs holding the focus over an inert page
// and giving it back. Also: a running turn leaves the refine toolbar of the
// answers above it in place.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { rmSync } from 'node:fs';
import type { Page } from 'playwright-core';
import {
  DAEMON_URL,
  launchChromium,
  openPage,
  serveDist,
  skipFirstLaunch,
  startDaemon,
  startWordModel,
  type Browser,
  type DaemonHandle,
  type StaticServer,
  type WordModel,
} from './harness';
import { seededDataDir } from './seedDaemon';

const FIRST = { id: 'conv_kb_first', title: 'Freight accruals' };
const SECOND = { id: 'conv_kb_second', title: 'Vendor master cleanup' };

// One word every 150 ms, so a turn keeps running a while.
const SLOW_ANSWER = 'The accrual was read line by line and compared with the ledger once more';

const activeInfo = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return {
      className: el?.className ?? '',
      text: el?.textContent?.trim() ?? '',
      label: el?.getAttribute('aria-label') ?? '',
      inSettings: !!el?.closest('.settings-modal-card'),
      inHub: !!el?.closest('.model-hub-card'),
      inOverlay: !!el?.closest('.onboarding-modal'),
    };
  });

/** Presses Tab until the focused element matches, at most `limit` times. */
async function tabTo(page: Page, selector: string, limit = 40): Promise<void> {
  for (let i = 0; i < limit; i += 1) {
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`Tab never reached ${selector}`);
}

describe('the workbench from the keyboard', () => {
  let model: WordModel;
  let dataDir: string;
  let daemon: DaemonHandle;
  let site: StaticServer;
  let browser: Browser;
  let page: Page;
  const patches: string[] = [];

  beforeAll(async () => {
    model = await startWordModel(SLOW_ANSWER, 150);
    dataDir = seededDataDir([
      {
        conversation_id: FIRST.id,
        title: FIRST.title,
        messages: [
          { role: 'user', content: 'Are the freight accruals complete?' },
          { role: 'agent', content: 'The freight accruals agree with the carrier statements.' },
        ],
      },
      {
        conversation_id: SECOND.id,
        title: SECOND.title,
        messages: [
          { role: 'user', content: 'Which vendors are duplicated?' },
          { role: 'agent', content: 'Two vendors share one bank account.' },
        ],
      },
    ]);
    daemon = await startDaemon({ dataDir, env: { KAVRI_DAEMON_MODEL_SERVER: model.url } });
    await fetch(`${DAEMON_URL}/api/models`);
    site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
    browser = await launchChromium();
    page = browser.context.pages()[0] ?? (await browser.newPage());
    page.on('request', (request) => {
      if (request.method() === 'PATCH') patches.push(request.url());
    });
    await skipFirstLaunch(page);
    await page.goto(site.url);
    await page.locator('.thread-item-row', { hasText: SECOND.title }).waitFor();
  });

  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await daemon?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
    await model?.close();
  });

  const row = (title: string) => page.locator('.thread-item-row', { hasText: title });

  it('reaches the engagement rows with Tab, selects with Enter and Space, and shows named actions on focus', async () => {
    await page.locator('.search-input-field').focus();
    await tabTo(page, '.thread-item-select');
    const first = await activeInfo(page);
    const firstTitle = first.text.includes(FIRST.title) ? FIRST.title : SECOND.title;
    const otherTitle = firstTitle === FIRST.title ? SECOND.title : FIRST.title;

    await page.keyboard.press('Enter');
    await expect.poll(() => row(firstTitle).getAttribute('class')).toContain('active');
    expect(await page.locator('.message-row').count()).toBe(2);

    // The row's actions show while focus is inside it, and say which row they act on.
    await page.keyboard.press('Tab');
    const rename = await activeInfo(page);
    expect(rename.label).toBe(`Rename ${firstTitle}`);
    expect(await row(firstTitle).locator('.thread-item-actions').isVisible()).toBe(true);
    await page.keyboard.press('Tab');
    expect((await activeInfo(page)).label).toBe(`Delete ${firstTitle}`);

    await tabTo(page, '.thread-item-select');
    expect((await activeInfo(page)).text).toContain(otherTitle);
    await page.keyboard.press('Space');
    await expect.poll(() => row(otherTitle).getAttribute('class')).toContain('active');
    expect(await row(firstTitle).getAttribute('class')).not.toContain('active');
  });

  it('drops the first row\'s edit when a rename moves to another row', async () => {
    await row(FIRST.title).hover();
    await row(FIRST.title).getByRole('button', { name: `Rename ${FIRST.title}` }).click();
    const field = page.locator('.thread-rename-input');
    await expect.poll(() => field.inputValue()).toBe(FIRST.title);
    await field.press('End');
    await page.keyboard.type(' EDITED');

    await row(SECOND.title).hover();
    await row(SECOND.title).getByRole('button', { name: `Rename ${SECOND.title}` }).click();
    await expect.poll(() => field.inputValue()).toBe(SECOND.title);
    expect(await page.locator('.thread-rename-input').count()).toBe(1);
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('thread-rename-input');
    await page.waitForTimeout(300);
    expect(patches).toEqual([]);
    expect(await row(FIRST.title).locator('.thread-item-title').textContent()).toBe(FIRST.title);

    // Leaving the field commits as usual.
    await field.press('Enter');
    await expect.poll(() => patches.length).toBe(1);
    expect(patches[0]).toContain(SECOND.id);
  });

  it('holds the focus in the settings dialog, closes it with Escape and gives the focus back', async () => {
    const opener = page.getByRole('button', { name: 'Preferences' });
    await opener.focus();
    await page.keyboard.press('Enter');
    await page.locator('.settings-modal-card').waitFor();
    expect((await activeInfo(page)).inSettings).toBe(true);
    expect(await page.locator('.left-nav-sidebar').evaluate((el) => el.closest('[inert]') !== null)).toBe(true);

    for (let i = 0; i < 30; i += 1) {
      await page.keyboard.press('Tab');
      expect((await activeInfo(page)).inSettings).toBe(true);
    }
    for (let i = 0; i < 6; i += 1) {
      await page.keyboard.press('Shift+Tab');
      expect((await activeInfo(page)).inSettings).toBe(true);
    }
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.settings-modal-card').count()).toBe(0);
    expect((await activeInfo(page)).label).toBe('Preferences');
    expect(await page.locator('[inert]').count()).toBe(0);
  });

  it('holds the focus in the model hub, which Escape leaves open, and gives it back on close', async () => {
    const opener = page.locator('.wb-header-store-btn');
    await opener.focus();
    await page.keyboard.press('Enter');
    await page.locator('.model-hub-card').waitFor();
    expect((await activeInfo(page)).inHub).toBe(true);
    for (let i = 0; i < 20; i += 1) {
      await page.keyboard.press('Tab');
      expect((await activeInfo(page)).inHub).toBe(true);
    }
    await page.keyboard.press('Escape');
    await page.waitForTimeout(200);
    expect(await page.locator('.model-hub-card').count()).toBe(1);
    await page.getByRole('button', { name: 'Close Model Hub' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.model-hub-card').count()).toBe(0);
    expect((await activeInfo(page)).className).toBe('wb-header-store-btn');
  });

  it('keeps the refine toolbar of earlier answers while a turn runs', async () => {
    await row(FIRST.title).locator('.thread-item-select').click();
    const earlier = page.locator('.message-row.agent-row').first();
    await earlier.locator('.msg-refinement-toolbar').waitFor();
    const chips = await earlier.locator('.refine-chip').count();
    const box = page.locator('.composer-main-textarea');
    await box.fill('Read the accruals once more.');
    await box.press('Enter');
    // One look at the feed while the answer is still streaming: the daemon
    // may finish the turn soon after, so separate reads could see the end.
    const whileStreaming = await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('.message-row.agent-row')];
      const [first, last] = [rows[0], rows[rows.length - 1]];
      if (rows.length < 2 || !last.querySelector('.streaming-cursor')) return null;
      return {
        earlierToolbars: first.querySelectorAll('.msg-refinement-toolbar').length,
        earlierChips: first.querySelectorAll('.refine-chip').length,
        earlierCopy: first.querySelectorAll('.msg-action-copy-btn').length,
        runningToolbars: last.querySelectorAll('.msg-refinement-toolbar').length,
      };
    });
    const seen = (await whileStreaming.jsonValue()) as {
      earlierToolbars: number;
      earlierChips: number;
      earlierCopy: number;
      runningToolbars: number;
    };
    expect(seen.earlierToolbars).toBe(1);
    expect(seen.earlierChips).toBe(chips);
    expect(seen.earlierCopy).toBe(1);
    // The running answer itself gets its toolbar only when it ends.
    expect(seen.runningToolbars).toBe(0);
  });
});

describe('the first-launch overlay from the keyboard', () => {
  let site: StaticServer;
  let opened: Awaited<ReturnType<typeof openPage>>;

  beforeAll(async () => {
    site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
    opened = await openPage(site.url, { blockDaemon: true });
    await opened.page.locator('.onboarding-modal').waitFor();
  });

  afterAll(async () => {
    await opened?.close();
    await site?.close();
  });

  it('takes the focus, keeps Tab inside, ignores Escape, and leaves the workbench beneath unusable', async () => {
    const { page } = opened;
    expect((await activeInfo(page)).inOverlay).toBe(true);
    expect((await activeInfo(page)).text).toBe('Get Started');
    for (let i = 0; i < 8; i += 1) {
      await page.keyboard.press('Tab');
      expect((await activeInfo(page)).inOverlay).toBe(true);
    }
    await page.keyboard.press('Escape');
    expect(await page.locator('.onboarding-modal').count()).toBe(1);

    // Neither a click nor a script can put the focus in the composer beneath
    // the overlay, so typing reaches nothing there.
    const rows = await page.locator('.message-row').count();
    await page.locator('.composer-main-textarea').click({ force: true });
    await page.locator('.composer-main-textarea').evaluate((el) => (el as HTMLElement).focus());
    await page.keyboard.type('send this');
    expect(await page.locator('.composer-main-textarea').inputValue()).toBe('');
    await expect.poll(async () => (await activeInfo(page)).inOverlay).toBe(true);
    expect(await page.locator('.message-row').count()).toBe(rows);

    // A dialog that a shortcut opens lies beneath the overlay and stays inert.
    await page.keyboard.press('Control+,');
    await page.locator('.settings-modal-card').waitFor();
    expect((await activeInfo(page)).inOverlay).toBe(true);
    expect(await page.locator('.settings-modal-overlay').evaluate((el) => el.closest('[inert]') !== null)).toBe(true);
    await page.keyboard.press('Escape');
  });

  it('moves the focus to each step\'s own controls', async () => {
    const { page } = opened;
    await tabTo(page, '.btn-primary');
    expect((await activeInfo(page)).text).toBe('Get Started');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Enter Financial Workbench' }).waitFor({ timeout: 30_000 });
    await expect.poll(async () => (await activeInfo(page)).text).toBe('Enter Financial Workbench');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.onboarding-modal').count()).toBe(0);
    expect(await page.locator('[inert]').count()).toBe(0);
    await page.locator('.composer-main-textarea').click();
    await page.keyboard.type('now it works');
    await expect.poll(() => page.locator('.composer-main-textarea').inputValue()).toBe('now it works');
  });
});
