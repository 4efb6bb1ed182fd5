// Mutation testing of the modules whose faults a user would see as a wrong
// figure, a wrong turn order or an unsafe answer: `npm run mutation`. It is
// slow (minutes per module), so it is run by hand before a change to these
// modules is called done, not by the test command. The report lands in
// reports/mutation/.
/** @type {import('@stryker-mutator/api/core').PartialStrykerOptions} */
export default {
  testRunner: 'vitest',
  vitest: { configFile: 'vite.config.ts' },
  plugins: ['@stryker-mutator/vitest-runner'],
  mutate: [
    'src/shell/turnMerge.ts',
    'src/shell/workbenchController.ts',
    // The sanitiser's configuration, its URL hooks and the plain-text
    // fallback; the block splitting below them is covered by its own tests.
    'src/chat/markdown.ts:47-195',
    'src/chat/money.ts',
    'src/chat/reconciliation.ts',
    'src/chat/tables.ts',
  ],
  reporters: ['clear-text', 'progress', 'html', 'json'],
  htmlReporter: { fileName: 'reports/mutation/index.html' },
  jsonReporter: { fileName: 'reports/mutation/mutation.json' },
  coverageAnalysis: 'perTest',
  concurrency: 4,
  timeoutMS: 20000,
  tempDirName: '.stryker-tmp',
  cleanTempDir: 'always',
  thresholds: { high: 90, low: 80, break: null },
};
