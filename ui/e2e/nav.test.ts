// The left sidebar as a user meets it, in Chromium against the built page:
// engagements grouped by age and tagged, search over both tabs, inline
// rename (one request per rename), delete only after the question is
// answered OK, and the network posture following the browser's online and
// offline events. First with sample data (the daemon's address answered by
// the test itself), then against the real daemon.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page, Request, Route } from 'playwright-core';
import {
  DAEMON_PORT,
  DAEMON_URL,
  launchChromium,
  serveDist,
  skipFirstLaunch,
  sleep,
  startDaemon,
  waitForPortFree,
  type Browser,
  type DaemonHandle,
  type StaticServer,
} from './harness';

const NOW_S = Date.now() / 1000;
const HOUR = 3600;
const DAY = 24 * HOUR;

interface SampleConversation {
  conversation_id: string;
  title: string;
  created_at?: number;
  updated_at?: number;
  messages: Array<{ message_id: string; role: string; content: string }>;
}

const message = (id: string, content: string) => ({ message_id: id, role: 'user', content });

function sampleConversations(): SampleConversation[] {
  return [
    { conversation_id: 'c_today', title: 'Invoice reconciliation Q3', updated_at: NOW_S - HOUR, messages: [message('m1', 'Match the vendor ledger'), message('m2', 'ok')] },
    { conversation_id: 'c_untitled', title: '', updated_at: NOW_S - 2 * HOUR, messages: [] },
    { conversation_id: 'c_yday', title: 'Board pack', updated_at: NOW_S - 30 * HOUR, messages: [message('m3', 'Draft the pack')] },
    { conversation_id: 'c_week', title: 'M&A target review', updated_at: NOW_S - 4 * DAY, messages: [] },
    { conversation_id: 'c_old', title: 'Lease contract', created_at: NOW_S - 40 * DAY, messages: [] },
  ];
}

const SAMPLE_ARTIFACTS = [
  { artifact_id: 'a_deck', filename: 'Board_Deck.pptx', artifact_type: 'PPTX', mime_type: 'application/vnd.openxmlformats-officedocument.presentationml.presentation', size_bytes: 15312 },
  { artifact_id: 'a_sheet', filename: 'ledger.csv', artifact_type: 'CSV', mime_type: 'text/csv', size_bytes: 511 },
];

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, PATCH, DELETE, OPTIONS',
  'access-control-allow-headers': 'Content-Type',
};

/** Answers the daemon's address from the test: health, lists, rename and delete. */
async function serveSampleDaemon(context: BrowserContext, state: { conversations: SampleConversation[] }) {
  await context.route(/^http:\/\/127\.0\.0\.1:8765\//, async (route: Route) => {
    const request = route.request();
    const url = new URL(request.url());
    const method = request.method();
    const json = (body: unknown, status = 200) =>
      route.fulfill({ status, headers: { ...CORS, 'content-type': 'application/json' }, body: JSON.stringify(body) });
    if (method === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    if (url.pathname === '/api/health') return json({ status: 'HEALTHY' });
    if (url.pathname === '/api/models') return json([]);
    if (url.pathname === '/api/artifacts') return json(SAMPLE_ARTIFACTS);
    if (url.pathname === '/api/events') return route.fulfill({ status: 200, headers: { ...CORS, 'content-type': 'text/event-stream' }, body: ': idle\n\n' });
    if (url.pathname === '/api/conversations' && method === 'GET') return json(state.conversations);
    const one = /^\/api\/conversations\/([^/]+)$/.exec(url.pathname);
    if (one) {
      const found = state.conversations.find((c) => c.conversation_id === one[1]);
      if (!found) return json({ message: 'Conversation not found' }, 404);
      if (method === 'PATCH') {
        found.title = (request.postDataJSON() as { title: string }).title;
        return json(found);
      }
      if (method === 'DELETE') {
        state.conversations = state.conversations.filter((c) => c !== found);
        return json({ success: true });
      }
    }
    return json({ message: 'Not found' }, 404);
  });
}

/** Records the rename and delete requests that reach the daemon's address. */
function recordWrites(page: Page) {
  const writes: string[] = [];
  page.on('request', (r: Request) => {
    if ((r.method() === 'PATCH' || r.method() === 'DELETE') && r.url().startsWith(DAEMON_URL)) {
      writes.push(`${r.method()} ${new URL(r.url()).pathname} ${r.postData() ?? ''}`.trim());
    }
  });
  return writes;
}

/**
 * Chromium's own network emulation, driven through a DevTools session of the
 * page, so the browser fires its real "online" and "offline" events whatever
 * the machine's connection is. A machine (or network namespace) with no
 * interface but loopback is already offline to the browser: there, merely
 * lifting an offline emulation returns to offline and fires nothing. A
 * throughput figure makes the emulation itself say online.
 */
async function emulateNetwork(page: Page) {
  const session = await page.context().newCDPSession(page);
  const onLine = () => page.evaluate(() => navigator.onLine);
  return {
    async set(state: 'online' | 'offline') {
      const online = state === 'online';
      await session.send('Network.emulateNetworkConditions', {
        offline: !online,
        latency: 0,
        downloadThroughput: online ? 1e9 : -1,
        uploadThroughput: online ? 1e9 : -1,
      });
      await expect.poll(onLine).toBe(online);
    },
  };
}

const rowByTitle = (page: Page, title: string) => page.locator('.thread-item-row', { has: page.locator('.thread-item-title', { hasText: title }) });

async function startRename(page: Page, title: string) {
  const row = rowByTitle(page, title);
  await row.hover();
  await row.getByTitle('Rename Thread').click();
  return page.locator('.thread-rename-input');
}

async function pressDelete(page: Page, title: string, answer: 'accept' | 'dismiss') {
  const asked: string[] = [];
  page.once('dialog', (dialog) => {
    asked.push(`${dialog.type()}: ${dialog.message()}`);
    void (answer === 'accept' ? dialog.accept() : dialog.dismiss());
  });
  const row = rowByTitle(page, title);
  await row.hover();
  await row.getByTitle('Delete Thread').click();
  await expect.poll(() => asked).toEqual(['confirm: Delete this conversation thread?']);
}

const groupsShown = (page: Page) =>
  page.locator('.nav-group-section').evaluateAll((sections) =>
    sections.map((s) => [
      s.querySelector('.nav-group-header')?.textContent,
      Array.from(s.querySelectorAll('.thread-item-row')).map((r) => [
        r.querySelector('.thread-item-title')?.textContent,
        r.querySelector('.thread-item-meta')?.textContent,
      ]),
    ]),
  );

const badges = (page: Page) => page.locator('.tab-count-badge').allTextContents();

let site: StaticServer;
let browser: Browser;

beforeAll(async () => {
  // KAVRI_E2E_DIST lets a developer run against a build of their own.
  site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

describe('the sidebar with sample data', () => {
  const state = { conversations: sampleConversations() };
  let page: Page;
  let writes: string[];
  const pageErrors: string[] = [];

  beforeAll(async () => {
    await serveSampleDaemon(browser.context, state);
    page = browser.context.pages()[0] ?? (await browser.newPage());
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    writes = recordWrites(page);
    await skipFirstLaunch(page);
    await page.goto(site.url);
    await page.locator('.thread-item-row').first().waitFor();
  });

  afterAll(async () => {
    await browser.context.unrouteAll({ behavior: 'ignoreErrors' });
    expect(pageErrors).toEqual([]);
  });

  it('groups engagements by age in a fixed order, each row with its tag or message count', async () => {
    await expect.poll(() => groupsShown(page)).toEqual([
      ['Today', [['Invoice reconciliation Q3', 'Reconciliation'], ['Untitled Engagement', '0 messages']]],
      ['Yesterday', [['Board pack', '1 message']]],
      ['Previous 7 Days', [['M&A target review', 'M&A Diligence']]],
      ['Older', [['Lease contract', 'Contract Risk']]],
    ]);
    expect(await badges(page)).toEqual(['5', '2']);
  });

  it('searches titles and message texts as typed, keeping the totals on the tabs', async () => {
    const box = page.locator('.search-input-field');
    const titles = () => page.locator('.thread-item-title').allTextContents();
    await box.fill('VENDOR ledger');
    await expect.poll(() => titles()).toEqual(['Invoice reconciliation Q3']);
    await expect.poll(() => badges(page)).toEqual(['5', '2']);
    // A leading space is part of the query: the title that begins with the word is not found.
    await box.fill(' invoice');
    await expect.poll(() => page.locator('.nav-empty-state').textContent()).toBe('No engagements found');
    await box.fill('   ');
    await expect.poll(() => titles()).toHaveLength(5);
    await expect.poll(() => page.locator('.search-clear-btn').count()).toBe(1);
    await box.fill('pptx');
    await page.locator('.nav-tab-btn', { hasText: 'Deliverables' }).click();
    await expect.poll(() => page.locator('.artifact-item-name').allTextContents()).toEqual(['Board_Deck.pptx']);
    await expect.poll(() => page.locator('.artifact-item-meta').allTextContents()).toEqual(['PPTX · 15 KB']);
    await box.fill('nothing like this');
    await expect.poll(() => page.locator('.nav-empty-state').textContent()).toBe('No artifacts generated yet');
    await page.locator('.search-clear-btn').click();
    await expect.poll(() => box.inputValue()).toBe('');
    await expect.poll(() => page.locator('.artifact-item-meta').allTextContents()).toEqual(['PPTX · 15 KB', 'CSV · 0 KB']);
    await page.locator('.nav-tab-btn', { hasText: 'Engagements' }).click();
  });

  it.each<[string, string, string, (p: Page) => Promise<void>]>([
    ['Enter, then the field loses focus', 'Board pack', 'Board pack FY26', (p) => p.locator('.thread-rename-input').press('Enter')],
    ['leaving the field', 'Lease contract', 'Lease contract 2027', (p) => p.locator('.search-input-field').click()],
  ])('renames once on %s', async (_name, from, to, commit) => {
    writes.length = 0;
    const selectedBefore = await page.locator('.thread-item-row.active .thread-item-title').textContent();
    const input = await startRename(page, from);
    await expect.poll(() => input.inputValue()).toBe(from);
    await input.fill(`  ${to}  `);
    await commit(page);
    await page.locator('.search-input-field').click();
    await rowByTitle(page, to).waitFor();
    await sleep(300);
    const id = state.conversations.find((c) => c.title === to)!.conversation_id;
    expect(writes).toEqual([`PATCH /api/conversations/${id} ${JSON.stringify({ title: to })}`]);
    expect(await page.locator('.thread-rename-input').count()).toBe(0);
    // The rename button does not select its row.
    expect(await page.locator('.thread-item-row.active .thread-item-title').textContent()).toBe(selectedBefore);
  });

  it('sends nothing for a title of only spaces, and leaves rename mode', async () => {
    writes.length = 0;
    const input = await startRename(page, 'M&A target review');
    await input.fill('   ');
    await input.press('Enter');
    await sleep(300);
    expect(writes).toEqual([]);
    expect(await page.locator('.thread-rename-input').count()).toBe(0);
    expect(await rowByTitle(page, 'M&A target review').count()).toBe(1);
  });

  it('deletes only after OK to the question', async () => {
    writes.length = 0;
    await pressDelete(page, 'M&A target review', 'dismiss');
    await sleep(300);
    expect(writes).toEqual([]);
    expect(await rowByTitle(page, 'M&A target review').count()).toBe(1);

    await pressDelete(page, 'M&A target review', 'accept');
    await rowByTitle(page, 'M&A target review').waitFor({ state: 'detached' });
    expect(writes).toEqual(['DELETE /api/conversations/c_week']);
    expect(await badges(page)).toEqual(['4', '2']);
  });

  it('follows the browser going offline and online', async () => {
    const label = page.locator('.sys-status-label');
    const sub = page.locator('.sys-subtext');
    await expect.poll(() => label.textContent()).toBe('LOOPBACK');
    expect(await sub.textContent()).toBe('Desktop Daemon');
    expect(await page.locator('.sys-status-dot').getAttribute('class')).toBe('sys-status-dot live');
    await page.locator('.footer-system-pill').click();
    const popover = page.locator('.footer-posture-popover');
    expect(await popover.textContent()).toContain('Network Posture: LOOPBACK');
    expect(await popover.textContent()).toContain('🛡️ 100% Air-Gapped.');

    const network = await emulateNetwork(page);
    await network.set('online');
    await network.set('offline');
    try {
      await expect.poll(() => sub.textContent()).toBe('Network Guard');
      expect(await label.textContent()).toBe('OFFLINE');
      expect(await popover.textContent()).toContain('Network Posture: OFFLINE');
      expect(await popover.textContent()).toContain('Outbound: 0 bytes external');
      expect(await popover.textContent()).toContain('🛡️ Zero customer content, prompt, or financial document telemetry.');
    } finally {
      await network.set('online');
    }
    await expect.poll(() => popover.textContent()).toContain('Network Posture: ONLINE');
    expect(await sub.textContent()).toBe('Network Interface');
    // The label shows the state again once the root sees its daemon answer.
    await expect.poll(() => label.textContent(), { timeout: 10_000 }).toBe('ONLINE');
    await popover.getByRole('button', { name: 'Close network posture' }).click();
    await expect.poll(() => popover.count()).toBe(0);
  });

  it('starts afresh after the left panel is collapsed and opened again', async () => {
    await page.locator('.search-input-field').fill('board');
    await page.locator('.nav-tab-btn', { hasText: 'Deliverables' }).click();
    await page.keyboard.press('Control+b');
    await page.locator('.left-nav-sidebar').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+b');
    await page.locator('.left-nav-sidebar').waitFor();
    expect(await page.locator('.search-input-field').inputValue()).toBe('');
    expect(await page.locator('.nav-tab-btn.active').textContent()).toContain('Engagements');
  });
});

describe('the sidebar inside the host', () => {
  it('asks the native question before a delete and acts only on OK', async () => {
    const host = await launchChromium();
    try {
      const state = { conversations: sampleConversations() };
      await serveSampleDaemon(host.context, state);
      const page = host.context.pages()[0] ?? (await host.newPage());
      const browserDialogs: string[] = [];
      page.on('dialog', (d) => {
        browserDialogs.push(d.message());
        void d.dismiss();
      });
      const writes = recordWrites(page);
      await skipFirstLaunch(page);
      // The framework's page object as the host injects it; the native
      // question answers what the test sets, every other call is refused.
      await page.addInitScript(() => {
        const w = window as unknown as { __askAnswer: boolean; __asked: unknown[]; __KAVRI_INTERNALS__: unknown };
        w.__askAnswer = false;
        w.__asked = [];
        w.__KAVRI_INTERNALS__ = {
          invoke: async (cmd: string, args: unknown) => {
            if (cmd !== 'plugin:dialog|ask') throw `${cmd} is not available in this test`;
            w.__asked.push(args);
            await new Promise((r) => setTimeout(r, 200));
            return w.__askAnswer;
          },
          transformCallback: () => 0,
          unregisterCallback: () => {},
          metadata: { windowLabel: 'main' },
        };
      });
      await page.goto(site.url);
      await rowByTitle(page, 'Board pack').waitFor();
      const asked = () => page.evaluate(() => (window as unknown as { __asked: Array<{ message: string }> }).__asked.map((a) => a.message));

      for (const answer of [false, true]) {
        await page.evaluate((a) => ((window as unknown as { __askAnswer: boolean }).__askAnswer = a), answer);
        const row = rowByTitle(page, 'Board pack');
        await row.hover();
        await row.getByTitle('Delete Thread').click();
        await expect.poll(asked).toHaveLength(answer ? 2 : 1);
        await sleep(500);
        expect(writes).toEqual(answer ? ['DELETE /api/conversations/c_yday'] : []);
      }
      await rowByTitle(page, 'Board pack').waitFor({ state: 'detached' });
      expect(await asked()).toEqual(['Delete this conversation thread?', 'Delete this conversation thread?']);
      expect(browserDialogs).toEqual([]);
    } finally {
      await host.close();
    }
  });
});

describe('the sidebar against the real daemon', () => {
  let daemon: DaemonHandle;
  let page: Page;
  let writes: string[];
  const pageErrors: string[] = [];

  const daemonTitles = async () =>
    ((await (await fetch(`${DAEMON_URL}/api/conversations`)).json()) as SampleConversation[]).map((c) => c.title).sort();
  const create = (title: string) =>
    fetch(`${DAEMON_URL}/api/conversations`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ title }) });

  beforeAll(async () => {
    // Other suites share the daemon's fixed port; wait for it to be free.
    await waitForPortFree(DAEMON_PORT, 90_000);
    daemon = await startDaemon();
    for (const title of ['Vendor invoice audit', 'Contract renewal', 'Board pack']) {
      expect((await create(title)).ok).toBe(true);
      await sleep(20);
    }
    page = await browser.newPage();
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    writes = recordWrites(page);
    await skipFirstLaunch(page);
    await page.goto(site.url);
    await rowByTitle(page, 'Board pack').waitFor();
  });

  afterAll(async () => {
    await page?.close();
    await daemon?.stop();
    expect(pageErrors).toEqual([]);
  });

  it('lists the daemon\'s engagements under Today, newest first', async () => {
    await expect.poll(() => groupsShown(page)).toEqual([
      ['Today', [['Board pack', '0 messages'], ['Contract renewal', 'Contract Risk'], ['Vendor invoice audit', 'Reconciliation']]],
    ]);
    await page.locator('.search-input-field').fill('renewal');
    await expect.poll(() => page.locator('.thread-item-title').allTextContents()).toEqual(['Contract renewal']);
    await page.locator('.search-clear-btn').click();
  });

  it('renames with one request, and the daemon keeps the new title', async () => {
    writes.length = 0;
    const input = await startRename(page, 'Board pack');
    await input.fill('Board pack FY26');
    await input.press('Enter');
    await rowByTitle(page, 'Board pack FY26').waitFor();
    await page.locator('.search-input-field').click();
    await sleep(300);
    expect(writes).toHaveLength(1);
    expect(writes[0]).toMatch(/^PATCH \/api\/conversations\/\S+ \{"title":"Board pack FY26"\}$/);
    expect(await daemonTitles()).toEqual(['Board pack FY26', 'Contract renewal', 'Vendor invoice audit']);
  });

  it('deletes on the daemon only after OK', async () => {
    writes.length = 0;
    await pressDelete(page, 'Contract renewal', 'dismiss');
    await sleep(300);
    expect(writes).toEqual([]);
    expect(await daemonTitles()).toContain('Contract renewal');

    await pressDelete(page, 'Contract renewal', 'accept');
    await rowByTitle(page, 'Contract renewal').waitFor({ state: 'detached' });
    expect(writes).toHaveLength(1);
    expect(writes[0]).toMatch(/^DELETE \/api\/conversations\/\S+$/);
    expect(await daemonTitles()).toEqual(['Board pack FY26', 'Vendor invoice audit']);
    // The next refresh from the daemon does not bring it back.
    await sleep(4500);
    expect(await rowByTitle(page, 'Contract renewal').count()).toBe(0);
  });

  it('shows the daemon connection on the posture pill', async () => {
    await expect.poll(() => page.locator('.sys-status-dot').getAttribute('class')).toBe('sys-status-dot live');
    expect(await page.locator('.sys-status-label').textContent()).toBe('LOOPBACK');
  });
});
