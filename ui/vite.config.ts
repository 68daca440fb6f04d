import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [react()],
  // The native host serves dist/ at the root of app://localhost/.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every asset stays a file of its own: the host embeds dist/ file by file,
    // and data: URLs would need a looser Content-Security-Policy than it sends.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    // Browser tests driven by playwright-core live outside src/ and are not Vitest's.
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    restoreMocks: true,
    // Five seconds, the default, is within reach of a slow test on a loaded machine.
    testTimeout: 30_000,
  },
});
