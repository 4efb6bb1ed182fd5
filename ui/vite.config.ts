/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The built page is embedded in the desktop host, so the build must be
// self-contained: no remote assets, no inline script (the host's policy
// admits scripts by hash of the files it serves).
//
// The framework's page-side API is split the way the host's asset table
// lists it: `core` (calls into the host), `window` (window functions) and the
// dialog plug-in's module, which keeps the plug-in's own file name `index`.
// The host bridge stays its own chunk because its users import it lazily.
const hostChunks: { name: string; test: RegExp }[] = [
  { name: 'core', test: /[\\/]src[\\/]host[\\/]core\.ts$/ },
  { name: 'window', test: /[\\/]src[\\/]host[\\/]window\.ts$/ },
  { name: 'index', test: /[\\/]src[\\/]host[\\/]dialog\.ts$/ },
];

export default defineConfig({
  plugins: [react()],
  base: '/',
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: hostChunks.map((chunk) => ({ ...chunk, priority: 10 })),
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
