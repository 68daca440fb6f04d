// The pause between two polls of a login (a model provider's sign-in, the
// Weixin login in the channel panel). Leaving the screen must end the
// polling at once, not after the pause: a stop rejects the pause under way
// with StopSignal, and the loop that waited returns without a word.

export class StopSignal extends Error {}

export interface PollPause {
  /** Resolves after `ms`; rejects with a StopSignal when stopped first. */
  wait(ms: number): Promise<void>;
  /** Ends the pause under way, if there is one. */
  stop(): void;
}

export function createPollPause(): PollPause {
  let cancel: (() => void) | undefined;
  return {
    wait: (ms) =>
      new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => {
          cancel = undefined;
          resolve();
        }, ms);
        cancel = () => {
          clearTimeout(timer);
          reject(new StopSignal());
        };
      }),
    stop() {
      cancel?.();
      cancel = undefined;
    },
  };
}
