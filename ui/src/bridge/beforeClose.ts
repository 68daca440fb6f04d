// The native host awaits window.__QUORVANE_BEFORE_CLOSE__ (for about three
// seconds) before it closes the window; that is the one moment at which a
// deferred write, such as the record store's, can still reach storage.

export type BeforeCloseTask = () => Promise<void> | void;

declare global {
  interface Window {
    __QUORVANE_BEFORE_CLOSE__?: () => Promise<void>;
  }
}

const tasks = new Set<BeforeCloseTask>();

async function runAll(): Promise<void> {
  // One failing task must not keep the others from finishing their writes.
  await Promise.allSettled([...tasks].map(async (task) => task()));
}

let installed = false;

function install(): void {
  if (installed || typeof window === 'undefined') {
    return;
  }
  installed = true;
  window.__QUORVANE_BEFORE_CLOSE__ = runAll;
  // Outside the native host (a browser, the tests) nothing awaits the hook;
  // pagehide is the last event a closing page gets, and its async work may be
  // cut short, so it is only a best effort.
  window.addEventListener('pagehide', () => {
    void runAll();
  });
}

/** Runs `task` before the window closes; returns the function that withdraws it. */
export function onBeforeClose(task: BeforeCloseTask): () => void {
  install();
  tasks.add(task);
  return () => {
    tasks.delete(task);
  };
}
