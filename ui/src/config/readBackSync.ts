// The reads that bring the gateway's configuration back: the setup snapshot
// into a record (after a save, and whenever the dashboard shows the models,
// channel or tools section) and the provider status of this machine into a
// record. Each kind of read runs one at a time; a read asked for while one
// runs is run once more when that one ends, so the newest state always lands.
// Records are rewritten by id, so an answer reaches the record it was read
// for even when another instance is shown by then; the screens' status maps
// only while they still show that record.
import { type RemoteQuorvaneConnectionRequest, runCommand, type SetupSnapshotResponse } from '../bridge';
import { type InstanceRecord, type InstanceRecordsState, remoteFromRecord } from '../instanceRecords';
import { applySnapshotToRecord, providerIdLists, recordWithProviderStatus, type StatusMaps, statusesFromProviderStatus } from '../configForms/readBack';

/** What the read-back needs of the record list: one record by id, and a rewrite of it. */
export interface RecordsById {
  read(recordId: string): InstanceRecord | undefined;
  /** Rewrites the record with that id (`updatedAt` now) and saves the list; false when there is none. */
  update(recordId: string, change: (record: InstanceRecord) => InstanceRecord): boolean;
}

/** The port over the screens' record list; without one (a screen outside the app) nothing is found. */
export function recordsById(state: InstanceRecordsState | null): RecordsById {
  return {
    read: (recordId) => state?.snapshot().records.find((record) => record.id === recordId),
    update(recordId, change) {
      let replaced = false;
      state?.setRecords((records) => {
        if (!records.some((record) => record.id === recordId)) {
          return records;
        }
        replaced = true;
        const time = new Date().toISOString();
        return records.map((record) => (record.id === recordId ? { ...change(record), updatedAt: time } : record));
      });
      return replaced;
    },
  };
}

/**
 * One read at a time. A call while one runs replaces the waiting task and
 * resolves when the queue is done; failures are the task's own business.
 */
export function createReadGuard(): (task: () => Promise<void>) => Promise<void> {
  let queue: Promise<void> | undefined;
  let waiting: (() => Promise<void>) | undefined;
  return (task) => {
    if (queue !== undefined) {
      waiting = task;
      return queue;
    }
    queue = (async () => {
      let next: (() => Promise<void>) | undefined = task;
      while (next !== undefined) {
        waiting = undefined;
        try {
          await next();
        } catch {
          // Every read-back failure is swallowed where it happens; this only keeps the queue going.
        }
        next = waiting;
      }
      queue = undefined;
    })();
    return queue;
  };
}

/** The setup snapshot of a target: this machine without a remote object, else that host. */
export function loadSetupSnapshot(remote: RemoteQuorvaneConnectionRequest | undefined): Promise<SetupSnapshotResponse> {
  const lists = providerIdLists();
  return remote === undefined
    ? runCommand('load_quorvane_local_setup_snapshot', lists)
    : runCommand('load_quorvane_remote_setup_snapshot', { ...remote, ...lists });
}

/** The setup snapshot of a record's target. */
export function loadRecordSnapshot(record: InstanceRecord): Promise<SetupSnapshotResponse> {
  return loadSetupSnapshot(remoteFromRecord(record));
}

/**
 * Applies a snapshot through a rewrite of one record, when the gateway has a
 * configuration at all: a missing document says nothing about the record.
 * The statuses it computed come back for the screens; none when nothing was applied.
 */
export function applySnapshotThrough(
  update: (change: (record: InstanceRecord) => InstanceRecord) => boolean,
  snapshot: SetupSnapshotResponse,
  now: () => number = Date.now,
): StatusMaps | undefined {
  if (snapshot.configExists !== true) {
    return undefined;
  }
  let statuses: StatusMaps | undefined;
  update((record) => {
    const applied = applySnapshotToRecord(record, snapshot, now());
    statuses = applied.statuses;
    return applied.record;
  });
  return statuses;
}

/** A snapshot applied to the record with that id (see `applySnapshotThrough`). */
export function applySnapshotById(
  records: RecordsById,
  recordId: string,
  snapshot: SetupSnapshotResponse,
  now: () => number = Date.now,
): StatusMaps | undefined {
  return applySnapshotThrough((change) => records.update(recordId, change), snapshot, now);
}

const refreshGuards = new Map<string, (task: () => Promise<void>) => Promise<void>>();

export interface RefreshOptions {
  /** The statuses of the applied snapshot, for the screen that still shows the record. */
  onStatuses?(statuses: StatusMaps): void;
  now?(): number;
}

/**
 * Reads the gateway's configuration of a record's target into the record
 * (after a save or a primary-model change); every failure is ignored.
 */
export function refreshRecordFromSnapshot(records: RecordsById, recordId: string, options: RefreshOptions = {}): Promise<void> {
  let guard = refreshGuards.get(recordId);
  if (guard === undefined) {
    guard = createReadGuard();
    refreshGuards.set(recordId, guard);
  }
  return guard(async () => {
    const record = records.read(recordId);
    if (record === undefined) {
      return;
    }
    const snapshot = await loadRecordSnapshot(record);
    const statuses = applySnapshotById(records, recordId, snapshot, options.now);
    if (statuses !== undefined) {
      options.onStatuses?.(statuses);
    }
  });
}

const providerStatusGuard = createReadGuard();

export interface ProviderStatusReadOptions {
  /** Whether the opening the read was started for is still shown; its answer is dropped otherwise. */
  isCurrent(): boolean;
  /** The statuses, for the screen of that opening. */
  onStatuses?(statuses: StatusMaps): void;
}

/**
 * This machine's provider status into a local record's three status maps
 * (saved only when a value changed); failures are ignored.
 */
export function readLocalProviderStatus(records: RecordsById, recordId: string, options: ProviderStatusReadOptions): Promise<void> {
  return providerStatusGuard(async () => {
    if (!options.isCurrent()) {
      return;
    }
    const status = await runCommand('load_quorvane_local_provider_status', providerIdLists());
    if (!options.isCurrent()) {
      return;
    }
    const record = records.read(recordId);
    if (record === undefined || record.installType !== 'local') {
      return;
    }
    const next = recordWithProviderStatus(record, status);
    if (next !== undefined) {
      records.update(recordId, (latest) => recordWithProviderStatus(latest, status) ?? latest);
    }
    options.onStatuses?.(statusesFromProviderStatus(status));
  });
}
