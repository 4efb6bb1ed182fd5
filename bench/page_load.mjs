#!/usr/bin/env node
// How fast the built page comes up: from navigation start to the first render
// of the workbench with its sample data (no daemon answers, so the page shows
// its built-in engagement), in Debian's Chromium. Each run opens a fresh
// browser profile, so nothing is cached between runs.
//
// Printed:
// - load to first render: median, fastest and slowest of the runs (the moment
//   the sample engagement's messages are in the document, measured in the
//   page from navigation start);
// - the main script's uncompressed size against 418,243 bytes, the size of
//   the main script of the build the desktop program's asset table was made
//   for (target <= 1.0x).
//
// Usage (from the repository root, after `npm run build` in ui/; with-node.sh
// runs it under the Node the build chose):
//   bash scripts/with-node.sh node bench/page_load.mjs [--runs 10] [--dist ui/dist]
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const require = createRequire(path.join(repo, 'ui', 'package.json'));
const { chromium } = require('playwright-core');

const REFERENCE_MAIN_SCRIPT_BYTES = 418_243;
const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const RUNS = Number(option('runs', 10));
const dist = path.resolve(option('dist', path.join(repo, 'ui', 'dist')));

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

function serve(root) {
  const server = createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = path.resolve(root, '.' + pathname);
    if (!file.startsWith(root)) return res.writeHead(403).end();
    if (!existsSync(file) || !statSync(file).isFile()) file = path.join(root, 'index.html');
    const body = readFileSync(file);
    res.writeHead(200, { 'content-type': MIME[path.extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function mainScript(root) {
  const html = readFileSync(path.join(root, 'index.html'), 'utf8');
  const match = html.match(/<script[^>]+type="module"[^>]+src="([^"]+)"/);
  if (!match) throw new Error('index.html names no module script');
  return path.join(root, match[1].replace(/^\//, ''));
}

// Installed before the page's own scripts: notes the moment the sample
// engagement's messages first stand in the document.
const WATCH_FIRST_RENDER = () => {
  const check = () => {
    if (window.__firstWorkbenchRender === undefined && document.querySelector('.message-row')) {
      window.__firstWorkbenchRender = performance.now();
    }
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true });
};

async function oneRun(url, blockDaemon) {
  const profile = mkdtempSync(path.join(tmpdir(), 'kavri-bench-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: { width: 1400, height: 900 },
  });
  try {
    // No daemon: the page shows its sample data. When another daemon holds
    // the port, its requests are refused in the browser instead (slower than
    // the system refusing a connection, so the figure is then an upper bound).
    // The first-launch overlay is settled beforehand so the workbench itself
    // is what renders.
    if (blockDaemon) await context.route(/^http:\/\/127\.0\.0\.1:8765\//, (route) => route.abort('connectionrefused'));
    await context.addInitScript(() => {
      if (!localStorage.getItem('kavri_workbench_settings_v1')) {
        localStorage.setItem('kavri_workbench_settings_v1', JSON.stringify({ schemaVersion: 1, firstLaunchCompleted: true }));
      }
    });
    await context.addInitScript(WATCH_FIRST_RENDER);
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(url);
    await page.waitForFunction(() => window.__firstWorkbenchRender !== undefined, null, { timeout: 30_000 });
    return await page.evaluate(() => window.__firstWorkbenchRender);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

function portTaken(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

async function main() {
  let blockDaemon = false;
  for (let waited = 0; await portTaken(8765); waited += 1) {
    if (waited === 60) {
      blockDaemon = true;
      console.log('note: 127.0.0.1:8765 stayed in use; daemon requests are refused inside the browser instead');
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  if (!existsSync(path.join(dist, 'index.html'))) {
    console.error(`${dist}/index.html is missing: run npm run build in ui/ first`);
    process.exit(2);
  }
  const server = await serve(dist);
  const url = `http://127.0.0.1:${server.address().port}/`;
  const times = [];
  try {
    await oneRun(url, blockDaemon); // warm the disk cache and the browser binary
    for (let i = 0; i < RUNS; i += 1) times.push(await oneRun(url, blockDaemon));
  } finally {
    server.close();
  }
  times.sort((a, b) => a - b);
  const median = times.length % 2 ? times[(times.length - 1) / 2] : (times[times.length / 2 - 1] + times[times.length / 2]) / 2;
  const script = mainScript(dist);
  const size = statSync(script).size;
  const ratio = size / REFERENCE_MAIN_SCRIPT_BYTES;
  console.log(`page load to first workbench render (sample data, ${RUNS} runs): median ${median.toFixed(1)} ms, fastest ${times[0].toFixed(1)} ms, slowest ${times[times.length - 1].toFixed(1)} ms`);
  console.log(
    `main script ${path.basename(script)}: ${size.toLocaleString('en-US')} bytes vs ${REFERENCE_MAIN_SCRIPT_BYTES.toLocaleString('en-US')} bytes = ${ratio.toFixed(2)}x (target <= 1.0x: ${ratio <= 1 ? 'met' : 'NOT met'})`,
  );
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
