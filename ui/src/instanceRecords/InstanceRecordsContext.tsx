import { createContext, useContext, useSyncExternalStore } from 'react';

import type { InstanceRecordsSnapshot, InstanceRecordsState } from './instanceRecordsState';

const InstanceRecordsContext = createContext<InstanceRecordsState | null>(null);

export const InstanceRecordsProvider = InstanceRecordsContext.Provider;

const EMPTY: InstanceRecordsSnapshot = { loaded: false, records: [], problems: [] };
const noSubscription = () => () => {};

/** The state object, for screens that change records; null outside a provider. */
export function useInstanceRecordsState(): InstanceRecordsState | null {
  return useContext(InstanceRecordsContext);
}

/** The current list and its credential problems; empty outside a provider. */
export function useInstanceRecords(): InstanceRecordsSnapshot {
  const state = useContext(InstanceRecordsContext);
  return useSyncExternalStore(state?.subscribe ?? noSubscription, state?.snapshot ?? (() => EMPTY));
}
