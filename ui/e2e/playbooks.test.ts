// The composer's playbooks named for a file format, in Chromium against the
// real daemon: each one, sent with a register attached, ends with a
// deliverable in the format its name promises.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { launchChromium, serveDist, skipFirstLaunch, startDaemon, type Browser, type DaemonHandle, type StaticServer } from './harness';
import { PLAYBOOKS } from '../src/chat/messageView';

// A euro register whose stated total is 49.50 above its lines.
const REGISTER = 'Rechnung;Lieferant;Betrag (EUR)\nRE-1001;Nordlicht GmbH;1.000,00\nRE-1002;Rheinwerk AG;250,50\nSumme;;1.300,00\n';
const TURN_WAIT = { timeout: 60_000 };

const promising = PLAYBOOKS.flatMap((playbook) => {
  const promised = /\(\.(\w+)\)$/.exec(playbook.text);
  return promised ? [{ text: playbook.text, ext: promised[1] }] : [];
});

describe('playbooks named for a format', () => {
  let daemon: DaemonHandle;
  let site: StaticServer;
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];

  beforeAll(async () => {
    daemon = await startDaemon();
    site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
    browser = await launchChromium();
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
  });

  it('are the Word memo, the PDF report and the briefing deck', () => {
    expect(promising.map((p) => p.ext).sort()).toEqual(['docx', 'pdf', 'pptx']);
  });

  it.each(promising)('$text ends with a .$ext deliverable', async ({ text, ext }) => {
    const answers = page.locator('.message-row.agent-row');
    const before = await answers.count();
    await page.setInputFiles('.canvas-file-input', { name: 'rechnungen.csv', mimeType: 'text/csv', buffer: Buffer.from(REGISTER) });
    await expect.poll(() => page.locator('.composer-att-chip .att-chip-name').textContent()).toBe('rechnungen.csv');
    await page.locator('.playbook-chip-btn', { hasText: text }).click();
    const box = page.locator('.composer-main-textarea');
    const prompt = PLAYBOOKS.find((p) => p.text === text)!.prompt;
    await expect.poll(() => box.inputValue()).toBe(prompt);
    await box.press('Enter');
    await expect.poll(() => answers.count(), TURN_WAIT).toBe(before + 1);
    const answer = answers.last();
    await answer.locator('.msg-action-copy-btn').waitFor(TURN_WAIT);
    const names = () => answer.locator('.artifact-filename').allTextContents();
    await expect.poll(async () => (await names()).map((n) => n.split('.').pop()!.toLowerCase()), TURN_WAIT).toContain(ext);
    expect(pageErrors).toEqual([]);
  });
});
