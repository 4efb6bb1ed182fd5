// The dialogs in Chromium against the built page and the real daemon: the
// model hub installing a package that this test serves over loopback (with
// progress, pause, resume, a tampered package and a rollback behind its
// question), the settings dialog persisting across reloads and resetting to
// defaults, and the first-launch setup that shows once.
import { createHash } from 'node:crypto';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page, Route } from 'playwright-core';
import { hardwareCards } from '../src/dialogs/hardwareFigures';
import { DAEMON_CONNECTED_TEXT, DAEMON_UNREACHABLE_TEXT } from '../src/dialogs/runtimeCheck';
import {
  DAEMON_URL,
  openPage,
  openWorkbench,
  rootAttribute,
  serveDist,
  sleep,
  startDaemon,
  storedSettings,
  type DaemonHandle,
  type OpenedPage,
  type StaticServer,
} from './harness';

const CHUNK = 64 * 1024;
/** A new status reaches the dialog with the next 2-second poll. */
const STATUS_WAIT = { timeout: 10_000, interval: 100 };

// ---------------------------------------------------------------------------
// A package source: manifests and component files, with HTTP Range and a gate
// that holds a file's bytes back at a chosen offset until the test opens it.
// ---------------------------------------------------------------------------

interface PackageFile {
  bytes: Buffer;
  /** Bytes past this offset wait until the gate moves. */
  gate: number;
}

interface PackageSource {
  url: string;
  files: Map<string, PackageFile>;
  /** Range headers of every file request, in order. */
  ranges: { file: string; range: string | null }[];
  setManifest(manifest: unknown): void;
  setGate(file: string, offset: number): void;
  close(): Promise<void>;
}

function patternBytes(size: number, seed: number): Buffer {
  const out = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) out[i] = (i * 31 + seed) % 251;
  return out;
}

const sha256 = (bytes: Buffer) => createHash('sha256').update(bytes).digest('hex');

async function startPackageSource(): Promise<PackageSource> {
  let manifest: unknown = null;
  const files = new Map<string, PackageFile>();
  const ranges: PackageSource['ranges'] = [];
  let wake: Array<() => void> = [];
  const gateMoved = () => new Promise<void>((resolve) => wake.push(resolve));

  async function sendFile(req: IncomingMessage, res: ServerResponse, name: string, file: PackageFile) {
    ranges.push({ file: name, range: req.headers.range ?? null });
    const size = file.bytes.length;
    const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
    let offset = m ? Number(m[1]) : 0;
    if (m) {
      res.writeHead(206, {
        'content-type': 'application/octet-stream',
        'content-length': size - offset,
        'content-range': `bytes ${offset}-${size - 1}/${size}`,
      });
    } else {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': size });
    }
    let closed = false;
    res.on('close', () => {
      closed = true;
      wake.forEach((w) => w());
    });
    while (offset < size && !closed) {
      if (offset >= file.gate) {
        await gateMoved();
        continue;
      }
      const end = Math.min(size, offset + CHUNK, file.gate);
      const ok = res.write(file.bytes.subarray(offset, end));
      offset = end;
      if (!ok) {
        await new Promise<void>((resolve) => {
          const done = () => {
            res.off('drain', done).off('close', done);
            resolve();
          };
          res.on('drain', done).on('close', done);
        });
      }
    }
    if (!closed) res.end();
  }

  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://x').pathname;
    if (path === '/manifest.json' && manifest !== null) {
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(manifest));
      return;
    }
    const file = files.get(path.replace(/^\/files\//, ''));
    if (path.startsWith('/files/') && file) {
      void sendFile(req, res, path.slice('/files/'.length), file);
      return;
    }
    res.writeHead(404).end('not found');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}`,
    files,
    ranges,
    setManifest(next) {
      manifest = next;
    },
    setGate(name, offset) {
      files.get(name)!.gate = offset;
      const waiting = wake;
      wake = [];
      waiting.forEach((w) => w());
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** Adds a component file and returns its manifest entry; `tamper` serves other bytes than the hash names. */
function component(source: PackageSource, id: string, name: string, chunks: number, opts: { gate?: number; tamper?: boolean } = {}) {
  const bytes = patternBytes(chunks * CHUNK, source.files.size + 7);
  const file = `${id}-${source.files.size}.bin`;
  source.files.set(file, { bytes: opts.tamper ? patternBytes(bytes.length, 99) : bytes, gate: opts.gate ?? Infinity });
  return { entry: { component_id: id, name, size: bytes.length, sha256: sha256(bytes), url: `files/${file}` }, file };
}

// ---------------------------------------------------------------------------
// Page helpers
// ---------------------------------------------------------------------------

let site: StaticServer;
let source: PackageSource;
let daemon: DaemonHandle;

beforeAll(async () => {
  site = await serveDist();
  source = await startPackageSource();
  // Other suites use the same fixed port; the harness waits for theirs to end.
  daemon = await startDaemon({ portWaitMs: 90_000, env: { KAVRI_DAEMON_MODEL_SOURCE: `${source.url}/manifest.json` } });
});
afterAll(async () => {
  await daemon?.stop();
  await source?.close();
  await site?.close();
});

const text = (page: Page, selector: string) => page.locator(selector).first().textContent();

async function daemonHubStatus(): Promise<Record<string, unknown>> {
  const reply = await fetch(`${DAEMON_URL}/api/model-hub/status`);
  return (await reply.json()) as Record<string, unknown>;
}

// ---------------------------------------------------------------------------
// Model hub
// ---------------------------------------------------------------------------

describe('model hub against the real daemon', () => {
  let opened: OpenedPage;
  let page: Page;
  const hubRequests: { method: string; path: string; at: number }[] = [];

  const versionLine = () => text(page, '.model-hub-version-line');
  const cardTitle = () => page.locator('.model-hub-progress-title').textContent({ timeout: 500 }).catch(() => null);
  const percent = () => text(page, '.model-hub-progress-percent');
  const posts = (suffix: string) => hubRequests.filter((r) => r.method === 'POST' && r.path.endsWith(suffix)).length;

  async function showTab(name: string) {
    await page.locator('.model-hub-tabs .settings-tab-btn', { hasText: name }).click();
  }

  async function install() {
    await showTab('Available Packages');
    await page.getByRole('button', { name: 'Install / Download' }).click();
    await showTab('Installed Models');
  }

  beforeAll(async () => {
    opened = await openWorkbench(site.url);
    page = opened.page;
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname.startsWith('/api/model-hub/')) hubRequests.push({ method: request.method(), path: url.pathname, at: Date.now() });
    });
    await page.keyboard.press('Control+m');
    await page.locator('.model-hub-card').waitFor();
  });
  afterAll(async () => {
    await opened?.close();
  });

  it('opens on a daemon with nothing installed: no card, the default version', async () => {
    expect(await text(page, '.model-hub-card h2')).toBe('Desktop Model Hub');
    await expect.poll(() => hubRequests.some((r) => r.path === '/api/model-hub/status'), STATUS_WAIT).toBe(true);
    expect(await page.locator('.model-hub-progress-card').count()).toBe(0);
    expect(await versionLine()).toBe('Version: 1.0.0 · Format: GGUF Q4_K_M · Size: 3.35 GB (Autonomous)');
  });

  it('installs a first version', async () => {
    const base = component(source, 'base', 'General Foundation Model', 4);
    source.setManifest({ package_id: 'kavri-neural-pack', version: '2.0.0', components: [base.entry] });
    await install();
    await expect.poll(versionLine, { timeout: 20_000 }).toContain('Version: 2.0.0');
    expect(posts('/download')).toBe(1);
  });

  it('shows progress, freezes on pause and continues on resume', async () => {
    const base = component(source, 'base', 'General Foundation Model', 8);
    const weights = component(source, 'weights', 'Kavri Financial Specialist Weights', 40, { gate: 17 * CHUNK });
    source.setManifest({ package_id: 'kavri-neural-pack', version: '2.1.0', components: [base.entry, weights.entry] });
    await install();

    // 8 + 17 of 48 chunks: 1.5625 of 3 MiB, 52.1 % overall; the weights at 42.5 %.
    await expect.poll(percent, { timeout: 20_000 }).toBe('52.1%');
    expect(await cardTitle()).toBe('Downloading Kavri Neural Pack');
    expect(await text(page, '.model-hub-progress-bytes')).toBe('1.6 MB / 3.0 MB');
    expect(await text(page, '.model-hub-progress-component')).toBe('Component: Kavri Financial Specialist Weights');
    expect(await page.locator('.model-hub-component-line').allTextContents()).toEqual([
      'General Foundation Model100%',
      'Kavri Financial Specialist Weights43%',
    ]);
    await showTab('Available Packages');
    const installButton = page.locator('.model-hub-available .primary-btn');
    expect(await installButton.textContent()).toBe('Downloading...');
    expect(await installButton.isDisabled()).toBe(true);
    await showTab('Installed Models');

    await page.locator('.model-hub-progress-card').getByRole('button', { name: 'Pause' }).click();
    await expect.poll(cardTitle, STATUS_WAIT).toBe('Download Paused');
    expect(await page.locator('.model-hub-progress-card').getByRole('button').allTextContents()).toEqual(['Resume']);
    // Every byte is on offer now, yet nothing more arrives while paused.
    source.setGate(weights.file, Infinity);
    const polls = hubRequests.length;
    await sleep(4500);
    expect(hubRequests.length).toBeGreaterThan(polls); // the poll went on
    expect(await percent()).toBe('52.1%');
    expect(await daemonHubStatus()).toMatchObject({ state: 'PAUSED', overall_percentage: 52.1 });

    await page.locator('.model-hub-progress-card').getByRole('button', { name: 'Resume' }).click();
    await expect.poll(versionLine, { timeout: 20_000 }).toContain('Version: 2.1.0');
    expect(await page.locator('.model-hub-progress-card').count()).toBe(0);
    // The resumed request asked only for the bytes that were missing.
    expect(source.ranges.filter((r) => r.file === weights.file).map((r) => r.range)).toEqual([null, `bytes=${17 * CHUNK}-`]);
    expect([posts('/pause'), posts('/resume')]).toEqual([1, 1]);
  });

  it('shows "Verification Failed" for a tampered package and keeps the installed version', async () => {
    const bad = component(source, 'weights', 'Kavri Financial Specialist Weights', 2, { tamper: true });
    source.setManifest({ package_id: 'kavri-neural-pack', version: '2.2.0', components: [bad.entry] });
    await install();
    await expect.poll(cardTitle, { timeout: 20_000 }).toBe('Verification Failed');
    const box = await text(page, '.model-hub-failure-box');
    expect(box).toMatch(/^VERIFICATION FAILED: Verification failed; the package was not activated\. Kavri Financial Specialist Weights: SHA-256 /);
    const bar = await page.locator('.model-hub-progress-bar').evaluate((el) => getComputedStyle(el).backgroundColor);
    expect(bar).toBe('rgb(239, 68, 68)');
    expect(await versionLine()).toContain('Version: 2.1.0');
  });

  it('rolls back only after the question is answered OK', async () => {
    const asked: string[] = [];
    page.once('dialog', (dialog) => {
      asked.push(dialog.message());
      void dialog.dismiss();
    });
    await page.getByRole('button', { name: 'Rollback to Previous' }).click();
    await expect.poll(() => asked.length).toBe(1);
    await sleep(500);
    expect(posts('/rollback')).toBe(0);
    expect(await daemonHubStatus()).toMatchObject({ active_version: '2.1.0' });

    page.once('dialog', (dialog) => {
      asked.push(dialog.message());
      void dialog.accept();
    });
    await page.getByRole('button', { name: 'Rollback to Previous' }).click();
    await expect.poll(versionLine, STATUS_WAIT).toContain('Version: 2.0.0');
    expect(asked).toEqual([
      'Are you sure you want to rollback to the previous model version?',
      'Are you sure you want to rollback to the previous model version?',
    ]);
    expect(posts('/rollback')).toBe(1);
    expect(await page.locator('.model-hub-progress-card').count()).toBe(0);
    await showTab('Updates & Releases');
    await expect.poll(() => text(page, '.model-hub-updates strong')).toBe('You are on the latest stable channel (v2.0.0)');
  });

  it('polls every 2 seconds while open and not at all once closed', async () => {
    const statusReads = () => hubRequests.filter((r) => r.path === '/api/model-hub/status');
    const before = statusReads().length;
    await sleep(4500);
    const open = statusReads().slice(before);
    expect(open.length).toBeGreaterThanOrEqual(2);
    expect(open.length).toBeLessThanOrEqual(3);

    await page.locator('.model-hub-card .settings-modal-footer .secondary-btn').click();
    await expect.poll(() => page.locator('.model-hub-card').count()).toBe(0);
    const closedAt = statusReads().length;
    await sleep(4500);
    expect(statusReads().length).toBe(closedAt);

    // Reopening shows the tab it was closed on and reads the status at once.
    await page.locator('.wb-header-store-btn').click();
    await expect.poll(() => statusReads().length, STATUS_WAIT).toBe(closedAt + 1);
    expect(await text(page, '.model-hub-tabs .settings-tab-btn.active')).toBe('Updates & Releases');
  });
});

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

describe('settings dialog against the real daemon', () => {
  const pill = (page: Page, group: string, label: string) =>
    page.getByRole('group', { name: group }).locator('.pill-option-btn', { hasText: label });
  const tab = (page: Page, name: string) => page.getByRole('tab', { name }).click();
  const openSettings = async (page: Page) => {
    await page.keyboard.press('Control+,');
    await page.locator('.settings-modal-card').waitFor();
  };

  it('keeps every choice across a reload, shows the hardware, and resets only on OK', async () => {
    const models = (await (await fetch(`${DAEMON_URL}/api/models`)).json()) as { model_id: string }[];
    expect(Array.isArray(models) && models.length > 0, 'the daemon lists its models').toBe(true);
    const modelId = models[models.length - 1].model_id;
    const { page, pageErrors, close } = await openWorkbench(site.url);
    try {
      await openSettings(page);
      await pill(page, 'Color Theme', 'Dark').click();
      await pill(page, 'Accent Highlight Color', 'Emerald').click();
      await pill(page, 'Typography Font Size', 'Large').click();
      await pill(page, 'UI Density', 'Compact').click();
      await pill(page, 'Micro-Animations', 'Reduced Motion').click();
      await tab(page, 'Layout & Panels');
      await page.getByLabel('Default Startup Workspace Mode').selectOption('focus');
      await page.getByLabel('Auto-Focus Generated Artifacts').uncheck();
      await tab(page, 'Chat & Models');
      await expect.poll(() => page.getByLabel('Default Execution Model').locator('option').count(), STATUS_WAIT).toBe(models.length + 1);
      await page.getByLabel('Default Execution Model').selectOption(modelId);
      await page.getByLabel('Display Byte-Level Citations').uncheck();
      await tab(page, 'Agent Behavior');
      await pill(page, 'Reasoning Depth', 'Deep').click();
      expect([await rootAttribute(page, 'data-theme'), await rootAttribute(page, 'data-accent'), await rootAttribute(page, 'data-font-size')]).toEqual([
        'dark',
        'emerald',
        'lg',
      ]);
      await page.getByRole('button', { name: 'Done' }).click();

      await page.reload();
      await page.waitForSelector('.wb-header');
      expect(await storedSettings(page)).toMatchObject({
        theme: 'dark',
        accentColor: 'emerald',
        fontSize: 'lg',
        density: 'compact',
        animationLevel: 'reduced',
        defaultMode: 'focus',
        autoFocusArtifact: false,
        defaultModelId: modelId,
        showCitations: false,
        reasoningDepth: 'DEEP',
        telemetryEnabled: false,
        localProcessingOnly: true,
      });
      expect([await rootAttribute(page, 'data-theme'), await rootAttribute(page, 'data-accent'), await rootAttribute(page, 'data-animations')]).toEqual([
        'dark',
        'emerald',
        'reduced',
      ]);
      await openSettings(page);
      await expect.poll(() => pill(page, 'Color Theme', 'Dark').getAttribute('class')).toBe('pill-option-btn selected');
      await expect.poll(() => pill(page, 'Accent Highlight Color', 'Emerald').getAttribute('class')).toBe(
        'pill-option-btn color-accent-emerald selected',
      );
      await tab(page, 'Chat & Models');
      await expect.poll(() => page.getByLabel('Default Execution Model').inputValue(), STATUS_WAIT).toBe(modelId);

      // The hardware tab shows what this machine's daemon reports.
      const report = await (await fetch(`${DAEMON_URL}/api/diagnostics/hardware`)).json();
      const expected = hardwareCards(report);
      await tab(page, 'Hardware & Telemetry');
      await page.locator('.hw-stats-grid').waitFor({ timeout: 15_000 });
      expect(await page.locator('.hw-stat-label').allTextContents()).toEqual(expected.map((c) => c.label));
      const shown = await page.locator('.hw-stat-value').allTextContents();
      for (const i of [0, 1, 3, 5]) expect(shown[i]).toBe(expected[i].value);
      expect(shown[3]).not.toBe('Host CPU');
      expect(shown[4]).toMatch(/^\d+\.\d GB \((\d+\.\d GB free|Dynamic)\)$/);
      expect(await page.locator('.hw-stat-value.success').textContent()).toBe(expected[5].value);

      await tab(page, 'Privacy & Security');
      page.once('dialog', (dialog) => void dialog.dismiss());
      await page.getByRole('button', { name: 'Reset Defaults' }).click();
      await sleep(300);
      expect(await storedSettings(page)).toMatchObject({ theme: 'dark', accentColor: 'emerald', firstLaunchCompleted: true });

      const asked: string[] = [];
      page.once('dialog', (dialog) => {
        asked.push(dialog.message());
        void dialog.accept();
      });
      await page.getByRole('button', { name: 'Reset Defaults' }).click();
      await expect.poll(() => rootAttribute(page, 'data-accent')).toBe('blue');
      expect(asked).toEqual(['Reset all preferences to factory defaults?']);
      expect(await storedSettings(page)).toMatchObject({
        theme: 'system',
        accentColor: 'blue',
        fontSize: 'md',
        defaultMode: 'chat',
        defaultModelId: 'auto',
        showCitations: true,
        reasoningDepth: 'BALANCED',
        firstLaunchCompleted: false,
      });
      await tab(page, 'Appearance');
      await expect.poll(() => pill(page, 'Color Theme', 'System').getAttribute('class')).toBe('pill-option-btn selected');

      // With the defaults back, the next start greets the user again.
      await page.reload();
      await page.locator('.onboarding-overlay').waitFor();
      expect(pageErrors).toEqual([]);
    } finally {
      await close();
    }
  });
});

// ---------------------------------------------------------------------------
// First-launch setup
// ---------------------------------------------------------------------------

describe('first-launch setup', () => {
  const activeMarks = (page: Page) => page.locator('.onboarding-steps-indicator > .active').allTextContents();

  it('greets a new user once, checks the real daemon, and enters the workbench', async () => {
    const { page, pageErrors, close } = await openPage(site.url);
    try {
      await page.getByRole('heading', { name: 'Welcome to Kavri' }).waitFor();
      expect(await activeMarks(page)).toEqual(['1']);
      await page.getByRole('button', { name: 'Get Started' }).click();
      await page.locator('.runtime-step-item.done', { hasText: DAEMON_CONNECTED_TEXT }).waitFor();
      await page.getByRole('heading', { name: 'Kavri is Ready' }).waitFor();
      expect(await activeMarks(page)).toEqual(['3']);
      expect((await storedSettings(page))?.firstLaunchCompleted).not.toBe(true);
      await page.getByRole('button', { name: 'Enter Financial Workbench' }).click();
      await expect.poll(() => page.locator('.onboarding-overlay').count()).toBe(0);
      expect((await storedSettings(page))?.firstLaunchCompleted).toBe(true);

      await page.reload();
      await page.waitForSelector('.wb-header');
      await sleep(500);
      expect(await page.locator('.onboarding-overlay').count()).toBe(0);
      expect(pageErrors).toEqual([]);
    } finally {
      await close();
    }
  });

  it('waits on a slow daemon and starts over when reloaded mid-check', async () => {
    const { page, browser, close } = await openPage(site.url);
    const held: Route[] = [];
    try {
      await page.getByRole('heading', { name: 'Welcome to Kavri' }).waitFor();
      await browser.context.route(`${DAEMON_URL}/api/health`, (route) => void held.push(route));
      await page.getByRole('button', { name: 'Get Started' }).click();
      await sleep(1500);
      expect(await page.locator('.runtime-step-item .step-desc span').allTextContents()).toEqual([
        'Connecting to service...',
        'Detecting Ollama/Gemma runtime...',
      ]);
      expect(await activeMarks(page)).toEqual(['2']);
      await page.reload();
      await page.getByRole('heading', { name: 'Welcome to Kavri' }).waitFor();
      expect(await activeMarks(page)).toEqual(['1']);
    } finally {
      await browser.context.unroute(`${DAEMON_URL}/api/health`);
      for (const route of held) await route.continue().catch(() => undefined);
      await close();
    }
  });

  it('does not claim a connection when no daemon answers', async () => {
    const { page, close } = await openPage(site.url, { blockDaemon: true });
    try {
      await page.getByRole('button', { name: 'Get Started' }).click();
      await page.locator('.runtime-step-item.done', { hasText: DAEMON_UNREACHABLE_TEXT }).waitFor();
      expect(await page.locator('.runtime-step-item', { hasText: DAEMON_CONNECTED_TEXT }).count()).toBe(0);
      await page.getByRole('heading', { name: 'Kavri is Ready' }).waitFor();
    } finally {
      await close();
    }
  });
});
