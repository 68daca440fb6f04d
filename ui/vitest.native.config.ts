import { defineConfig } from 'vitest/config';

// Screen requests replayed against the real native dispatcher through
// `qa-invoke` (its path in QA_INVOKE), each in a temporary HOME, with the
// front end's own read-back functions judging the answers.
export default defineConfig({
  test: {
    include: ['e2e/native/**/*.test.ts'],
    environment: 'node',
    testTimeout: 30_000,
  },
});
