// A state kept outside React that components follow: the forms store and the
// screens of the configuration sections. Here are its listeners and the hook
// that reads it, so each of them only says what its state is.
import { useSyncExternalStore } from 'react';

export interface Observable<S> {
  snapshot(): S;
  subscribe(listener: () => void): () => void;
}

export interface Listeners {
  /** Adds a listener; returns its removal. */
  subscribe(listener: () => void): () => void;
  /** Tells every listener there now, also when one of them subscribes or leaves meanwhile. */
  notify(): void;
  clear(): void;
}

export function createListeners(): Listeners {
  const listeners = new Set<() => void>();
  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    notify() {
      for (const listener of [...listeners]) {
        listener();
      }
    },
    clear() {
      listeners.clear();
    },
  };
}

const noSubscription = () => () => {};
const noSnapshot = () => null;

/** The state of a source for a component; null without a source. */
export function useObserved<S>(source: Observable<S>): S;
export function useObserved<S>(source: Observable<S> | null): S | null;
export function useObserved<S>(source: Observable<S> | null): S | null {
  return useSyncExternalStore(source?.subscribe ?? noSubscription, source?.snapshot ?? noSnapshot);
}
