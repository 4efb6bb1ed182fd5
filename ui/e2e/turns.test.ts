// A user's turns never vanish and samples never pass for the daemon's work,
// in Chromium against the built page: a scripted daemon on the fixed port
// that starts late, fails a turn, races a reload against a newer turn, never
// answers a write, or fails its list reads; and the real daemon started a
// few seconds after the page.
//
// Every case binds 127.0.0.1:8765, so the file runs inside a network
// namespace of its own (see the page's test command).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import {
  openPage,
  serveDist,
  sleep,
  startDaemon,
  waitForPortFree,
  DAEMON_PORT,
  type DaemonHandle,
  type OpenedPage,
  type StaticServer,
} from './harness';
import { answerWith, startScriptedDaemon, type Engagement, type ScriptedDaemon } from './scriptedDaemon';

const SAMPLE_TITLE = 'Q3 2026 Forensic Audit & EBITDA Variance Reconciliation';

let site: StaticServer;
let opened: OpenedPage | null = null;
let scripted: ScriptedDaemon | null = null;
let real: DaemonHandle | null = null;

beforeAll(async () => {
  site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
});
afterAll(async () => {
  await site?.close();
});
afterEach(async () => {
  await opened?.close();
  opened = null;
  await scripted?.close();
  scripted = null;
  await real?.stop();
  real = null;
  await waitForPortFree(DAEMON_PORT);
});

async function open(): Promise<Page> {
  opened = await openPage(site.url, { seedSettings: { firstLaunchCompleted: true } });
  await opened.page.locator('.composer-main-textarea').waitFor({ state: 'visible' });
  return opened.page;
}

function engagement(title: string): Engagement {
  const t = Date.now() / 1000;
  return { conversation_id: `conv_${title.replace(/\W/g, '').toLowerCase()}`, title, created_at: t, updated_at: t, messages: [] };
}

async function send(page: Page, text: string): Promise<void> {
  const box = page.locator('.composer-main-textarea');
  await box.fill(text);
  await box.press('Enter');
}

const sidebarTitles = (page: Page) => page.locator('.thread-item-title').allTextContents();
const headerTitle = (page: Page) => page.locator('.wb-title-text').textContent();
const userTexts = (page: Page) => page.locator('.message-row.user-row .user-message-text').allTextContents();
const lastAnswer = (page: Page) => page.locator('.message-row.agent-row').last();
const lastAnswerText = async (page: Page) => ((await lastAnswer(page).textContent()) ?? '').trim();
const composerFree = async (page: Page) =>
  (await page.locator('.composer-stop-btn').count()) === 0 && (await page.locator('.composer-send-circle-btn').count()) === 1;
const notice = (page: Page) => page.locator('.workbench-notice').textContent();

describe('a scripted daemon', () => {
  it('starting after the page: its list replaces the samples and the next turn shows as it streams', async () => {
    const page = await open();
    await expect.poll(() => sidebarTitles(page), { timeout: 15_000 }).toContain(SAMPLE_TITLE);
    expect(await page.locator('.wb-status-text').textContent()).toBe('Connecting');

    scripted = await startScriptedDaemon({ stream: (ctx) => answerWith(ctx, 'Streaming slowly from the scripted daemon'.split(' '), 400) });
    scripted.conversations.push(engagement('Daemon engagement'));
    await expect.poll(() => headerTitle(page), { timeout: 15_000 }).toBe('Daemon engagement');
    expect(await sidebarTitles(page)).toEqual(['Daemon engagement']);
    expect(await page.locator('.wb-status-text').textContent()).toBe('On-Device');

    await send(page, 'Hello daemon');
    await lastAnswer(page).locator('.streaming-cursor').waitFor({ timeout: 10_000 });
    expect(await userTexts(page)).toEqual(['Hello daemon']);
    await expect.poll(() => lastAnswerText(page)).toContain('Streaming slowly');
    expect(await headerTitle(page)).toBe('Daemon engagement');
    await expect.poll(() => composerFree(page), { timeout: 15_000 }).toBe(true);
    expect(await lastAnswerText(page)).toContain('Streaming slowly from the scripted daemon');
    expect(await lastAnswerText(page)).not.toContain('Offline sample content');
  });

  it('a turn the daemon refuses stays on screen with the daemon\'s message across refreshes', async () => {
    scripted = await startScriptedDaemon({
      stream: ({ res }) => {
        res.writeHead(400, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ message: "Field 'content' is too long" }));
      },
    });
    scripted.conversations.push(engagement('Refusals'));
    const page = await open();
    await expect.poll(() => headerTitle(page), { timeout: 15_000 }).toBe('Refusals');
    await send(page, 'A very long question');
    await expect.poll(() => lastAnswerText(page)).toContain("Error: Field 'content' is too long");
    await sleep(9000);
    expect(await userTexts(page)).toEqual(['A very long question']);
    expect(await lastAnswerText(page)).toContain("Error: Field 'content' is too long");
    expect(await composerFree(page)).toBe(true);
  });

  it('the reload after one turn does not wipe a newer turn sent before it landed', async () => {
    scripted = await startScriptedDaemon({
      stream: async (ctx) => {
        if (ctx.body.content !== 'First question') {
          await answerWith(ctx, 'Second answer arrives one word at a time for a while'.split(' '), 500);
          return;
        }
        // The reload that follows the first answer is held while the second turn starts.
        ctx.daemon.script.listDelayMs = 3000;
        await answerWith(ctx, ['First', 'answer.'], 10);
      },
    });
    scripted.conversations.push(engagement('Races'));
    const page = await open();
    await expect.poll(() => headerTitle(page), { timeout: 15_000 }).toBe('Races');
    await send(page, 'First question');
    await expect.poll(() => composerFree(page), { timeout: 10_000 }).toBe(true);
    await send(page, 'Second question');
    await lastAnswer(page).locator('.streaming-cursor').waitFor();
    scripted.script.listDelayMs = 0;
    await sleep(3500);
    expect(await userTexts(page)).toEqual(['First question', 'Second question']);
    expect(await lastAnswer(page).locator('.streaming-cursor').count()).toBe(1);
    expect(await lastAnswerText(page)).toContain('Second answer');
    await expect.poll(() => composerFree(page), { timeout: 15_000 }).toBe(true);
    expect(await userTexts(page)).toEqual(['First question', 'Second question']);
    expect(await lastAnswerText(page)).toContain('for a while');
  });

  it('Stop frees the composer at once when the daemon never answers the stream, an upload or a refine', async () => {
    scripted = await startScriptedDaemon();
    scripted.conversations.push(engagement('Silence'));
    const page = await open();
    await expect.poll(() => headerTitle(page), { timeout: 15_000 }).toBe('Silence');

    scripted.script.hang.add('/api/chat/stream');
    await send(page, 'Anyone there?');
    await page.locator('.composer-stop-btn').click();
    await expect.poll(() => composerFree(page)).toBe(true);
    await expect.poll(() => lastAnswerText(page)).toContain('(Generation cancelled by user)');
    scripted.script.hang.delete('/api/chat/stream');

    scripted.script.hang.add('/api/attachments');
    await page.setInputFiles('.canvas-file-input', { name: 'ledger.csv', mimeType: 'text/csv', buffer: Buffer.from('a,b\n1,2\n') });
    await send(page, 'With a file');
    await expect.poll(() => userTexts(page)).toContain('With a file');
    await page.locator('.composer-stop-btn').click();
    await expect.poll(() => composerFree(page)).toBe(true);
    await expect.poll(() => lastAnswerText(page)).toContain('(Generation cancelled by user)');
    expect(scripted.requests.filter((r) => r === 'POST /api/chat/stream')).toHaveLength(1);
    scripted.script.hang.delete('/api/attachments');

    await send(page, 'A question to refine');
    await expect.poll(() => lastAnswerText(page)).toContain('Answer from the daemon.');
    await expect.poll(() => composerFree(page)).toBe(true);
    scripted.script.hang.add('/api/chat/refine');
    await lastAnswer(page).locator('.refine-chip').first().click();
    await page.locator('.composer-stop-btn').click();
    await expect.poll(() => composerFree(page)).toBe(true);
    await expect.poll(() => notice(page)).toBe('Refinement stopped.');
  });

  it('failing list reads under a connected daemon never bring the samples; a real deliverable that cannot be read says so', async () => {
    scripted = await startScriptedDaemon({ failReads: true });
    const page = await open();
    await expect.poll(() => notice(page), { timeout: 15_000 }).toContain('from the local AI daemon: database is locked');
    expect(await page.locator('.wb-status-text').textContent()).toBe('On-Device');
    expect(await sidebarTitles(page)).toEqual([]);
    expect(await page.content()).not.toContain('Offline sample content');

    scripted.conversations.push(engagement('Kept engagement'));
    scripted.artifacts.push({
      artifact_id: 'art_real',
      artifact_type: 'REPORT',
      filename: 'Real_Report.md',
      mime_type: 'text/markdown',
      content_hash: 'ab12cd34ef56',
    });
    scripted.script.failReads = false;
    await expect.poll(() => sidebarTitles(page), { timeout: 15_000 }).toEqual(['Kept engagement']);
    await expect.poll(() => page.locator('.workbench-notice').count()).toBe(0);

    await page.locator('.nav-tab-btn', { hasText: 'Deliverables' }).click();
    await page.locator('.artifact-item-row', { hasText: 'Real_Report.md' }).click();
    const inspector = page.locator('.artifact-inspector-container');
    await expect
      .poll(() => inspector.locator('[role="alert"]').textContent())
      .toBe("Could not load this deliverable's text: The deliverable file is missing on disk");
    expect(await inspector.textContent()).not.toMatch(/SHA256-ED25519|MATHEMATICALLY VERIFIED/);

    scripted.script.failReads = true;
    await expect.poll(() => notice(page), { timeout: 15_000 }).toContain('database is locked');
    await page.locator('.nav-tab-btn', { hasText: 'Engagements' }).click();
    await expect.poll(() => sidebarTitles(page)).toEqual(['Kept engagement']);
  });
});

describe('the real daemon', () => {
  it('started five seconds after the page: the samples leave and a turn is answered by the daemon', async () => {
    const page = await open();
    await expect.poll(() => sidebarTitles(page), { timeout: 15_000 }).toContain(SAMPLE_TITLE);
    await sleep(5000);
    real = await startDaemon();
    await expect.poll(() => page.locator('.wb-status-text').textContent(), { timeout: 15_000 }).toBe('On-Device');
    await expect.poll(() => sidebarTitles(page), { timeout: 15_000 }).not.toContain(SAMPLE_TITLE);

    await send(page, 'Reconcile a total of 10 and 20 stated as 30');
    await expect.poll(() => userTexts(page), { timeout: 15_000 }).toEqual(['Reconcile a total of 10 and 20 stated as 30']);
    await expect.poll(() => composerFree(page), { timeout: 60_000 }).toBe(true);
    const answer = await lastAnswerText(page);
    expect(answer).not.toContain('Offline sample content');
    expect(answer).not.toContain('Error');
    expect(await headerTitle(page)).toBe('Reconcile a total of 10 and 20 s');
    const stored = (await (await fetch(`${real.baseUrl}/api/conversations`)).json()) as Engagement[];
    expect(stored.map((c) => c.messages.map((m) => m.role))).toEqual([['user', 'agent']]);
    await sleep(4500);
    expect(await userTexts(page)).toEqual(['Reconcile a total of 10 and 20 stated as 30']);
  });
});
