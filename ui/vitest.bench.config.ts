import { defineConfig } from 'vitest/config';

// Benchmarks of the whole system through the real front end (run by
// tools/bench/*/run.sh, never by ctest): they print figures and ratios.
export default defineConfig({
  test: {
    include: ['e2e/bench/**/*.measure.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 60_000,
  },
});
