// Vitest settings for the page's end-to-end files (e2e/**/*.test.ts): they
// drive Chromium against the built page and share the daemon's fixed port,
// so they run in node, one file at a time, with generous time-outs.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 120_000,
    hookTimeout: 120_000,
    teardownTimeout: 30_000,
  },
});
