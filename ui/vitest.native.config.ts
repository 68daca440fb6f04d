import { defineConfig } from 'vitest/config';

// The screens' requests against the real native dispatcher (build/qa-invoke),
// in the sandbox that native/run.sh prepares; run through ctest only.
export default defineConfig({
  test: {
    include: ['native/**/*.native.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
  },
});
