import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';

// waitFor and findBy give up after one second by default, which a loaded
// machine's jsdom can need for a render that a quiet one does at once.
configure({ asyncUtilTimeout: 15_000 });

beforeEach(() => {
  // Tests never reach the network: a screen that fetches without a scripted
  // answer fails the way an offline machine would.
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('network is not available in tests')));
});

// Without Vitest's globals Testing Library cannot register its own clean-up,
// and a bridge left on window would answer the next test's calls.
afterEach(() => {
  cleanup();
  delete window.__QUORVANE_BRIDGE__;
  window.localStorage.clear();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});
