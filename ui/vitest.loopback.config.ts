import { defineConfig } from 'vitest/config';

// The browser tests of the main road against the real native side: each test
// starts the test-only loopback server (QA_LOOPBACK_SERVER, default
// ../build/qa-loopback-server) in a temporary HOME of its own.
export default defineConfig({
  test: {
    include: ['e2e/loopback/**/*.e2e.ts'],
    environment: 'node',
    maxWorkers: 2,
    testTimeout: 180_000,
    hookTimeout: 60_000,
  },
});
