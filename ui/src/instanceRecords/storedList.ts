// The stored list as the screens can use it. Records come back from older
// versions and from hand-edited storage: one that lacks what every screen
// relies on is given it, and an element that is no record at all is set
// aside, so that one of them never breaks the whole list.
import { nextCardId } from './cardIds';
import { normalizeInstanceRecord } from './normalize';
import { createInstanceId } from './records';
import type { InstanceCard, InstanceRecord } from './types';

export interface StoredListReading {
  records: InstanceRecord[];
  /** Elements without a connection: not records the screens can act on. */
  setAside: unknown[];
  /** Some record was given an id or a card, which must be stored. */
  repaired: boolean;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** A card for a record that has none: its kind from the record, offline until the status check says more. */
function cardFor(record: InstanceRecord, cards: readonly InstanceCard[], storage: Storage | null): InstanceCard {
  const stored: Partial<InstanceCard> = isObject(record.card) ? record.card : {};
  const local = record.installType !== 'vps';
  const uninstalled = record.status === 'uninstalled';
  return {
    title: text(record.tessik?.name) || 'N/A',
    ip: local ? '127.0.0.1' : text(record.connection?.host) || 'N/A',
    location: local ? 'This Machine' : 'Remote Data Center',
    status: 'OFFLINE',
    metricLabel: 'STATUS',
    metricValue: uninstalled ? 'UNINSTALLED' : 'OFFLINE',
    theme: local ? 'leaf' : 'globe',
    ...stored,
    id: nextCardId(local ? 'local' : 'remote', cards, storage),
  };
}

/**
 * Reads the elements of the stored array: every record normalised, a record
 * without an id (or with the id of one before it) given a new one, so that
 * each keeps its own credential-store items, and one without a card (or a
 * card id) given a card; elements without a connection are set aside.
 */
export function readStoredList(elements: readonly unknown[], storage: Storage | null): StoredListReading {
  const records: InstanceRecord[] = [];
  const setAside: unknown[] = [];
  const ids = new Set<string>();
  let repaired = false;
  for (const element of elements) {
    if (!isObject(element) || !isObject(element.connection)) {
      setAside.push(element);
      continue;
    }
    let record = normalizeInstanceRecord(element as unknown as InstanceRecord);
    if (text(record.id) === '' || ids.has(record.id)) {
      record = { ...record, id: createInstanceId() };
      repaired = true;
    }
    ids.add(record.id);
    if (!isObject(record.card) || text(record.card.id) === '') {
      record = { ...record, card: cardFor(record, records.map((other) => other.card), storage) };
      repaired = true;
    }
    records.push(record);
  }
  return { records, setAside, repaired };
}
