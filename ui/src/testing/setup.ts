import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';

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
