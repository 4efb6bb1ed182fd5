// A chat turn as a user meets it, in Chromium against the built page and the
// real daemon: attach a CSV through the file input, send, watch the answer
// stream in with its table and calculation card, open a citation's evidence,
// save the deliverable by download, and stop a later answer midway.
//
// The daemon writes its narrative through a local model server when one
// answers; the test runs a small one of its own on loopback that writes a few
// words at a time, so the answer streams slowly enough to watch and to stop.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import {
  DAEMON_URL,
  launchChromium,
  serveDist,
  skipFirstLaunch,
  startDaemon,
  startWordModel,
  type Browser,
  type DaemonHandle,
  type StaticServer,
  type WordModel,
} from './harness';

const LEDGER_CSV = 'invoice_id,vendor,amount\nINV-1,Acme,1000.00\nINV-2,Beta,250.50\nTotal,,1300.00\n';
// No digits: the daemon keeps a narrative only when every figure in it is one of its own.
const NARRATIVE =
  'The register was read line by line and its stated total was compared with the sum of its invoices. ' +
  'The stated total does not agree with the recomputed figure, so the register should be corrected before it is relied on. ' +
  'Each finding below names the row it comes from.';
const WORD_INTERVAL_MS = 120;
// What waits on the daemon's turn (its uploads, the narrative's words) is
// bounded by the turn's own length, not by expect.poll's one-second default:
// the first seven words alone take about a second at the pace above, after
// the daemon has read the attachments.
const TURN_WAIT = { timeout: 30_000 };

describe('a conversation against the real daemon', () => {
  let model: WordModel;
  let daemon: DaemonHandle;
  let site: StaticServer;
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];

  const lastAnswer = () => page.locator('.message-row.agent-row').last();
  const answerText = async () => ((await lastAnswer().locator('.markdown-content-renderer').textContent()) ?? '').trim();
  // The daemon's own checked text comes first and the model's narrative after
  // it; what streams in slowly, and what Stop cuts, is the narrative.
  const narrativeOf = (text: string) => {
    const at = text.indexOf(NARRATIVE.slice(0, 21));
    return at < 0 ? '' : text.slice(at);
  };

  beforeAll(async () => {
    model = await startWordModel(NARRATIVE, WORD_INTERVAL_MS);
    daemon = await startDaemon({ env: { KAVRI_DAEMON_MODEL_SERVER: model.url } });
    // KAVRI_E2E_DIST lets a developer run against a build of their own.
    site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
    browser = await launchChromium();
    page = browser.context.pages()[0] ?? (await browser.newPage());
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    // This suite is about the conversation, not the first-launch welcome.
    await skipFirstLaunch(page);
    // Let the daemon discover the model server before the first turn routes.
    await fetch(`${DAEMON_URL}/api/models`);
    await page.goto(site.url);
    await page.locator('.composer-main-textarea').waitFor({ state: 'visible' });
  });

  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await daemon?.stop();
    await model?.close();
  });

  it('attaches a CSV through the file input and streams the answer with its table and calculation', async () => {
    await page.setInputFiles('.canvas-file-input', {
      name: 'invoices.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from(LEDGER_CSV),
    });
    const chip = page.locator('.composer-att-chip');
    await expect.poll(() => chip.locator('.att-chip-name').textContent()).toBe('invoices.csv');
    expect(await chip.locator('.att-chip-size').textContent()).toBe('0 KB');

    const box = page.locator('.composer-main-textarea');
    await box.fill('Check the totals of the attached invoice register.');
    await box.press('Enter');
    await expect.poll(() => box.inputValue()).toBe('');
    await expect.poll(() => page.locator('.composer-att-chip').count()).toBe(0);

    const userRow = page.locator('.message-row.user-row').last();
    await expect.poll(() => userRow.locator('.user-message-text').textContent(), TURN_WAIT).toBe('Check the totals of the attached invoice register.');
    expect(await userRow.locator('.msg-attachment-badge').textContent()).toBe('invoices.csv');
    expect(await userRow.locator('.msg-attachment-badge.upload-failed').count()).toBe(0);

    // Streaming: text arrives behind the cursor, without the refine toolbar yet.
    await lastAnswer().locator('.streaming-cursor').waitFor();
    await expect.poll(answerText, TURN_WAIT).toContain('The register was read');
    const partial = await answerText();
    expect(await lastAnswer().locator('.msg-refinement-toolbar').count()).toBe(0);
    expect(narrativeOf(partial).length).toBeLessThan(NARRATIVE.length);

    // Finished: the whole narrative, the cursor gone, the toolbar there.
    await lastAnswer().locator('.msg-refinement-toolbar').waitFor({ timeout: 30_000 });
    expect(await lastAnswer().locator('.streaming-cursor').count()).toBe(0);
    const final = await answerText();
    expect(final).toContain(NARRATIVE.slice(0, 60));
    expect(final.length).toBeGreaterThan(partial.length);

    const table = lastAnswer().locator('.structured-table-container').first();
    expect(await table.locator('.structured-table-title').textContent()).toBe('Documents read');
    expect(await table.locator('td', { hasText: 'invoices.csv' }).count()).toBe(1);

    const card = lastAnswer().locator('.fin-discrepancy-card');
    expect(await card.getAttribute('class')).toContain('has-discrepancy');
    // The register names no currency, so neither the answer nor its card
    // writes one; the captions are the daemon's names for the two figures.
    expect(await card.locator('.fin-status-pill').textContent()).toBe('● 49.50 Discrepancy');
    expect(await card.locator('.fin-metric-value').allTextContents()).toEqual(['1,300.00', '1,250.50', '49.50']);
    expect(await card.locator('.fin-metric-sub').allTextContents()).toEqual(['Stated total', 'Recomputed total', 'Overstated']);
    expect(await lastAnswer().locator('.markdown-content-renderer').first().textContent()).toContain('1,300.00');
    // The register's total is wrong, so the answer is not marked verified.
    expect(await lastAnswer().locator('.meta-verified-badge').count()).toBe(0);
    // The deliverables listed after the turn may push the end further down;
    // the jump button then takes the reader to the very end of the feed.
    const feed = page.locator('.canvas-scroll-feed');
    const jump = page.locator('.jump-to-latest-btn');
    if ((await jump.count()) > 0) {
      expect(await jump.textContent()).toContain('Jump to latest');
      await jump.click();
    }
    await expect.poll(() => feed.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight)).toBeLessThanOrEqual(1);
    await expect.poll(() => jump.count()).toBe(0);
  });

  it('a citation opens its evidence in the inspector', async () => {
    await lastAnswer().getByText('1 evidence citation', { exact: true }).click();
    const citation = lastAnswer().locator('.evidence-item-card').first();
    expect(await citation.locator('.evidence-source-doc').textContent()).toContain('invoices.csv');
    expect(await citation.locator('.evidence-item-excerpt').textContent()).toBe('"Total, 1300.00"');
    await citation.click();
    const inspector = page.locator('.artifact-inspector-container');
    await expect.poll(() => inspector.textContent()).toContain('Wrong stated total of invoices.csv');
  });

  it('the deliverable card saves the file by download', async () => {
    const card = lastAnswer().locator('.artifact-result-card').first();
    await card.waitFor();
    const fileName = (await card.locator('.artifact-filename').textContent()) ?? '';
    expect(fileName).not.toBe('');
    const artifacts = (await (await fetch(`${DAEMON_URL}/api/artifacts`)).json()) as { artifact_id: string; filename: string }[];
    const artifact = artifacts.find((a) => a.filename === fileName);
    expect(artifact).toBeDefined();
    const expected = Buffer.from(await (await fetch(`${DAEMON_URL}/api/artifacts/${artifact!.artifact_id}/content`)).arrayBuffer());

    const [download] = await Promise.all([page.waitForEvent('download'), card.getByTitle('Save file to local machine').click()]);
    expect(download.suggestedFilename()).toBe(fileName);
    const saved = readFileSync((await download.path())!);
    expect(saved.equals(expected)).toBe(true);
    expect(saved.length).toBeGreaterThan(0);
  });

  it('an attachment whose upload failed shows as failed on the message', async () => {
    // The daemon refuses one of two uploads (as it does an oversized file).
    await page.route(`${DAEMON_URL}/api/attachments`, async (route) => {
      if (route.request().method() === 'POST' && (route.request().postData() ?? '').includes('"refused.csv"')) {
        await route.fulfill({
          status: 413,
          contentType: 'application/json',
          headers: { 'Access-Control-Allow-Origin': '*' },
          body: JSON.stringify({ message: 'The attachment is too large' }),
        });
        return;
      }
      await route.continue();
    });
    try {
      await page.setInputFiles('.canvas-file-input', [
        { name: 'accepted.csv', mimeType: 'text/csv', buffer: Buffer.from(LEDGER_CSV) },
        { name: 'refused.csv', mimeType: 'text/csv', buffer: Buffer.from(LEDGER_CSV) },
      ]);
      await expect.poll(() => page.locator('.composer-att-chip').count()).toBe(2);
      const box = page.locator('.composer-main-textarea');
      await box.fill('Summarise the attached registers.');
      await box.press('Enter');
      const userRow = page.locator('.message-row.user-row').last();
      await expect.poll(() => userRow.locator('.user-message-text').textContent(), TURN_WAIT).toBe('Summarise the attached registers.');
      const chips = userRow.locator('.msg-attachment-badge');
      await expect.poll(() => chips.count()).toBe(2);
      // The prompt shows while its files upload; the mark comes with the refusal.
      const shown = () => chips.evaluateAll((nodes) => nodes.map((n) => [n.textContent, n.classList.contains('upload-failed')]));
      await expect.poll(shown, TURN_WAIT).toEqual(
        expect.arrayContaining([
          ['accepted.csv', false],
          ['refused.csv· upload failed', true],
        ]),
      );
      await lastAnswer().locator('.msg-refinement-toolbar').waitFor({ timeout: 30_000 });
    } finally {
      await page.unroute(`${DAEMON_URL}/api/attachments`);
    }
  });

  it('Stop mid-answer keeps what arrived', async () => {
    const box = page.locator('.composer-main-textarea');
    await box.fill('Check the totals of the register once more.');
    await box.press('Enter');
    await expect.poll(answerText, TURN_WAIT).toContain('The register was read line by line');
    const stop = page.getByTitle('Cancel active execution');
    const beforeStop = await answerText();
    await stop.click();

    await expect.poll(answerText, TURN_WAIT).toContain('(Generation cancelled by user)');
    const stopped = await answerText();
    const kept = stopped.replace('(Generation cancelled by user)', '').trim();
    // What had arrived stays; at most a word that was already on its way follows it.
    expect(kept.startsWith(beforeStop)).toBe(true);
    expect(narrativeOf(kept).length).toBeLessThan(NARRATIVE.length);
    expect(await box.isDisabled()).toBe(false);
    expect(await lastAnswer().locator('.streaming-cursor').count()).toBe(0);

    // Nothing more arrives, and a refresh from the daemon keeps the text too.
    await page.waitForTimeout(5000);
    const later = await answerText();
    expect(later).toContain(beforeStop);
    expect(later).not.toContain('Each finding below names the row');
    expect(pageErrors).toEqual([]);
  });

  // The daemon rewrites the latest answer that did not fail and was not
  // stopped: the choices show under that one alone, and it is the one
  // rewritten.
  it('offers refine only under the answer the daemon rewrites, and rewrites that one', async () => {
    const rows = page.locator('.message-row.agent-row');
    const withChips = () => rows.evaluateAll((nodes) => nodes.map((n, i) => (n.querySelector('.refine-chip') ? i : -1)).filter((i) => i >= 0));
    const count = await rows.count();
    // The last answer is the stopped one: the choices sit on the answer before it.
    await expect.poll(withChips).toEqual([count - 2]);
    const target = rows.nth(count - 2);
    await target.getByTitle('Condense into an executive summary').click();
    await expect.poll(() => rows.count(), TURN_WAIT).toBe(count + 1);
    const rewritten = rows.last();
    await expect.poll(() => rewritten.locator('.markdown-content-renderer').textContent()).not.toBe('');
    // A rewrite is never rewritten again: the choices stay on its source.
    await expect.poll(withChips).toEqual([count - 2]);
    expect(pageErrors).toEqual([]);
  });

  // A reload drops the page's own stream, not the daemon's turn: the page
  // learns from the engagement's record that an answer is being written.
  const reloadMidAnswer = async (question: string) => {
    const box = page.locator('.composer-main-textarea');
    await box.fill(question);
    await box.press('Enter');
    await expect.poll(answerText, TURN_WAIT).toContain('The register was read');
    await page.reload();
    await page.locator('.composer-main-textarea').waitFor({ state: 'visible' });
    const userRow = page.locator('.message-row.user-row').last();
    await expect.poll(() => userRow.locator('.user-message-text').textContent(), TURN_WAIT).toBe(question);
  };
  const stop = () => page.getByTitle('Cancel active execution');

  it('after a reload mid-answer shows it being written with Stop, then the stored answer', async () => {
    await reloadMidAnswer('Reconcile the register again, please.');
    await lastAnswer().locator('.streaming-thinking-row').waitFor({ timeout: 30_000 });
    await stop().waitFor({ timeout: 30_000 });
    // Sending waits for the answer, as during the page's own turn.
    await page.locator('.composer-main-textarea').fill('And the ledger?');
    await page.locator('.composer-main-textarea').press('Enter');
    expect(await page.locator('.composer-main-textarea').inputValue()).toBe('And the ledger?');

    await lastAnswer().locator('.msg-refinement-toolbar').waitFor({ timeout: 30_000 });
    expect(await answerText()).toContain('Each finding below names the row');
    expect(await lastAnswer().locator('.streaming-thinking-row').count()).toBe(0);
    await expect.poll(() => stop().count(), TURN_WAIT).toBe(0);
    await page.locator('.composer-main-textarea').fill('');
    expect(pageErrors).toEqual([]);
  });

  it('after a reload mid-answer Stop stops it in the daemon', async () => {
    await reloadMidAnswer('Reconcile the register one last time.');
    await stop().waitFor({ timeout: 30_000 });
    await stop().click();
    await expect.poll(answerText, TURN_WAIT).toContain('(Generation cancelled by user)');
    await expect.poll(() => stop().count(), TURN_WAIT).toBe(0);
    expect(await answerText()).not.toContain('Each finding below names the row');
    const conversations = (await (await fetch(`${DAEMON_URL}/api/conversations`)).json()) as Array<{
      is_answering: boolean;
      messages: Array<{ role: string; content: string; metadata?: { is_cancelled?: boolean } }>;
    }>;
    const asked = conversations.find((c) => c.messages.some((m) => m.content === 'Reconcile the register one last time.'));
    expect(asked?.is_answering).toBe(false);
    expect(asked?.messages.at(-1)?.metadata?.is_cancelled).toBe(true);
    expect(pageErrors).toEqual([]);
  });
});
