import { configDefaults, defineConfig } from 'vitest/config';

// The browser tests: Vitest runs them in Node, where they drive Debian's
// Chromium through playwright-core against the production build in dist/.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    // Those run against the real native side, with a configuration of their own.
    exclude: [...configDefaults.exclude, 'e2e/loopback/**'],
    environment: 'node',
    globalSetup: ['e2e/support/globalSetup.ts'],
    // Each test starts a browser of its own; a handful at a time is plenty.
    maxWorkers: 2,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // What a test waits for arrives when it arrives: a loaded machine's
    // Chromium can take seconds for a render that a quiet one does at once.
    expect: { poll: { timeout: 15_000 } },
  },
});
