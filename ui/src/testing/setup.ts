import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

// Without Vitest's globals Testing Library cannot register its own clean-up,
// and a bridge left on window would answer the next test's calls.
afterEach(() => {
  cleanup();
  delete window.__QUORVANE_BRIDGE__;
});
