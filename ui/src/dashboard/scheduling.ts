// Deferred starts and time limits of the dashboard's loaders.
import { DASHBOARD_TIMINGS } from './timings';

/** The failure of a call that did not answer within its limit; its text is the message it was given. */
export class RequestTimeoutError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'RequestTimeoutError';
  }
}

/**
 * Waits for the call or for `ms`, whichever settles first. The call itself is
 * not cancelled (the native side cannot be told to stop); its late answer is
 * dropped here.
 */
export function withRequestTimeout<T>(call: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new RequestTimeoutError(message)), ms);
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

interface IdleHost {
  requestIdleCallback?: (callback: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
}

/**
 * Runs the task after `delayMs` at the page's next idle moment (at most
 * `idleTimeoutMs` later), so that a section switch paints before its loads
 * start. Returns the function that cancels both waits.
 */
export function scheduleIdleTask(
  task: () => void,
  delayMs: number = DASHBOARD_TIMINGS.idleDefaultDelayMs,
  host: IdleHost = typeof window === 'undefined' ? {} : window,
): () => void {
  let idleHandle: number | undefined;
  let cancelled = false;
  const timer = setTimeout(() => {
    if (cancelled) {
      return;
    }
    if (typeof host.requestIdleCallback === 'function') {
      idleHandle = host.requestIdleCallback(
        () => {
          idleHandle = undefined;
          if (!cancelled) {
            task();
          }
        },
        { timeout: DASHBOARD_TIMINGS.idleTimeoutMs },
      );
    } else {
      task();
    }
  }, delayMs);
  return () => {
    cancelled = true;
    clearTimeout(timer);
    if (idleHandle !== undefined && typeof host.cancelIdleCallback === 'function') {
      host.cancelIdleCallback(idleHandle);
    }
  };
}
