// Loading and writing the list of instance records. The list lives in local
// storage as one JSON array; every secret in it lives in the operating
// system's credential store, and local storage holds only a reference.
import { createListeners } from '../common/observable';
import { type CredentialStore, nativeCredentialStore } from './credentialStore';
import {
  credentialReference,
  isCredentialRef,
  type SecretSettingTest,
  secretSettingByKey,
  secretSlots,
  setValueAt,
  valueAt,
} from './secrets';
import { readStoredList } from './storedList';
import type { InstanceRecord } from './types';

export const INSTANCE_RECORDS_KEY = 'quorvane.instanceRecords.v1';
/** Followed by the time of the write that would have replaced the unreadable text. */
export const UNREADABLE_RECORDS_KEY_PREFIX = `${INSTANCE_RECORDS_KEY}.unreadable.`;

/**
 * "store-failed": the last write could not put its secrets into the credential
 * store, so nothing was written. "migration-failed": the same, while local
 * storage still holds secrets in plain text from before they were kept in the
 * credential store; they stay there as they were until a write succeeds.
 * "read-failed": some stored secrets could not be read at start-up; their
 * items are kept untouched. "records-set-aside": some stored elements were no
 * records (no connection) and are not shown; the stored text is kept under a
 * backup key.
 */
export type CredentialProblem = 'store-failed' | 'migration-failed' | 'read-failed' | 'records-set-aside';

export interface InstanceRecordStoreOptions {
  /** Local storage, or null where the web view offers none. */
  storage?: () => Storage | null;
  credentials?: CredentialStore;
  isSecretSetting?: SecretSettingTest;
  now?: () => Date;
  /** How long one credential operation may take before it counts as a failure of the store. */
  credentialTimeoutMs?: number;
}

export interface InstanceRecordStore {
  /** Reads, normalises and resolves the stored list; never rejects. */
  load(): Promise<InstanceRecord[]>;
  /** Debounced, latest-wins write of the whole list. */
  save(records: InstanceRecord[]): void;
  /** Writes a pending list now and waits until every write has ended. */
  flush(): Promise<void>;
  problems(): readonly CredentialProblem[];
  onProblemsChange(listener: () => void): () => void;
}

const DEBOUNCE_MS = 120;
const IDLE_TIMEOUT_MS = 1500;
// Long enough for the user to answer an unlock prompt of the keyring; without
// a bound, a store that never answers would hold the list back for good and
// block every later write, the one at window close included.
const CREDENTIAL_TIMEOUT_MS = 30_000;

function browserStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function slotKey(recordId: string, path: readonly string[]): string {
  return JSON.stringify([recordId, ...path]);
}

function boundedCredentialStore(store: CredentialStore, timeoutMs: number): CredentialStore {
  function bounded<T>(operation: string, reference: string, answer: Promise<T>): Promise<T> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(`the credential store did not answer ${operation} of ${reference}`), timeoutMs);
    });
    return Promise.race([answer, timeout]).finally(() => clearTimeout(timer));
  }
  return {
    store: (reference, value) => bounded('store', reference, store.store(reference, value)),
    read: (reference) => bounded('read', reference, store.read(reference)),
    remove: (reference) => bounded('remove', reference, store.remove(reference)),
  };
}

interface WritePlan {
  stored: unknown[];
  /** Reference to value of every secret the write puts into the credential store. */
  items: Map<string, string>;
  /** References written back unchanged because their secret could not be read. */
  kept: Set<string>;
}

export function createInstanceRecordStore(options: InstanceRecordStoreOptions = {}): InstanceRecordStore {
  const storage = options.storage ?? browserStorage;
  const credentials = boundedCredentialStore(options.credentials ?? nativeCredentialStore, options.credentialTimeoutMs ?? CREDENTIAL_TIMEOUT_MS);
  const isSecretSetting = options.isSecretSetting ?? secretSettingByKey;
  const now = options.now ?? (() => new Date());

  let pending: InstanceRecord[] | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let idle: number | undefined;
  let writes: Promise<void> = Promise.resolve();

  // References that the list in local storage holds, as last read or written:
  // the candidates for removal when a later list no longer refers to them.
  let storedRefs = new Set<string>();
  // What each item is known to hold, so an unchanged secret is not stored again
  // at every write (the close hook has only a few seconds).
  const knownValues = new Map<string, string>();
  // Secrets whose item could not be read, by record and field: their
  // reference goes back into storage as it was, and the item is never removed.
  const unreadSlots = new Map<string, string>();
  const unreadRefs = new Set<string>();
  // The raw text of a list that could not be read; kept under a backup key
  // before the first write replaces it.
  let unreadableText: string | null = null;
  // Local storage still holds a secret in plain text, as loaded, until a write
  // puts references in its place.
  let plainTextStored = false;

  let problems: readonly CredentialProblem[] = [];
  const problemListeners = createListeners();
  function setProblem(problem: CredentialProblem, present: boolean): void {
    if (problems.includes(problem) === present) {
      return;
    }
    problems = present ? [...problems, problem] : problems.filter((p) => p !== problem);
    problemListeners.notify();
  }

  function cancelScheduled(): void {
    if (timer !== undefined) {
      clearTimeout(timer);
      timer = undefined;
    }
    if (idle !== undefined) {
      cancelIdleCallback(idle);
      idle = undefined;
    }
  }

  function planWrite(records: InstanceRecord[]): WritePlan {
    const items = new Map<string, string>();
    const kept = new Set<string>();
    const stored = records.map((record) => {
      const copy: unknown = JSON.parse(JSON.stringify(record));
      const id = String(record.id);
      for (const slot of secretSlots(record, isSecretSetting)) {
        const value = valueAt(record, slot.path);
        if (isCredentialRef(value)) {
          kept.add(value.credentialRef);
          continue;
        }
        if (typeof value === 'string' && value !== '') {
          if (slot.secret) {
            const reference = credentialReference(id, slot.path);
            items.set(reference, value);
            setValueAt(copy, slot.path, { credentialRef: reference });
          }
          continue;
        }
        const unread = unreadSlots.get(slotKey(id, slot.path));
        if (unread !== undefined) {
          setValueAt(copy, slot.path, { credentialRef: unread });
          kept.add(unread);
        }
      }
      return copy;
    });
    return { stored, items, kept };
  }

  async function writeOnce(): Promise<void> {
    const records = pending;
    pending = null;
    const target = storage();
    if (records === null || target === null) {
      return;
    }
    const plan = planWrite(records);
    const requeue = () => {
      // The next save, a retry or the close hook writes it again; a newer list wins.
      pending ??= records;
    };

    // One after another, and none after a refusal: a keyring that is locked,
    // or not created yet, asks the user at each store, and one write must ask
    // once, not once per secret.
    const changed = [...plan.items].filter(([reference, value]) => knownValues.get(reference) !== value);
    for (const [reference, value] of changed) {
      try {
        await credentials.store(reference, value);
      } catch {
        // Never fall back to writing the secret in the clear: keep local
        // storage as it is and tell the user.
        setProblem(plainTextStored ? 'migration-failed' : 'store-failed', true);
        requeue();
        return;
      }
      knownValues.set(reference, value);
    }

    try {
      if (unreadableText !== null) {
        target.setItem(`${UNREADABLE_RECORDS_KEY_PREFIX}${now().toISOString()}`, unreadableText);
        unreadableText = null;
      }
      target.setItem(INSTANCE_RECORDS_KEY, JSON.stringify(plan.stored));
    } catch {
      requeue();
      return;
    }
    plainTextStored = false;
    setProblem('store-failed', false);
    setProblem('migration-failed', false);

    const referenced = new Set([...plan.items.keys(), ...plan.kept]);
    const orphans = [...storedRefs].filter((reference) => !referenced.has(reference) && !unreadRefs.has(reference));
    storedRefs = referenced;
    // Like the stores, one after another and none after a failure; the ones
    // left are still orphans, and the next write tries again.
    for (const [index, reference] of orphans.entries()) {
      try {
        await credentials.remove(reference);
      } catch {
        for (const left of orphans.slice(index)) {
          storedRefs.add(left);
        }
        return;
      }
      knownValues.delete(reference);
    }
  }

  function startWrite(): Promise<void> {
    writes = writes.then(writeOnce).catch(() => {});
    return writes;
  }

  function save(records: InstanceRecord[]): void {
    pending = records;
    cancelScheduled();
    timer = setTimeout(() => {
      timer = undefined;
      if (typeof requestIdleCallback === 'function') {
        idle = requestIdleCallback(
          () => {
            idle = undefined;
            void startWrite();
          },
          { timeout: IDLE_TIMEOUT_MS },
        );
      } else {
        timer = setTimeout(() => {
          timer = undefined;
          void startWrite();
        }, 0);
      }
    }, DEBOUNCE_MS);
  }

  async function resolveSecrets(records: InstanceRecord[]): Promise<boolean> {
    let plainSecretFound = false;
    // One after another, and none after a failure: a keyring that is locked
    // asks to be unlocked at each read, and a start-up must ask once. A secret
    // left unread keeps its reference and its item.
    let storeFailed = false;
    const keepUnread = (id: string, path: readonly string[], reference: string) => {
      unreadSlots.set(slotKey(id, path), reference);
      unreadRefs.add(reference);
      setProblem('read-failed', true);
    };
    for (const record of records) {
      const id = String(record.id);
      for (const slot of secretSlots(record, isSecretSetting)) {
        const value = valueAt(record, slot.path);
        if (!isCredentialRef(value)) {
          plainSecretFound ||= slot.secret && typeof value === 'string' && value !== '';
          continue;
        }
        const reference = value.credentialRef;
        // Until the read answers, and for good when there is no item, the
        // secret is empty: the screens ask for it again.
        setValueAt(record, slot.path, slot.inSettings ? '' : undefined);
        if (storeFailed) {
          keepUnread(id, slot.path, reference);
          continue;
        }
        let secret: string | null;
        try {
          secret = await credentials.read(reference);
        } catch {
          storeFailed = true;
          keepUnread(id, slot.path, reference);
          continue;
        }
        if (secret !== null) {
          setValueAt(record, slot.path, secret);
          knownValues.set(reference, secret);
          storedRefs.add(reference);
        }
      }
    }
    return plainSecretFound;
  }

  async function load(): Promise<InstanceRecord[]> {
    const source = storage();
    if (source === null) {
      return [];
    }
    let text: string | null;
    try {
      text = source.getItem(INSTANCE_RECORDS_KEY);
    } catch {
      return [];
    }
    if (text === null || text === '') {
      return [];
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    if (!Array.isArray(parsed)) {
      unreadableText = text;
      return [];
    }
    const { records, setAside, repaired } = readStoredList(parsed, source);
    if (setAside.length > 0) {
      // What the screens cannot show is kept as it was stored, beside the list that replaces it.
      unreadableText = text;
      setProblem('records-set-aside', true);
    }
    const plainSecretFound = await resolveSecrets(records);
    plainTextStored = plainSecretFound;
    if (plainSecretFound || repaired || setAside.length > 0) {
      save(records);
    }
    return records;
  }

  return {
    load,
    save,
    flush() {
      cancelScheduled();
      return startWrite();
    },
    problems: () => problems,
    onProblemsChange: problemListeners.subscribe,
  };
}
