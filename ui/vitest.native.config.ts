import { defineConfig } from 'vitest/config';

// The screens' requests against the real native dispatcher (build/qa-invoke,
// its path in QA_INVOKE), in the sandbox that native/run.sh prepares; run
// through ctest only. The recorded model saves make a HOME of their own per
// test and judge the answers with the front end's read-back functions.
export default defineConfig({
  test: {
    include: ['e2e/native/**/*.test.ts', 'native/**/*.native.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
  },
});
