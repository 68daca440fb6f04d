// A state kept outside React that components follow: the record list, the
// dashboard's session, the forms store, the screens and the progress dialogs.
// Here are its listeners and the hook that reads it, so each of them only
// says what its state is.
import { useSyncExternalStore } from 'react';

export interface Observable<S> {
  snapshot(): S;
  subscribe(listener: () => void): () => void;
}

/** One part of a store's state, read and replaced whole by the piece of logic that owns it. */
export interface StatePart<S> {
  get(): S;
  set(next: S): void;
}

/** The listeners of one kind of news; `A` is what each of them is told with it. */
export interface Listeners<A extends unknown[] = []> {
  /** Adds a listener; returns its removal. */
  subscribe(listener: (...args: A) => void): () => void;
  /**
   * Tells every listener there when it is called, each once: one that
   * subscribes meanwhile hears the next news, one that leaves meanwhile
   * still hears this one.
   */
  notify(...args: A): void;
  clear(): void;
}

export function createListeners<A extends unknown[] = []>(): Listeners<A> {
  const listeners = new Set<(...args: A) => void>();
  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    notify(...args) {
      // A copy: walking the set itself would tell a listener that subscribes
      // meanwhile too, and one that leaves and comes back while told, forever.
      for (const listener of [...listeners]) {
        listener(...args);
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
