// The list of records that the screens hold, loaded once at start-up, with
// every change handed to the record store.
import { onBeforeClose } from '../bridge';
import { createListeners } from '../common/observable';
import { type CredentialProblem, createInstanceRecordStore, type InstanceRecordStore } from './recordStore';
import { replaceByCardId } from './records';
import type { InstanceRecord } from './types';

export interface InstanceRecordsSnapshot {
  loaded: boolean;
  records: InstanceRecord[];
  problems: readonly CredentialProblem[];
}

export interface InstanceRecordsState {
  snapshot(): InstanceRecordsSnapshot;
  subscribe(listener: () => void): () => void;
  /** Loads the stored list once; later calls wait for the same load. */
  start(): Promise<void>;
  /** Replaces the whole list and saves it; before the stored list has loaded, once it has. */
  setRecords(change: (records: InstanceRecord[]) => InstanceRecord[]): void;
  /** Rewrites the records of one card id and saves; false when no record has it (yet). */
  updateInstanceRecord(cardId: string, change: (record: InstanceRecord) => InstanceRecord): boolean;
  /** Writes a list that is waiting (after a failed write, for example) now. */
  retryWrite(): Promise<void>;
}

export function createInstanceRecordsState(store: InstanceRecordStore = createInstanceRecordStore()): InstanceRecordsState {
  let current: InstanceRecordsSnapshot = { loaded: false, records: [], problems: store.problems() };
  const listeners = createListeners();
  let loading: Promise<void> | undefined;

  function publish(next: Partial<InstanceRecordsSnapshot>): void {
    current = { ...current, ...next };
    listeners.notify();
  }

  store.onProblemsChange(() => publish({ problems: store.problems() }));
  onBeforeClose(() => store.flush());

  function setRecords(change: (records: InstanceRecord[]) => InstanceRecord[]): void {
    if (!current.loaded) {
      // Built on the empty list, the change would replace the stored one on
      // disk and remove its credential items; it waits for that list instead.
      void start().then(() => setRecords(change));
      return;
    }
    const records = change(current.records);
    if (records !== current.records) {
      publish({ records });
      store.save(records);
    }
  }

  function start(): Promise<void> {
    loading ??= store.load().then((records) => publish({ loaded: true, records }));
    return loading;
  }

  return {
    snapshot: () => current,
    subscribe: listeners.subscribe,
    start,
    setRecords,
    updateInstanceRecord(cardId, change) {
      let replaced = false;
      setRecords((records) => {
        const next = replaceByCardId(records, cardId, change);
        replaced = next !== records;
        return next;
      });
      return replaced;
    },
    retryWrite: () => store.flush(),
  };
}
