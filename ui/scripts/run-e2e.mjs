// Runs the page's end-to-end files against the already built page (it builds
// nothing) and ends with a closing line CI can read: "e2e: N passed, N failed".
// Exit status is Vitest's own.
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const report = path.join(root, '.vitest-e2e-report.json');
rmSync(report, { force: true });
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
let passed = 0;
let failed = 0;
try {
  const json = JSON.parse(readFileSync(report, 'utf8'));
  passed = json.numPassedTests ?? 0;
  // A file that failed to load has no failed test of its own: count it once.
  const brokenFiles = (json.testResults ?? []).filter(
    (file) => file.status === 'failed' && !(file.assertionResults ?? []).some((t) => t.status === 'failed'),
  ).length;
  failed = (json.numFailedTests ?? 0) + brokenFiles;
} catch {
  failed = Math.max(failed, 1);
}
rmSync(report, { force: true });
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(run.status ?? 1);
