#!/usr/bin/env node
// Streams a long answer into the built page in Chromium and measures whether
// the page keeps up: a test server stands in for the daemon on its fixed
// address (127.0.0.1:8765) and sends a 4,000-word answer with tables at 100
// tokens a second, each token event carrying the whole answer so far, as the
// daemon does. The page runs its real chat turn (composer, root, stream,
// feed, markdown renderer).
//
// Printed:
// - the longest main-thread task while the answer streams and as it completes
//   (PerformanceObserver "longtask" entries, which Chromium reports for tasks
//   over 50 ms, read once the page has settled after `done` and the stored
//   copy of the turn has replaced the page's own; those before and after
//   `done` are also printed apart; the longest gap between animation frames
//   is printed beside them as a finer view) against the 50 ms budget;
// - how far the page lags the stream: for every token, the time from the
//   server sending it to the page showing it; the last token's lag against the
//   200 ms budget, with the median, 95th percentile and worst token.
//
// Then it streams an answer holding one 2,000-row table (--table-rows), ten
// times (--runs), a fresh page each run, and prints per run the longest
// main-thread task and the characters the markdown renderer's block cache
// retains once the answer is complete, against the answer's own length (the
// cache must stay under twice it). The cache is read from the renderer's own
// module, built for the browser and fed the same texts the page received.
//
// Usage (from the repository root, after `npm run build` in ui/; with-node.sh
// runs it under the Node the build chose):
//   bash scripts/with-node.sh node bench/stream_render.mjs [--words 4000] [--rate 100] [--dist ui/dist]
//        [--table-rows 2000] [--runs 10] [--only long|table]
// Needs 127.0.0.1:8765 free (no daemon running) and /usr/bin/chromium.
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');

const require = createRequire(path.join(repo, 'ui', 'package.json'));
const { chromium } = require('playwright-core');

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
function textArg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
const WORDS = arg('words', 4000);
const dist = path.resolve(textArg('dist', path.join(repo, 'ui', 'dist')));
const RATE = arg('rate', 100);
const TABLE_ROWS = arg('table-rows', 2000);
const RUNS = arg('runs', 10);
const ONLY = textArg('only', '');

// ---------------------------------------------------------------------------
// The answer: paragraphs of numbered words ("w17") so the page's progress can
// be read off the screen, with a table after every tenth paragraph.

function buildTokens(words) {
  const tokens = [];
  let n = 0;
  let paragraph = 0;
  while (n < words) {
    const length = Math.min(80, words - n);
    for (let i = 0; i < length; i += 1) {
      tokens.push(`${i === 0 ? '' : ' '}w${n}`);
      n += 1;
    }
    tokens.push('\n\n');
    paragraph += 1;
    if (paragraph % 10 === 0 && n < words) {
      tokens.push('| Vendor | Invoice | Amount | Variance | Ref |\n|---|---|--:|--:|---|\n');
      for (let r = 0; r < 10 && n < words; r += 1) {
        tokens.push(`| Vendor ${r} | INV-${paragraph}-${r} | $1,${r}25.00 | (${r}.50) | w${n}\n`);
        n += 1;
      }
      tokens.push('\n');
    }
  }
  return tokens;
}

// An answer that is mostly one long table: an intro paragraph, the table one
// row per token, and a closing paragraph (so the table ends as a finished
// block, which is when a cache would keep it).
function buildTableTokens(rows) {
  const tokens = ['Reconciliation', ' of', ' the', ' vendor', ' ledger', ' follows.', '\n\n'];
  tokens.push('| Vendor | Invoice | Amount | Variance | Ref |\n|---|---|--:|--:|---|\n');
  for (let r = 0; r < rows; r += 1) tokens.push(`| Vendor ${r % 97} | INV-${r} | $1,${String(r % 1000).padStart(3, '0')}.00 | (${r % 10}.50) | w${r} |\n`);
  tokens.push('\n');
  for (const word of ['All', ' rows', ' were', ' checked', ' against', ' the', ' register.']) tokens.push(word);
  return tokens;
}

// ---------------------------------------------------------------------------
// The stand-in daemon.

function startFakeDaemon(tokens) {
  const sent = []; // [word index, epoch ms] per token that ends with a word
  const conversation = { conversation_id: 'conv_bench', title: 'Bench', created_at: 1, updated_at: 1, messages: [] };
  let created = false;
  let finalText = '';
  let streamDone = () => {};
  const streamFinished = new Promise((resolve) => (streamDone = resolve));
  const cors = {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type',
  };
  const json = (res, body, status = 200) => {
    const text = JSON.stringify(body);
    res.writeHead(status, { ...cors, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  };
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x');
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      if (req.method === 'OPTIONS') {
        res.writeHead(204, cors).end();
        return;
      }
      const route = `${req.method} ${url.pathname}`;
      if (route === 'GET /api/health') return json(res, { status: 'HEALTHY' });
      if (route === 'GET /api/models') return json(res, [{ model_id: 'bench-model', suitability: 'bench' }]);
      if (route === 'GET /api/artifacts') return json(res, []);
      // Listed from its creation on, as the daemon lists it.
      if (route === 'GET /api/conversations') return json(res, created ? [conversation] : []);
      if (route === 'POST /api/conversations') {
        created = true;
        return json(res, conversation);
      }
      if (route === 'GET /api/events') {
        res.writeHead(200, { ...cors, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
        res.write('event: connected\ndata: {}\n\n');
        return;
      }
      if (route === 'POST /api/chat/stream') {
        const prompt = JSON.parse(body || '{}').content ?? '';
        res.writeHead(200, { ...cors, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
        let accumulated = '';
        let i = 0;
        const interval = 1000 / RATE;
        const started = performance.now();
        const tick = () => {
          // Catch up to the schedule, so timer jitter does not slow the rate.
          const due = Math.min(tokens.length, Math.floor((performance.now() - started) / interval) + 1);
          while (i < due) {
            const delta = tokens[i];
            accumulated += delta;
            res.write(`event: token\ndata: ${JSON.stringify({ delta, accumulated })}\n\n`);
            const m = /w(\d+)\s*$/.exec(delta.trimEnd());
            if (m) sent.push([Number(m[1]), Date.now()]);
            i += 1;
          }
          if (i < tokens.length) {
            setTimeout(tick, interval / 2);
            return;
          }
          finalText = accumulated;
          setTimeout(() => {
            // Stored as the daemon stores a turn, so the page's own copy of
            // the turn gives way to it after `done`.
            const now = Math.floor(Date.now() / 1000);
            conversation.messages = [
              { message_id: 'm_user', role: 'user', content: prompt, timestamp: now },
              { message_id: 'm_agent', role: 'agent', content: finalText, timestamp: now, is_verified: false },
            ];
            const done = { message_id: 'm_agent', accumulated: finalText, is_verified: false };
            res.write(`event: done\ndata: ${JSON.stringify(done)}\n\n`);
            res.end();
            streamDone(Date.now());
          }, 1500);
        };
        tick();
        return;
      }
      json(res, { message: `no route ${route}` }, 404);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', (e) =>
      reject(new Error(`cannot listen on 127.0.0.1:8765 (${e.message}); stop the daemon before running this benchmark`)),
    );
    server.listen(8765, '127.0.0.1', () => resolve({ server, sent, streamFinished }));
  });
}

function serveDist() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };
  const server = createServer((req, res) => {
    const p = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = path.resolve(dist, `.${p}`);
    if (!file.startsWith(dist)) return res.writeHead(403).end();
    if (!existsSync(file) || !statSync(file).isFile()) file = path.join(dist, 'index.html');
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Installed in the page before its scripts run: long tasks, frame gaps, and
// when each word first shows in the streaming answer.
function pageProbe() {
  const probe = { longTasks: [], maxFrameGap: 0, shown: [], measuring: false };
  window.__probe = probe;
  // Each long task as [epoch ms of its start, duration].
  const take = (entries) => {
    for (const entry of entries) if (probe.measuring) probe.longTasks.push([performance.timeOrigin + entry.startTime, entry.duration]);
  };
  const observer = new PerformanceObserver((list) => take(list.getEntries()));
  observer.observe({ type: 'longtask', buffered: false });
  // The observer hears of a task some time after it ended; a read right
  // after a long task would miss it without taking the pending entries.
  window.__readProbe = () => {
    take(observer.takeRecords());
    return probe;
  };
  let lastFrame = performance.now();
  let lastShown = -1;
  const frame = (now) => {
    if (probe.measuring) probe.maxFrameGap = Math.max(probe.maxFrameGap, now - lastFrame);
    lastFrame = now;
    const rows = document.querySelectorAll('.agent-row .markdown-content-renderer');
    const answer = rows[rows.length - 1];
    // Only the end of the answer is read: the whole text of a long table at
    // every frame (and a search through it) would cost the page more than
    // the drawing measured here.
    const last = answer?.lastElementChild ?? null;
    const end = last instanceof HTMLTableElement ? last.rows[last.rows.length - 1] : last;
    const tail = (end?.textContent ?? '').slice(-400);
    const m = /w(\d+)(?!.*w\d)/s.exec(tail);
    if (m && Number(m[1]) !== lastShown) {
      lastShown = Number(m[1]);
      probe.shown.push([lastShown, Date.now()]);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

// Once the answer is complete the page puts the daemon's stored copy of the
// turn in place of its own; that draw belongs to the answer too, so the
// probe is read only after the page has been quiet for a while.
async function settle(page) {
  await page.waitForTimeout(1500);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
}

/** The long tasks of a run: the longest of all, and apart those before and after the answer's `done`. */
function longTasks(probe, doneAt) {
  const max = (list) => list.reduce((m, [, d]) => Math.max(m, d), 0);
  const before = probe.longTasks.filter(([at]) => at < doneAt);
  const after = probe.longTasks.filter(([at]) => at >= doneAt);
  return { longest: max(probe.longTasks), count: probe.longTasks.length, streaming: max(before), completing: max(after) };
}

function describeTasks(t) {
  if (t.count === 0) return 'none over 50 ms';
  const ms = (v) => (v ? `${v.toFixed(1)} ms` : 'none');
  return `${ms(t.longest)} (${t.count} long; streaming ${ms(t.streaming)}, after done ${ms(t.completing)})`;
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

async function longAnswer() {
  const tokens = buildTokens(WORDS);
  const daemon = await startFakeDaemon(tokens);
  const page_ = await serveDist();
  const profile = mkdtempSync(path.join(tmpdir(), 'kavri-bench-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1400, height: 900 },
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    await page.addInitScript(pageProbe);
    // Skip the first-launch overlay: this measures the conversation.
    await page.addInitScript(() => {
      const key = 'kavri_workbench_settings_v1';
      const stored = JSON.parse(localStorage.getItem(key) ?? '{}');
      localStorage.setItem(key, JSON.stringify({ schemaVersion: 1, ...stored, firstLaunchCompleted: true }));
    });
    await page.goto(`http://127.0.0.1:${page_.address().port}/`);
    const box = page.locator('.composer-main-textarea');
    await box.waitFor({ state: 'visible', timeout: 30_000 });
    await page.waitForTimeout(1000);
    await page.evaluate(() => (window.__probe.measuring = true));
    await box.fill('Stream the long reconciliation narrative.');
    await box.press('Enter');
    console.log(`streaming ${tokens.length} tokens (${WORDS} words with tables) at ${RATE} tokens/s ...`);
    const doneAt = await daemon.streamFinished;
    await settle(page);
    const probe = await page.evaluate(() => window.__readProbe());

    const sentAt = new Map(daemon.sent);
    const firstShown = new Map();
    // A word counts as shown once the page shows it or any later word.
    let cursor = 0;
    const shown = [...probe.shown].sort((a, b) => a[1] - b[1]);
    for (const [index, at] of shown) {
      for (; cursor <= index; cursor += 1) if (!firstShown.has(cursor)) firstShown.set(cursor, at);
    }
    const lags = [];
    for (const [index, at] of sentAt) if (firstShown.has(index)) lags.push(firstShown.get(index) - at);
    lags.sort((a, b) => a - b);
    const lastIndex = daemon.sent[daemon.sent.length - 1][0];
    const lastLag = firstShown.has(lastIndex) ? firstShown.get(lastIndex) - sentAt.get(lastIndex) : NaN;
    const tasks = longTasks(probe, doneAt);

    console.log('');
    console.log(`longest main-thread task: ${describeTasks(tasks)}; budget 50 ms; ratio ${(tasks.longest / 50).toFixed(2)}x`);
    console.log(`longest gap between frames: ${probe.maxFrameGap.toFixed(1)} ms`);
    console.log(`last token shown ${lastLag.toFixed(0)} ms after it was sent; budget 200 ms; ratio ${(lastLag / 200).toFixed(2)}x`);
    console.log(`per-token lag over ${lags.length} tokens: median ${percentile(lags, 50)} ms, p95 ${percentile(lags, 95)} ms, worst ${lags[lags.length - 1]} ms`);
    if (lags.length < daemon.sent.length * 0.99) console.log(`warning: only ${lags.length} of ${daemon.sent.length} tokens were seen on screen`);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    daemon.server.closeAllConnections();
    daemon.server.close();
    page_.close();
  }
}

// ---------------------------------------------------------------------------
// The 2,000-row table, run after run.

// The renderer's markdown module as a browser script (its cache is module
// state the built page does not expose).
async function buildMarkdownModule() {
  const { build } = await import(pathToFileURL(path.join(repo, 'ui', 'node_modules', 'vite', 'dist', 'node', 'index.js')).href);
  const out = mkdtempSync(path.join(tmpdir(), 'kavri-bench-md-'));
  try {
    await build({
      configFile: false,
      root: path.join(repo, 'ui'),
      logLevel: 'silent',
      publicDir: false,
      build: {
        outDir: out,
        emptyOutDir: true,
        lib: { entry: path.join(repo, 'ui', 'src', 'chat', 'markdown.ts'), name: 'KavriMarkdown', formats: ['iife'], fileName: () => 'markdown.js' },
      },
    });
    return readFileSync(path.join(out, 'markdown.js'), 'utf8');
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

async function tableRun(context, siteUrl, tokens) {
  const daemon = await startFakeDaemon(tokens);
  const page = await context.newPage();
  try {
    await page.addInitScript(pageProbe);
    await page.addInitScript(() => {
      const key = 'kavri_workbench_settings_v1';
      const stored = JSON.parse(localStorage.getItem(key) ?? '{}');
      localStorage.setItem(key, JSON.stringify({ schemaVersion: 1, ...stored, firstLaunchCompleted: true }));
    });
    await page.goto(siteUrl);
    const box = page.locator('.composer-main-textarea');
    await box.waitFor({ state: 'visible', timeout: 30_000 });
    await page.waitForTimeout(500);
    await page.evaluate(() => (window.__probe.measuring = true));
    await box.fill('Stream the vendor ledger table.');
    await box.press('Enter');
    const doneAt = await daemon.streamFinished;
    await settle(page);
    const probe = await page.evaluate(() => window.__readProbe());
    const rows = await page.locator('.agent-row .markdown-content-renderer table tr').count();
    return { tasks: longTasks(probe, doneAt), frameGap: probe.maxFrameGap, rows };
  } finally {
    await page.close();
    daemon.server.closeAllConnections();
    daemon.server.close();
  }
}

// The same answer through the renderer's module, as the page's renderer calls
// it (each text with the state returned for the one before); the cache as it
// stands when the answer is complete.
async function cacheRun(page, tokens) {
  return page.evaluate((list) => {
    const md = window.KavriMarkdown;
    md.clearMarkdownCache();
    let text = '';
    let stream = null;
    // Every 5th text and the final one: what the cache keeps depends on
    // which blocks were finished, not on how often the growing one was drawn.
    for (let i = 0; i < list.length; i += 1) {
      text += list[i];
      if (i % 5 === 4 || i === list.length - 1) stream = md.streamMarkdown(text, stream);
    }
    return { ...md.markdownCacheStats(), answer: text.length };
  }, tokens);
}

async function tableAnswer() {
  const tokens = buildTableTokens(TABLE_ROWS);
  const moduleSource = await buildMarkdownModule();
  const site = await serveDist();
  const profile = mkdtempSync(path.join(tmpdir(), 'kavri-bench-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1400, height: 900 },
  });
  try {
    const blank = await context.newPage();
    await blank.setContent('<!doctype html><title>markdown cache</title>');
    await blank.addScriptTag({ content: moduleSource });
    console.log('');
    console.log(`streaming an answer with a ${TABLE_ROWS}-row table (${tokens.length} tokens at ${RATE} tokens/s), ${RUNS} runs ...`);
    const results = [];
    for (let run = 1; run <= RUNS; run += 1) {
      const page = await tableRun(context, `http://127.0.0.1:${site.address().port}/`, tokens);
      const cache = await cacheRun(blank, tokens);
      results.push({ ...page, ...cache });
      console.log(
        `run ${String(run).padStart(2)}: longest task ${describeTasks(page.tasks)}, longest frame gap ${page.frameGap.toFixed(1)} ms, ${page.rows - 1} rows drawn;` +
          ` cache ${cache.chars} chars in ${cache.entries} blocks for a ${cache.answer}-char answer (${(cache.chars / cache.answer).toFixed(2)}x)`,
      );
    }
    const worstTask = Math.max(...results.map((r) => r.tasks.longest));
    const worstCache = Math.max(...results.map((r) => r.chars / r.answer));
    console.log(`over ${RUNS} runs: longest main-thread task ${worstTask ? `${worstTask.toFixed(1)} ms` : 'none over 50 ms'}; budget 50 ms; ratio ${(worstTask / 50).toFixed(2)}x`);
    console.log(`over ${RUNS} runs: largest retained cache ${worstCache.toFixed(2)}x the answer's length; budget 2x; ratio ${(worstCache / 2).toFixed(2)}x`);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    site.close();
  }
}

async function main() {
  if (!existsSync(path.join(dist, 'index.html'))) throw new Error('ui/dist is missing: run `npm run build` in ui/ first');
  if (ONLY !== 'table') await longAnswer();
  if (ONLY !== 'long') await tableAnswer();
}

main().catch((error) => {
  console.error(String(error?.stack ?? error));
  process.exit(1);
});
