// What the page's test runners count and when they call a run green, the
// same rules as tests/run_report.py: a closing line, then the KAVRI-RESULT
// record the test command's summary reads. A skip is allowed when a line of
// tests/skip_allowlist.txt names its stage and test; under CI=true any other
// skip fails the run.
import { readFileSync } from 'node:fs';
import path from 'node:path';

export function underCi() {
  return ['true', '1', 'yes'].includes((process.env.CI ?? '').trim().toLowerCase());
}

export function loadAllowlist(repoRoot) {
  const file = path.join(repoRoot, 'tests', 'skip_allowlist.txt');
  const entries = [];
  readFileSync(file, 'utf8')
    .split('\n')
    .forEach((raw, index) => {
      const line = raw.trim();
      if (!line || line.startsWith('#')) return;
      const parts = line.split('|').map((p) => p.trim());
      if (parts.length !== 3 || parts.some((p) => !p)) {
        throw new Error(`${file}:${index + 1}: expected 'stage | test | reason': ${raw}`);
      }
      const [stage, pattern, reason] = parts;
      const regex = new RegExp('^' + pattern.split('*').map((s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.*') + '$', 's');
      entries.push({ stage, regex, reason });
    });
  return entries;
}

/**
 * Counts a Vitest JSON report. A file that failed to load has no failed test
 * of its own, so it counts as one failed test.
 */
export function countVitest(json, stage, uiRoot, allowlist) {
  const counts = { run: 0, passed: 0, failed: 0, skipped: [], wine_retried: [] };
  for (const file of json.testResults ?? []) {
    const results = file.assertionResults ?? [];
    const relative = path.relative(uiRoot, file.name ?? '');
    if (file.status === 'failed' && !results.some((t) => t.status === 'failed')) {
      counts.run += 1;
      counts.failed += 1;
    }
    for (const test of results) {
      counts.run += 1;
      if (test.status === 'passed') counts.passed += 1;
      else if (test.status === 'failed') counts.failed += 1;
      else {
        const name = `${relative} > ${test.fullName ?? test.title}`;
        const entry = allowlist.find((e) => e.stage === stage && e.regex.test(name));
        counts.skipped.push(
          entry
            ? { name, reason: entry.reason, allowed: true }
            : { name, reason: `marked ${test.status}`, allowed: false },
        );
      }
    }
  }
  return counts;
}

/** Prints the skips and the closing lines; true when the run counts as passed. */
export function verdict(counts, label) {
  for (const skip of counts.skipped) {
    console.log(`${label}: skipped ${skip.name}: ${skip.reason} (${skip.allowed ? 'allowed' : 'NOT ON THE ALLOW-LIST'})`);
  }
  let ok = counts.failed === 0 && counts.run > 0;
  if (counts.run === 0) console.log(`${label}: no test ran`);
  const unexplained = counts.skipped.filter((s) => !s.allowed);
  if (unexplained.length > 0 && underCi()) {
    console.log(`${label}: ${unexplained.length} skip(s) not on tests/skip_allowlist.txt; under CI=true that fails the run`);
    ok = false;
  }
  console.log(`${label}: ${counts.run} run, ${counts.passed} passed, ${counts.failed} failed, ${counts.skipped.length} skipped`);
  console.log('KAVRI-RESULT ' + JSON.stringify(counts));
  return ok;
}
