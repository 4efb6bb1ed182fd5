// Runs the page's end-to-end files against the already built page (it builds
// nothing) and ends with the closing lines the test command reads:
// "e2e: N run, N passed, N failed, N skipped" and the KAVRI-RESULT record
// (see run-report.mjs). Exit status: Vitest's own, or 1 when nothing ran or,
// under CI=true, a skip is not on tests/skip_allowlist.txt.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { countVitest, loadAllowlist, verdict } from './run-report.mjs';

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
// A folder of its own per run: two runs at once never read each other's report.
const reportDir = mkdtempSync(path.join(tmpdir(), 'kavri-e2e-'));
const report = path.join(reportDir, 'report.json');
const args = [
  'vitest',
  'run',
  '--config',
  'vitest.e2e.config.ts',
  '--reporter=default',
  '--reporter=json',
  `--outputFile.json=${report}`,
  ...process.argv.slice(2),
];
const run = spawnSync('npx', args, { cwd: root, stdio: 'inherit', env: { ...process.env, NO_COLOR: '1' } });
let counts = { run: 0, passed: 0, failed: 1, skipped: [], wine_retried: [] };
try {
  counts = countVitest(JSON.parse(readFileSync(report, 'utf8')), 'page end-to-end', root, loadAllowlist(path.dirname(root)));
} catch (error) {
  console.log(`e2e: no readable report (${error.message})`);
}
rmSync(reportDir, { recursive: true, force: true });
const ok = verdict(counts, 'e2e');
process.exit(run.status === 0 && ok ? 0 : run.status || 1);
