/**
 * Shared harness for the page's end-to-end tests: the built page served from
 * `ui/dist`, the real local daemon, and Debian's Chromium driven by
 * playwright-core. Everything binds to 127.0.0.1; nothing leaves the machine.
 *
 * API
 * - `serveDist(dir?)` → `StaticServer` `{ url, port, close() }`: a small static
 *   http server over `ui/dist` (or `dir`) on 127.0.0.1:`SITE_PORT`, the one
 *   origin besides the app's own that `startDaemon`'s daemon allows.
 *   Unknown paths without an extension answer `index.html`. Fails with a clear
 *   message when the page has not been built (`npm run build`).
 * - `startDaemon(opts?)` → `DaemonHandle` `{ baseUrl, dataDir, process, stop() }`:
 *   starts `python3 scripts/desktop_daemon.py 127.0.0.1 8765` from the
 *   repository root with a fresh temporary `KAVRI_DAEMON_DATA_DIR` (or
 *   `opts.dataDir`), waits until `GET /api/health` answers 200, and rejects if
 *   the port stays taken (`opts.portWaitMs`, default 60 s: another suite's
 *   daemon may still be ending) or health never comes (`opts.timeoutMs`,
 *   default 20 s). `stop()` sends `POST /api/shutdown`, waits for the process
 *   to end, kills it (SIGKILL, by its own pid) if it lingers, and removes the
 *   temporary data folder it created.
 * - `daemonAnswers(timeoutMs?)`: whether anything answers health on 8765 now.
 * - `waitForPortFree(port, timeoutMs?)`: resolves once nothing accepts on
 *   127.0.0.1:port (throws on timeout).
 * - `launchChromium(opts?)` → `Browser` `{ context, profileDir, newPage(), close() }`:
 *   Chromium (`/usr/bin/chromium`, headless, `CHROMIUM_FLAGS`) with its own
 *   user-data-dir. A fresh temporary profile unless `opts.profileDir` is given
 *   (reuse one to test what survives a browser restart). `close()` ends the
 *   browser and removes a profile it created itself (unless `keepProfile`).
 * - `openPage(url, opts?)` → `OpenedPage` `{ page, browser, close() }`: launches
 *   Chromium with a fresh profile and opens `url`. `opts.blockDaemon` makes
 *   every request to the daemon's address fail at the network layer, so a test
 *   sees "no daemon" even when someone else's daemon runs on this machine.
 *   `opts.seedSettings` stores preferences before the first script runs when
 *   none are stored yet (`{ firstLaunchCompleted: true }` skips the
 *   first-launch overlay). `opts.viewport` defaults to 1400x900. Page errors are collected in
 *   `pageErrors` so a test can assert none happened.
 * - `openWorkbench(url, opts?)` → `OpenedPage`: `openPage` with the first launch
 *   done and `opts.settings` stored, reloaded and shown (`.wb-header`).
 *   `storedSettings(page)` reads the stored preferences back (null when none);
 *   `rootAttribute(page, name)` one attribute of the document element.
 * - `skipFirstLaunch(page, defaults?)`: before every load, marks the first launch
 *   done in the stored preferences (over `defaults` when none are stored), for
 *   suites about something other than the welcome.
 * - `startWordModel(text, intervalMs)` → `WordModel` `{ url, close() }`: a local
 *   model server on 127.0.0.1 speaking the Ollama chat API that answers every
 *   chat with `text`, one word per tick, so a turn streams slowly enough to
 *   watch and to stop. Give its `url` to the daemon as
 *   `KAVRI_DAEMON_MODEL_SERVER`.
 * - `DAEMON_URL`: "http://127.0.0.1:8765", the fixed address the page uses.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import { connect } from 'node:net';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_ROOT = path.resolve(here, '..');
export const REPO_ROOT = path.resolve(UI_ROOT, '..');
// The page build to serve: the one embedded in the program when the test
// command names it, else the folder a plain `npm run build` writes.
export const DIST_DIR = process.env.KAVRI_E2E_DIST || path.join(UI_ROOT, 'dist');
export const DAEMON_HOST = '127.0.0.1';
export const DAEMON_PORT = 8765;
export const DAEMON_URL = `http://${DAEMON_HOST}:${DAEMON_PORT}`;
// The daemon answers CORS only for origins it is told of, so the page's
// static server has a fixed port too (files run one at a time).
export const SITE_PORT = Number(process.env.KAVRI_E2E_SITE_PORT || 41234);
export const SITE_ORIGIN = `http://127.0.0.1:${SITE_PORT}`;
export const CHROMIUM_PATH = '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.map': 'application/json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
};

export interface StaticServer {
  url: string;
  port: number;
  close(): Promise<void>;
}

export async function serveDist(dir: string = DIST_DIR): Promise<StaticServer> {
  const root = path.resolve(dir);
  if (!existsSync(path.join(root, 'index.html'))) {
    throw new Error(`${root}/index.html is missing: build the page first (npm run build)`);
  }
  const server: Server = createServer((req, res) => {
    const raw = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = path.resolve(root, '.' + raw);
    // Never serve anything outside the served folder.
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    let ok = existsSync(file) && statSync(file).isFile();
    if (!ok && path.extname(file) === '') {
      file = path.join(root, 'index.html');
      ok = true;
    }
    if (!ok) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    const body = readFileSync(file);
    res.writeHead(200, {
      'content-type': MIME[path.extname(file)] ?? 'application/octet-stream',
      'content-length': body.length,
      'cache-control': 'no-store',
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(SITE_PORT, '127.0.0.1', () => resolve());
  });
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}/`,
    port,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** Resolves true when something accepts a connection on 127.0.0.1:port. */
export function portTaken(port: number, timeoutMs = 500): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    const done = (taken: boolean) => {
      socket.destroy();
      resolve(taken);
    };
    socket.setTimeout(timeoutMs, () => done(false));
    socket.once('connect', () => done(true));
    socket.once('error', () => done(false));
  });
}

export async function waitForPortFree(port: number, timeoutMs = 10_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (await portTaken(port)) {
    if (Date.now() > end) throw new Error(`127.0.0.1:${port} is still in use`);
    await sleep(100);
  }
}

export async function daemonAnswers(timeoutMs = 1500): Promise<boolean> {
  try {
    const reply = await fetch(`${DAEMON_URL}/api/health`, { signal: AbortSignal.timeout(timeoutMs) });
    await reply.arrayBuffer();
    return reply.ok;
  } catch {
    return false;
  }
}

export interface DaemonHandle {
  baseUrl: string;
  dataDir: string;
  process: ChildProcess;
  /** Everything the daemon wrote to stdout and stderr so far. */
  output(): string;
  stop(): Promise<void>;
}

export interface DaemonOptions {
  dataDir?: string;
  timeoutMs?: number;
  /** How long to wait for another daemon to leave the port first (default 60 s). */
  portWaitMs?: number;
  env?: Record<string, string>;
}

export async function startDaemon(opts: DaemonOptions = {}): Promise<DaemonHandle> {
  try {
    await waitForPortFree(DAEMON_PORT, opts.portWaitMs ?? 60_000);
  } catch {
    throw new Error(`127.0.0.1:${DAEMON_PORT} is already in use; another daemon is running`);
  }
  const ownDir = opts.dataDir === undefined;
  const dataDir = opts.dataDir ?? mkdtempSync(path.join(tmpdir(), 'kavri-e2e-daemon-'));
  const child = spawn('python3', ['scripts/desktop_daemon.py', DAEMON_HOST, String(DAEMON_PORT)], {
    cwd: REPO_ROOT,
    env: {
      ...process.env,
      KAVRI_DAEMON_EXTRA_ORIGINS: SITE_ORIGIN,
      ...opts.env,
      KAVRI_DAEMON_DATA_DIR: dataDir,
      PYTHONUNBUFFERED: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stdout?.on('data', (d) => (log += String(d)));
  child.stderr?.on('data', (d) => (log += String(d)));
  let exited = false;
  const exitPromise = new Promise<void>((resolve) =>
    child.once('exit', () => {
      exited = true;
      resolve();
    }),
  );
  const cleanup = () => {
    if (ownDir) rmSync(dataDir, { recursive: true, force: true });
  };
  const end = Date.now() + (opts.timeoutMs ?? 20_000);
  while (!(await daemonAnswers(1000))) {
    if (exited || Date.now() > end) {
      if (!exited) child.kill('SIGKILL');
      await exitPromise;
      cleanup();
      throw new Error(`the daemon did not become healthy:\n${log.slice(-4000)}`);
    }
    await sleep(100);
  }
  // A healthy answer proves nothing if it came from another daemon that won
  // the port while ours failed to bind: ours must still be running.
  await sleep(200);
  if (exited) {
    cleanup();
    throw new Error(`the daemon exited while another process answered on 127.0.0.1:${DAEMON_PORT}:\n${log.slice(-4000)}`);
  }
  return {
    baseUrl: DAEMON_URL,
    dataDir,
    process: child,
    output: () => log,
    async stop() {
      if (!exited) {
        try {
          await fetch(`${DAEMON_URL}/api/shutdown`, { method: 'POST', signal: AbortSignal.timeout(2000) });
        } catch {
          // The daemon may close the connection while it ends; the wait below decides.
        }
        const timer = setTimeout(() => {
          if (!exited) child.kill('SIGKILL');
        }, 5000);
        await exitPromise;
        clearTimeout(timer);
      }
      cleanup();
    },
  };
}

export interface Browser {
  context: BrowserContext;
  profileDir: string;
  newPage(): Promise<Page>;
  close(): Promise<void>;
}

export interface LaunchOptions {
  /** Reuse a profile (e.g. to check what survives a restart); default: fresh temp folder. */
  profileDir?: string;
  keepProfile?: boolean;
  viewport?: { width: number; height: number };
  /** Device pixels per CSS pixel: with a viewport of the window's size divided by it, the browser's zoom. */
  deviceScaleFactor?: number;
}

export async function launchChromium(opts: LaunchOptions = {}): Promise<Browser> {
  const ownProfile = opts.profileDir === undefined;
  const profileDir = opts.profileDir ?? mkdtempSync(path.join(tmpdir(), 'kavri-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: opts.viewport ?? { width: 1400, height: 900 },
    deviceScaleFactor: opts.deviceScaleFactor,
  });
  return {
    context,
    profileDir,
    newPage: () => context.newPage(),
    async close() {
      await context.close();
      if (ownProfile && !opts.keepProfile) rmSync(profileDir, { recursive: true, force: true });
    },
  };
}

export interface OpenOptions extends LaunchOptions {
  /** Fail every request to the daemon's address, as if no daemon ran. */
  blockDaemon?: boolean;
  /**
   * Preferences stored before the page's first script runs, when the profile
   * holds none yet; `{ firstLaunchCompleted: true }` skips the first-launch
   * overlay. Merged over `{ schemaVersion: 1 }`.
   */
  seedSettings?: Record<string, unknown>;
}

export const SETTINGS_STORAGE_KEY = 'kavri_workbench_settings_v1';

export interface OpenedPage {
  page: Page;
  browser: Browser;
  pageErrors: string[];
  close(): Promise<void>;
}

export async function openPage(url: string, opts: OpenOptions = {}): Promise<OpenedPage> {
  const browser = await launchChromium(opts);
  if (opts.blockDaemon) {
    await browser.context.route(/^http:\/\/(127\.0\.0\.1|localhost):8765\//, (route) =>
      route.abort('connectionrefused'),
    );
  }
  if (opts.seedSettings) {
    const record = JSON.stringify({ schemaVersion: 1, ...opts.seedSettings });
    await browser.context.addInitScript(
      ([key, value]) => {
        if (!localStorage.getItem(key)) localStorage.setItem(key, value);
      },
      [SETTINGS_STORAGE_KEY, record] as const,
    );
  }
  const page = browser.context.pages()[0] ?? (await browser.newPage());
  const pageErrors: string[] = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.goto(url);
  return { page, browser, pageErrors, close: () => browser.close() };
}

export async function openWorkbench(
  url: string,
  opts: { blockDaemon?: boolean; settings?: Record<string, unknown> } = {},
): Promise<OpenedPage> {
  const opened = await openPage(url, { blockDaemon: opts.blockDaemon });
  const record = JSON.stringify({ schemaVersion: 1, firstLaunchCompleted: true, ...opts.settings });
  await opened.page.evaluate(([key, value]) => localStorage.setItem(key, value), [SETTINGS_STORAGE_KEY, record]);
  await opened.page.reload();
  await opened.page.waitForSelector('.wb-header');
  return opened;
}

export const storedSettings = (page: Page) =>
  page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null') as Record<string, unknown> | null, SETTINGS_STORAGE_KEY);

export const rootAttribute = (page: Page, name: string) => page.evaluate((n) => document.documentElement.getAttribute(n), name);

export async function skipFirstLaunch(page: Page, defaults: Record<string, unknown> = {}): Promise<void> {
  await page.addInitScript(
    ([key, base]) => {
      const stored = JSON.parse(localStorage.getItem(key) ?? '{}');
      localStorage.setItem(key, JSON.stringify({ schemaVersion: 1, ...base, ...stored, firstLaunchCompleted: true }));
    },
    [SETTINGS_STORAGE_KEY, defaults] as const,
  );
}

export interface WordModel {
  url: string;
  close(): Promise<void>;
}

export function startWordModel(text: string, intervalMs: number): Promise<WordModel> {
  const line = (content: string, done: boolean) => `${JSON.stringify({ message: { role: 'assistant', content }, done })}\n`;
  const server: Server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      if (req.method === 'GET' && req.url === '/api/tags') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ models: [{ name: 'gemma3:e2e' }] }));
        return;
      }
      if (req.method === 'POST' && req.url === '/api/chat') {
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        const words = text.split(' ');
        let i = 0;
        const timer = setInterval(() => {
          if (res.destroyed) {
            clearInterval(timer);
          } else if (i < words.length) {
            res.write(line(`${i ? ' ' : ''}${words[i]}`, false));
            i += 1;
          } else {
            clearInterval(timer);
            res.end(line('', true));
          }
        }, intervalMs);
        res.on('close', () => clearInterval(timer));
        return;
      }
      res.writeHead(404).end();
    });
  });
  return new Promise((resolve) =>
    server.listen(0, DAEMON_HOST, () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      resolve({
        url: `http://${DAEMON_HOST}:${port}`,
        close: () =>
          new Promise<void>((done) => {
            server.close(() => done());
            server.closeAllConnections();
          }),
      });
    }),
  );
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
