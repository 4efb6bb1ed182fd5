// The right panel as a user meets it, in Chromium against the built page:
// each kind of deliverable previews in its own viewer (text, CSV, PDF,
// image, word document, slide deck), the slide studio moves with its keys
// wherever the focus is, a slow reply for a deliverable no longer shown is
// dropped, the open and save buttons end in a file, and a citation opens its
// evidence. First with sample data (the daemon's address answered by the
// test itself, or not at all), then against the real daemon.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page, Route } from 'playwright-core';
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

// A 1 x 1 PNG and a tiny PDF: enough for the browser to load them.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');
const PDF = Buffer.from('%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n');
const PPTX_MIME = 'application/vnd.openxmlformats-officedocument.presentationml.presentation';
const SLOW_TEXT_MS = 1500;

interface SampleArtifact {
  artifact_id: string;
  filename: string;
  artifact_type: string;
  mime_type: string;
  size_bytes?: number;
  content_hash?: string;
  file_path?: string;
  validation?: { is_valid: boolean };
}

const artifact = (artifact_id: string, filename: string, artifact_type: string, mime_type: string, extra: Partial<SampleArtifact> = {}): SampleArtifact => ({
  artifact_id,
  filename,
  artifact_type,
  mime_type,
  size_bytes: 4096,
  content_hash: `${artifact_id.padEnd(16, '0')}ffffffffffffffffffffffffffffffffffffffffffff`,
  ...extra,
});

const SAMPLE_ARTIFACTS: SampleArtifact[] = [
  artifact('a_md', 'Quarterly_Bridge.md', 'REPORT', 'text/markdown', { validation: { is_valid: true } }),
  artifact('a_csv', 'ledger.csv', 'CSV', 'text/csv'),
  artifact('a_pdf', 'Report.PDF', 'PDF', 'application/pdf'),
  artifact('a_png', 'variance_chart.png', 'CHART', 'image/png'),
  artifact('a_docx', 'Engagement_Memo.docx', 'DOCX', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'),
  artifact('a_deck', 'Board_Deck.pptx', 'PPTX', PPTX_MIME),
  artifact('a_deck_fail', 'Fallback_Deck.pptx', 'PPTX', PPTX_MIME),
  artifact('a_slow', 'Slow_Workpaper.md', 'REPORT', 'text/markdown'),
  artifact('a_zip', 'Zipped_Report.md', 'REPORT', 'text/markdown'),
];

const CONTENT: Record<string, { type: string; body: Buffer | string }> = {
  a_md: { type: 'text/markdown', body: '# Quarterly Bridge\n\nEBITDA **rose** by 4%.\n' },
  a_csv: { type: 'text/csv', body: 'invoice,amount\nINV-1,100.00\n' },
  a_pdf: { type: 'application/pdf', body: PDF },
  a_png: { type: 'image/png', body: PNG },
  a_slow: { type: 'text/markdown', body: 'Text of the slow workpaper' },
  a_zip: { type: 'application/octet-stream', body: Buffer.from('PK\u0003\u0004zipped bytes') },
  a_deck: { type: PPTX_MIME, body: Buffer.from('PK\u0003\u0004deck bytes') },
};

const DAEMON_DECK = {
  slides: [
    { slide_number: 1, title: 'Board Deck Opening', subtitle: 'FY26', bullets: ['First point', 'Second point'], notes: 'Say hello' },
    {
      slide_number: 2,
      title: 'Variance',
      financial_summary: { expected: 1250.5, stated: 1300, variance: 49.5, currency: 'EUR' },
      tables: [[['Metric', 'Amount'], ['Stated', '1,300.00']], [['Never', 'drawn']]],
    },
    { slide_number: 3, title: 'Close' },
  ],
};

const CITATION = {
  citation_id: 'cit_77',
  label: 'Wrong stated total of ledger.csv',
  source_document: 'ledger.csv',
  page_number: 2,
  excerpt: 'Total, 1300.00',
  file_path: '/srv/engagements/ledger.csv',
};

const CONVERSATIONS = [
  {
    conversation_id: 'c_evidence',
    title: 'Ledger check',
    updated_at: Date.now() / 1000 - 60,
    messages: [
      { message_id: 'u1', role: 'user', content: 'Check the ledger total' },
      {
        message_id: 'g1',
        role: 'agent',
        content: 'The stated total does not agree with the recomputed figure.',
        metadata: { response_spec: { citations: [CITATION] } },
      },
    ],
  },
];

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, PATCH, DELETE, OPTIONS',
  'access-control-allow-headers': 'Content-Type',
  'access-control-expose-headers': 'Content-Disposition',
};

/** Answers the daemon's address from the test, and records what was asked of it. */
async function serveSampleDaemon(context: BrowserContext, asked: string[]) {
  await context.route(/^http:\/\/127\.0\.0\.1:8765\//, async (route: Route) => {
    const request = route.request();
    const url = new URL(request.url());
    const method = request.method();
    if (method !== 'OPTIONS') asked.push(`${method} ${url.pathname}${url.search}`);
    const json = (body: unknown, status = 200) =>
      route.fulfill({ status, headers: { ...CORS, 'content-type': 'application/json' }, body: JSON.stringify(body) });
    if (method === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    if (url.pathname === '/api/health') return json({ status: 'HEALTHY' });
    if (url.pathname === '/api/models') return json([]);
    if (url.pathname === '/api/conversations') return json(CONVERSATIONS);
    if (url.pathname === '/api/artifacts') return json(SAMPLE_ARTIFACTS);
    if (url.pathname === '/api/events') return route.fulfill({ status: 200, headers: { ...CORS, 'content-type': 'text/event-stream' }, body: ': idle\n\n' });
    const m = /^\/api\/artifacts\/([^/]+)\/(content|slides|open)$/.exec(url.pathname);
    if (m) {
      const [, id, what] = m;
      if (what === 'open') return json({ success: false, message: 'No desktop opener here' }, 500);
      if (what === 'slides') {
        if (id === 'a_deck') return json(DAEMON_DECK);
        return json({ message: 'The slide deck could not be read' }, 500);
      }
      const content = CONTENT[id];
      if (!content) return json({ message: 'Artifact not found' }, 404);
      if (id === 'a_slow') await sleep(SLOW_TEXT_MS);
      const name = SAMPLE_ARTIFACTS.find((a) => a.artifact_id === id)!.filename;
      return route.fulfill({
        status: 200,
        headers: { ...CORS, 'content-type': content.type, 'content-disposition': `attachment; filename="${name}"` },
        body: content.body,
      });
    }
    return json({ message: 'Not found' }, 404);
  });
}

const inspector = (page: Page) => page.locator('.artifact-inspector-container');
const inspectorBody = (page: Page) => page.locator('.artifact-inspector-body');
const counter = (page: Page) => page.locator('.slide-counter-badge').textContent();
const cardTitle = (page: Page) => page.locator('.slide-card-title').textContent();

async function showDeliverables(page: Page) {
  const tab = page.locator('.nav-tab-btn', { hasText: 'Deliverables' });
  if (!((await tab.getAttribute('class')) ?? '').includes('active')) await tab.click();
}

async function select(page: Page, filename: string) {
  await showDeliverables(page);
  await page.locator('.artifact-item-row', { has: page.locator('.artifact-item-name', { hasText: filename }) }).click();
  await expect.poll(() => inspector(page).locator('.inspector-title').textContent()).toBe(filename);
}

async function pressTimes(page: Page, key: string, times: number) {
  for (let i = 0; i < times; i += 1) await page.keyboard.press(key);
}

let site: StaticServer;

beforeAll(async () => {
  // KAVRI_E2E_DIST lets a developer run against a build of their own.
  site = await serveDist(process.env.KAVRI_E2E_DIST || undefined);
});

afterAll(async () => {
  await site?.close();
});

describe('the inspector with sample data', () => {
  let browser: Browser;
  let page: Page;
  const asked: string[] = [];
  const pageErrors: string[] = [];
  const consoleLines: string[] = [];

  beforeAll(async () => {
    browser = await launchChromium();
    await serveSampleDaemon(browser.context, asked);
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.url.replace(/\/$/, '') });
    page = browser.context.pages()[0] ?? (await browser.newPage());
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('console', (m) => consoleLines.push(m.text()));
    await skipFirstLaunch(page);
    await page.goto(site.url);
    await showDeliverables(page);
    await page.locator('.artifact-item-row').first().waitFor();
  });

  afterAll(async () => {
    await browser?.close();
    expect(pageErrors).toEqual([]);
  });

  it('lists every deliverable with its icon kind and size', async () => {
    expect(await page.locator('.artifact-item-name').allTextContents()).toEqual(SAMPLE_ARTIFACTS.map((a) => a.filename));
    expect(await page.locator('.artifact-item-meta').first().textContent()).toBe('MD · 4 KB');
  });

  it.each<[string, string, string[], (p: Page) => Promise<void>]>([
    [
      'a markdown report renders as formatted text, and raw on request',
      'Quarterly_Bridge.md',
      ['Formatted', 'Raw'],
      async (p) => {
        await expect.poll(() => inspectorBody(p).locator('.markdown-content-renderer h1').textContent()).toBe('Quarterly Bridge');
        expect(await inspectorBody(p).locator('.doc-banner-status').textContent()).toBe('Verified Executive Deliverable');
        await p.locator('.toggle-tab', { hasText: 'Raw' }).click();
        await expect.poll(() => inspectorBody(p).locator('.inspector-raw-pre').textContent()).toBe('# Quarterly Bridge\n\nEBITDA **rose** by 4%.\n');
        await p.locator('.toggle-tab', { hasText: 'Formatted' }).click();
      },
    ],
    [
      'a CSV shows its text, and names Excel while its card offers the default app',
      'ledger.csv',
      ['Formatted', 'Raw'],
      async (p) => {
        await expect.poll(() => inspectorBody(p).textContent()).toContain('INV-1,100.00');
        expect(await inspector(p).locator('.inspector-action-btn.primary').textContent()).toBe('Open in Microsoft Excel');
        await p.locator('.toggle-tab', { hasText: 'Raw' }).click();
        await expect.poll(() => inspectorBody(p).locator('.inspector-raw-pre').textContent()).toBe('invoice,amount\nINV-1,100.00\n');
        await p.locator('.toggle-tab', { hasText: 'Formatted' }).click();
      },
    ],
    [
      'a PDF loads into a frame from the daemon',
      'Report.PDF',
      [],
      async (p) => {
        const frame = inspectorBody(p).locator('iframe.inspector-pdf-iframe');
        expect(await frame.getAttribute('src')).toBe(`${DAEMON_URL}/api/artifacts/a_pdf/content?inline=1`);
        expect(await frame.getAttribute('title')).toBe('Report.PDF');
        await expect.poll(() => asked).toContain('GET /api/artifacts/a_pdf/content?inline=1');
        expect(await inspectorBody(p).locator('.doc-banner-hash code').textContent()).toBe(SAMPLE_ARTIFACTS[2].content_hash);
      },
    ],
    [
      'an image shows the daemon\'s picture whichever view is chosen',
      'variance_chart.png',
      ['Formatted', 'Raw'],
      async (p) => {
        const img = inspectorBody(p).locator('img.inspector-preview-image');
        await expect.poll(() => img.evaluate((e: HTMLImageElement) => e.complete && e.naturalWidth)).toBe(1);
        expect(await img.getAttribute('alt')).toBe('variance_chart.png');
        await p.locator('.toggle-tab', { hasText: 'Raw' }).click();
        await expect.poll(() => img.count()).toBe(1);
      },
    ],
    [
      'a word document shows its card without fetching anything',
      'Engagement_Memo.docx',
      [],
      async (p) => {
        // A deliverable the daemon did not validate is not called verified.
        expect(await inspectorBody(p).locator('.doc-banner-status').textContent()).toBe('Microsoft Word (.docx) deliverable — not verified');
        expect(await inspectorBody(p).getByRole('button', { name: 'Open in Microsoft Word' }).count()).toBe(1);
        expect(await inspectorBody(p).getByRole('button', { name: 'Download .docx' }).count()).toBe(1);
        expect(asked.filter((a) => a.includes('a_docx'))).toEqual([]);
      },
    ],
    [
      'a deck shows the daemon\'s slides in the studio',
      'Board_Deck.pptx',
      ['Slides', 'Outline'],
      async (p) => {
        await expect.poll(() => counter(p)).toBe('Slide 1 of 3');
        expect(await cardTitle(p)).toBe('Board Deck Opening');
        expect(await p.locator('.slide-index-pill').textContent()).toBe('01 / 03');
        expect(await p.locator('.thumb-num').allTextContents()).toEqual(['01', '02', '03']);
        expect(await p.locator('.slide-footer-meta').textContent()).toBe('Deterministic Engine: python-pptx · SHA-256: a_deck0000000000...');
        await p.locator('.thumbnail-chip', { hasText: 'Variance' }).click();
        await expect.poll(() => p.locator('.kpi-stat-value').allTextContents()).toEqual(['€1,250.50', '€1,300.00', '+€49.50']);
        // Only the first table is drawn, its first row as the header.
        await expect.poll(() => p.locator('.slide-exec-table').count()).toBe(1);
        await expect.poll(() => p.locator('.slide-exec-table th').allTextContents()).toEqual(['Metric', 'Amount']);
        expect(await p.locator('.slide-speaker-notes-box').count()).toBe(0);
      },
    ],
  ])('%s', async (_name, filename, toggle, check) => {
    await select(page, filename);
    await expect.poll(() => inspector(page).locator('.toggle-tab').allTextContents()).toEqual(toggle);
    await check(page);
  });

  it('shows the built-in eight slides when the daemon cannot give a deck, never the earlier deck', async () => {
    await select(page, 'ledger.csv');
    await select(page, 'Board_Deck.pptx');
    await expect.poll(() => cardTitle(page)).toBe('Board Deck Opening');
    await select(page, 'Fallback_Deck.pptx');
    await expect.poll(() => consoleLines.some((l) => l.startsWith('Failed to load dynamic slides from daemon, using fallback:'))).toBe(true);
    expect(await counter(page)).toBe('Slide 1 of 8');
    expect(await cardTitle(page)).toBe('Structured Presentation Plan');
    expect(await page.locator('.thumb-title').count()).toBe(8);
  });

  it('moves through the slides with the keys, also while typing in a text field, clamped at both ends', async () => {
    await select(page, 'Fallback_Deck.pptx');
    await page.locator('.artifact-inspector-body').click({ position: { x: 5, y: 5 } });
    await pressTimes(page, 'ArrowLeft', 1);
    await pressTimes(page, 'PageUp', 1);
    await expect.poll(() => counter(page)).toBe('Slide 1 of 8');
    await expect.poll(() => page.locator('.slide-nav-btn', { hasText: 'Prev' }).isDisabled()).toBe(true);
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => counter(page)).toBe('Slide 2 of 8');
    await expect.poll(() => page.locator('.slide-index-pill').textContent()).toBe('02 / 08');
    await expect.poll(() => page.locator('.kpi-stat-value').allTextContents()).toEqual(['$18,943.75', '$19,250.00', '+$306.25']);

    // In the composer: the slide moves and the caret still moves in the text.
    const box = page.locator('.composer-main-textarea');
    await box.fill('abc');
    await box.press('Home');
    await box.press('ArrowRight');
    await expect.poll(() => counter(page)).toBe('Slide 3 of 8');
    await expect.poll(() => box.evaluate((e: HTMLTextAreaElement) => e.selectionStart)).toBe(1);
    await box.press('PageDown');
    await expect.poll(() => counter(page)).toBe('Slide 4 of 8');
    await box.fill('');

    await page.locator('.search-input-field').focus();
    await pressTimes(page, 'PageDown', 10);
    await expect.poll(() => counter(page)).toBe('Slide 8 of 8');
    await expect.poll(() => page.locator('.slide-nav-btn', { hasText: 'Next' }).isDisabled()).toBe(true);
    await page.keyboard.press('PageUp');
    await expect.poll(() => counter(page)).toBe('Slide 7 of 8');

    // The Outline view stops the keys.
    await page.locator('.toggle-tab', { hasText: 'Outline' }).click();
    await expect.poll(() => inspectorBody(page).locator('.doc-summary-placeholder').count()).toBe(1);
    await page.keyboard.press('ArrowLeft');
    await page.locator('.toggle-tab', { hasText: 'Slides' }).click();
    await expect.poll(() => counter(page)).toBe('Slide 7 of 8');
  });

  it('drops a slow text for a deliverable no longer shown', async () => {
    await select(page, 'Slow_Workpaper.md');
    await expect.poll(() => inspectorBody(page).locator('.inspector-loading-state').textContent()).toBe('Loading deliverable...');
    await select(page, 'ledger.csv');
    await expect.poll(() => inspectorBody(page).textContent()).toContain('INV-1,100.00');
    await sleep(SLOW_TEXT_MS + 500);
    expect(await inspectorBody(page).textContent()).not.toContain('Text of the slow workpaper');
    expect(await inspectorBody(page).textContent()).toContain('INV-1,100.00');
    // Chosen again, it loads afresh and shows the spinner until its text comes.
    await select(page, 'Slow_Workpaper.md');
    await expect.poll(() => inspectorBody(page).locator('.inspector-loading-state').count()).toBe(1);
    await expect.poll(() => inspectorBody(page).textContent(), { timeout: 5000 }).toContain('Text of the slow workpaper');
  });

  it('shows the placeholder card for a text reply that is really a zipped file, in both views', async () => {
    await select(page, 'Zipped_Report.md');
    await inspectorBody(page).locator('.doc-summary-placeholder').waitFor();
    await page.locator('.toggle-tab', { hasText: 'Raw' }).click();
    await expect.poll(() => inspectorBody(page).locator('.doc-summary-placeholder').count()).toBe(1);
    await expect.poll(() => inspectorBody(page).locator('.inspector-raw-pre').count()).toBe(0);
    await page.locator('.toggle-tab', { hasText: 'Formatted' }).click();
  });

  it.each<[string, string, (p: Page) => Promise<void>]>([
    ['Download saves the file', 'ledger.csv', (p) => inspector(p).getByTitle('Download file to disk').click()],
    ['Open, opened nowhere, saves instead', 'Report.PDF', (p) => inspector(p).locator('.inspector-action-btn.primary').click()],
    ['Download .pptx in the studio saves the deck', 'Board_Deck.pptx', (p) => p.getByTitle('Save .pptx presentation file to disk').click()],
  ])('%s', async (_name, filename, press) => {
    await select(page, filename);
    const id = SAMPLE_ARTIFACTS.find((a) => a.filename === filename)!.artifact_id;
    asked.length = 0;
    // Only the page's own save (a blob it fetched): headless Chromium may
    // still be turning the PDF preview's load into a download of its own.
    const saved = page.waitForEvent('download', { predicate: (d) => d.url().startsWith('blob:') });
    const [download] = await Promise.all([saved, press(page)]);
    expect(download.suggestedFilename()).toBe(filename);
    expect(asked.filter((a) => a.startsWith('GET /api/artifacts/') || a.startsWith('POST'))).toContain(`GET /api/artifacts/${id}/content`);
  });

  it('shows a citation as grounded evidence and copies its formal citation', async () => {
    await page.locator('.nav-tab-btn', { hasText: 'Engagements' }).click();
    await page.locator('.thread-item-row', { hasText: 'Ledger check' }).click();
    const answer = page.locator('.message-row.agent-row').last();
    await answer.getByText('1 evidence citation', { exact: true }).click();
    await answer.locator('.evidence-item-card').first().click();
    await expect.poll(() => inspector(page).locator('.inspector-filename').textContent()).toBe(CITATION.label);
    expect(await inspector(page).locator('.badge-verified').textContent()).toBe('GROUNDED EVIDENCE');
    expect(await inspector(page).locator('.inspector-meta-row').textContent()).toBe('ledger.csv· Page 2');
    expect(await inspector(page).locator('.proof-banner-id').textContent()).toBe('cit_77');
    expect(await inspector(page).locator('.evidence-quote-text').textContent()).toBe('\u201CTotal, 1300.00\u201D');
    expect(await inspector(page).locator('.audit-path-code').textContent()).toBe(CITATION.file_path);

    await inspector(page).getByTitle('Copy formal evidence citation').click();
    await expect.poll(() => inspector(page).getByTitle('Copy formal evidence citation').textContent()).toBe('Copied');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('[Wrong stated total of ledger.csv - ledger.csv, Page 2]: "Total, 1300.00"');
    await expect.poll(() => inspector(page).getByTitle('Copy formal evidence citation').textContent(), { timeout: 4000 }).toBe('Copy Citation');

    // Outside the host the source cannot be opened: a console line, nothing on screen.
    const before = await inspector(page).innerHTML();
    await inspector(page).getByRole('button', { name: 'Open Source' }).click();
    await expect.poll(() => consoleLines.some((l) => l.startsWith('Failed to open evidence doc in native app:'))).toBe(true);
    expect(await inspector(page).innerHTML()).toBe(before);

    // Theater mode: the inspector takes the row, the sidebar goes.
    await inspector(page).getByTitle('Maximize Theater Mode').click();
    await expect.poll(() => inspector(page).getAttribute('class')).toBe('artifact-inspector-container theater-mode');
    expect(await page.locator('.left-nav-sidebar').count()).toBe(0);
    await inspector(page).getByTitle('Restore Split View').click();
    await page.locator('.left-nav-sidebar').waitFor();

    await inspector(page).getByTitle('Close evidence inspector').click();
    await expect.poll(() => inspector(page).count()).toBe(0);
  });
});

describe('the inspector without any daemon', () => {
  it('shows the offline sample deliverable with its fallback workpaper text', async () => {
    const browser = await launchChromium();
    try {
      await browser.context.route(/^http:\/\/(127\.0\.0\.1|localhost):8765\//, (route) => route.abort('connectionrefused'));
      const page = browser.context.pages()[0] ?? (await browser.newPage());
      await skipFirstLaunch(page);
      await page.goto(site.url);
      await showDeliverables(page);
      const row = page.locator('.artifact-item-row').first();
      await row.waitFor({ timeout: 15_000 });
      const name = (await row.locator('.artifact-item-name').textContent()) ?? '';
      await row.click();
      await expect.poll(() => inspector(page).locator('.inspector-title').textContent()).toBe(name);
      await expect.poll(() => inspectorBody(page).locator('.markdown-content-renderer').count(), { timeout: 15_000 }).toBe(1);
      expect(((await inspectorBody(page).textContent()) ?? '').length).toBeGreaterThan(200);
    } finally {
      await browser.close();
    }
  });
});

describe('the inspector inside the host', () => {
  it.each<[string, string]>([
    ['PDF', 'Report.PDF'],
    ['image', 'variance_chart.png'],
  ])('offers open and save for a daemon-served %s, which the page policy would refuse', async (_name, filename) => {
    const browser = await launchChromium();
    try {
      const asked: string[] = [];
      await serveSampleDaemon(browser.context, asked);
      const page = browser.context.pages()[0] ?? (await browser.newPage());
      await skipFirstLaunch(page);
      // The framework's page object, as the host injects it: every call is refused here.
      await page.addInitScript(() => {
        (window as unknown as { __KAVRI_INTERNALS__: unknown }).__KAVRI_INTERNALS__ = {
          invoke: async (cmd: string) => Promise.reject(`${cmd} is not available in this test`),
          transformCallback: () => 0,
          unregisterCallback: () => {},
          metadata: { windowLabel: 'main' },
        };
      });
      await page.goto(site.url);
      await select(page, filename);
      const body = inspectorBody(page);
      await body.locator('.doc-summary-placeholder').waitFor();
      expect(await body.locator('img, iframe').count()).toBe(0);
      expect(await body.getByRole('button', { name: 'Open in Default App' }).count()).toBe(1);
      expect(await body.getByRole('button', { name: 'Download File' }).count()).toBe(1);
      expect(asked.filter((a) => a.includes('/content'))).toEqual([]);
    } finally {
      await browser.close();
    }
  });
});

interface Generated {
  artifact_id: string;
  filename: string;
}

describe('the inspector against the real daemon', () => {
  let daemon: DaemonHandle;
  let browser: Browser;
  let page: Page;
  const made: Record<string, Generated> = {};
  const pageErrors: string[] = [];
  const responses: Array<{ url: string; status: number; type: string }> = [];

  const post = async (path: string, body: unknown) => {
    const reply = await fetch(`${DAEMON_URL}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    expect(reply.ok).toBe(true);
    return reply;
  };

  beforeAll(async () => {
    // Other suites share the daemon's fixed port; wait for it to be free.
    await waitForPortFree(DAEMON_PORT, 90_000);
    daemon = await startDaemon();
    const payload = {
      markdown: '# Cash Review\n\nReceipts **agree** with the ledger.',
      tables: [{ title: 'Totals', columns: ['Item', 'Amount'], rows: [['Receipts', '1,250.50']] }],
    };
    for (const format of ['markdown', 'csv', 'pdf', 'docx', 'pptx']) {
      const reply = await post('/api/artifacts/generate', { prompt: 'Cash review', output_format: format, data_payload: payload });
      made[format] = (await reply.json()) as Generated;
    }
    // One answered turn with a citation into an attached register.
    const conversation = (await (await post('/api/conversations', { title: 'Register check' })).json()) as { conversation_id: string };
    const register = 'invoice_id,vendor,amount\nINV-1,Acme,1000.00\nINV-2,Beta,250.50\nTotal,,1300.00\n';
    const receipt = (await (
      await post('/api/attachments', {
        filename: 'invoices.csv',
        content_base64: Buffer.from(register).toString('base64'),
        claimed_mime: 'text/csv',
        conversation_id: conversation.conversation_id,
      })
    ).json()) as { attachment_id: string };
    const stream = await post('/api/chat/stream', {
      conversation_id: conversation.conversation_id,
      content: 'Check the totals of the attached register.',
      attachment_ids: [receipt.attachment_id],
      model_preference: 'auto',
    });
    expect(await stream.text()).toContain('event: done');
    // And one whose register adds up: the daemon verifies it.
    const balanced = (await (await post('/api/conversations', { title: 'Balanced register' })).json()) as { conversation_id: string };
    const tied = 'invoice_id,vendor,amount\nINV-1,Acme,1000.00\nINV-2,Beta,250.50\nTotal,,1250.50\n';
    const tiedReceipt = (await (
      await post('/api/attachments', {
        filename: 'invoices_tied.csv',
        content_base64: Buffer.from(tied).toString('base64'),
        claimed_mime: 'text/csv',
        conversation_id: balanced.conversation_id,
      })
    ).json()) as { attachment_id: string };
    const tiedStream = await post('/api/chat/stream', {
      conversation_id: balanced.conversation_id,
      content: 'Check the totals of the attached register.',
      attachment_ids: [tiedReceipt.attachment_id],
      model_preference: 'auto',
    });
    expect(await tiedStream.text()).toContain('event: done');

    browser = await launchChromium();
    page = browser.context.pages()[0] ?? (await browser.newPage());
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    page.on('response', (r) => {
      if (r.url().startsWith(DAEMON_URL)) responses.push({ url: r.url(), status: r.status(), type: r.headers()['content-type'] ?? '' });
    });
    await skipFirstLaunch(page);
    await page.goto(site.url);
    await showDeliverables(page);
    await page.locator('.artifact-item-name', { hasText: made.pptx.filename }).waitFor({ timeout: 15_000 });
  });

  afterAll(async () => {
    await browser?.close();
    await daemon?.stop();
    expect(pageErrors).toEqual([]);
  });

  it('previews the daemon\'s markdown report as formatted text', async () => {
    await select(page, made.markdown.filename);
    await expect.poll(() => inspectorBody(page).locator('.markdown-content-renderer').textContent()).toContain('Receipts agree with the ledger.');
  });

  it('previews the daemon\'s CSV as its text', async () => {
    await select(page, made.csv.filename);
    await page.locator('.toggle-tab', { hasText: 'Raw' }).click();
    await expect.poll(() => inspectorBody(page).locator('.inspector-raw-pre').textContent()).toContain('Receipts');
    await page.locator('.toggle-tab', { hasText: 'Formatted' }).click();
  });

  it('loads the daemon\'s PDF into the frame', async () => {
    await select(page, made.pdf.filename);
    const src = `${DAEMON_URL}/api/artifacts/${made.pdf.artifact_id}/content?inline=1`;
    expect(await inspectorBody(page).locator('iframe.inspector-pdf-iframe').getAttribute('src')).toBe(src);
    await expect.poll(() => responses.find((r) => r.url === src)).toMatchObject({ status: 200, type: 'application/pdf' });
  });

  it('shows the daemon\'s word document card', async () => {
    await select(page, made.docx.filename);
    // Made on request, outside any checked answer: the daemon validated nothing.
    await expect.poll(() => inspectorBody(page).locator('.doc-banner-status').textContent()).toBe('Microsoft Word (.docx) deliverable — not verified');
  });

  it('plays the daemon\'s deck slide by slide with the keys', async () => {
    const deck = (await (await fetch(`${DAEMON_URL}/api/artifacts/${made.pptx.artifact_id}/slides`)).json()) as { slides: Array<{ title: string }> };
    expect(deck.slides.length).toBeGreaterThan(1);
    await select(page, made.pptx.filename);
    await expect.poll(() => counter(page)).toBe(`Slide 1 of ${deck.slides.length}`);
    expect(await cardTitle(page)).toBe(deck.slides[0].title);
    await page.locator('.composer-main-textarea').focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => counter(page)).toBe(`Slide 2 of ${deck.slides.length}`);
    await pressTimes(page, 'PageDown', deck.slides.length + 2);
    await expect.poll(() => counter(page)).toBe(`Slide ${deck.slides.length} of ${deck.slides.length}`);
    await expect.poll(() => page.locator('.slide-nav-btn', { hasText: 'Next' }).isDisabled()).toBe(true);
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => counter(page)).toBe(`Slide ${deck.slides.length - 1} of ${deck.slides.length}`);
  });

  it('saves a deliverable by download with the daemon\'s bytes', async () => {
    await select(page, made.csv.filename);
    const expected = Buffer.from(await (await fetch(`${DAEMON_URL}/api/artifacts/${made.csv.artifact_id}/content`)).arrayBuffer());
    const [download] = await Promise.all([page.waitForEvent('download'), inspector(page).getByTitle('Download file to disk').click()]);
    expect(download.suggestedFilename()).toBe(made.csv.filename);
    const { readFileSync } = await import('node:fs');
    expect(readFileSync((await download.path())!).equals(expected)).toBe(true);
  });

  // The register's stated total is wrong: the daemon marks the answer and
  // its deliverables not verified, and no place on the page says otherwise.
  it('labels a real unverified answer and its deliverables without the word verified', async () => {
    await page.locator('.nav-tab-btn', { hasText: 'Engagements' }).click();
    await page.locator('.thread-item-row', { hasText: 'Register check' }).click();
    const answer = page.locator('.message-row.agent-row').last();
    await expect.poll(() => answer.locator('.evidence-toggle-left').textContent()).toBe('1 evidence citation');
    await expect.poll(() => answer.locator('.verification-label').count()).toBeGreaterThan(0);
    expect(new Set(await answer.locator('.verification-label').allTextContents())).toEqual(new Set(['Offline deliverable']));
    expect(await answer.locator('.fin-verified-badge, .meta-verified-badge').count()).toBe(0);
    expect(await answer.locator('.fin-status-pill').textContent()).toBe('● 49.50 Discrepancy');
    expect(await answer.locator('.fin-metric-sub').allTextContents()).toEqual(['Stated total', 'Recomputed total', 'Overstated']);
    const cardText = (await answer.locator('.artifact-result-card, .fin-discrepancy-card, .msg-evidence-block').allTextContents()).join(' ');
    expect(cardText).not.toMatch(/verified/i);
  });

  it('labels a real verified answer and its deliverables as verified', async () => {
    await page.locator('.nav-tab-btn', { hasText: 'Engagements' }).click();
    await page.locator('.thread-item-row', { hasText: 'Balanced register' }).click();
    const answer = page.locator('.message-row.agent-row').last();
    await expect.poll(() => answer.locator('.verification-label').count()).toBeGreaterThan(0);
    expect(new Set(await answer.locator('.verification-label').allTextContents())).toEqual(new Set(['100% Offline Airgap Verified']));
    expect(await answer.locator('.evidence-toggle-left').textContent()).toMatch(/^\d+ verified evidence citations? grounded$/);
    expect(await answer.locator('.meta-verified-badge').count()).toBe(1);
    await answer.locator('.artifact-result-card', { hasText: '.md' }).locator('.artifact-action-btn.inspect').click();
    await expect.poll(() => inspectorBody(page).locator('.doc-banner-status').textContent()).toBe('Verified Executive Deliverable');
  });

  it('opens a citation of a real answer as evidence with its source path', async () => {
    await page.locator('.nav-tab-btn', { hasText: 'Engagements' }).click();
    await page.locator('.thread-item-row', { hasText: 'Register check' }).click();
    const answer = page.locator('.message-row.agent-row').last();
    await answer.getByText('1 evidence citation', { exact: true }).click();
    await answer.locator('.evidence-item-card').first().click();
    await expect.poll(() => inspector(page).locator('.inspector-filename').textContent()).toBe('Wrong stated total of invoices.csv');
    expect(await inspector(page).locator('.evidence-quote-text').textContent()).toBe('\u201CTotal, 1300.00\u201D');
    expect(await inspector(page).locator('.audit-path-code').textContent()).toMatch(/invoices|att_/);
    expect(await inspector(page).getByRole('button', { name: 'Open Source' }).count()).toBe(1);
  });
});
