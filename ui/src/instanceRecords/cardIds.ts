// Card ids ("#LC-001", "#CV-002") name an instance on the list and in every
// screen that finds its record. A deleted instance's id is never handed out
// again: the highest number given so far is kept beside the records.
import type { InstanceCard } from './types';

export const CARD_ID_HIGH_WATER_KEY = 'quorvane.cardIdHighWater.v1';

export type CardKind = 'local' | 'remote';

const PREFIX: Record<CardKind, string> = { local: '#LC-', remote: '#CV-' };

/** Local cards wear "leaf" (or the older "server"); every other theme is a remote card. */
export function cardKindOf(card: Pick<InstanceCard, 'theme'>): CardKind {
  return card.theme === 'leaf' || card.theme === 'server' ? 'local' : 'remote';
}

function browserStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function readHighWater(storage: Storage | null): Record<CardKind, number> {
  const empty = { local: 0, remote: 0 };
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(CARD_ID_HIGH_WATER_KEY) ?? '{}');
    if (typeof parsed !== 'object' || parsed === null) {
      return empty;
    }
    const stored = parsed as Partial<Record<CardKind, unknown>>;
    const number = (value: unknown) => (typeof value === 'number' && Number.isInteger(value) && value > 0 ? value : 0);
    return { local: number(stored.local), remote: number(stored.remote) };
  } catch {
    return empty;
  }
}

function numberOf(id: string, kind: CardKind): number {
  if (!id.startsWith(PREFIX[kind])) {
    return 0;
  }
  const digits = id.slice(PREFIX[kind].length);
  return /^\d+$/.test(digits) ? Number(digits) : 0;
}

function cardId(kind: CardKind, number: number): string {
  return `${PREFIX[kind]}${String(number).padStart(3, '0')}`;
}

/**
 * The id of a new card of that kind: above the count of the kind's cards,
 * above every number a card of the kind bears, and above every number given
 * before (also to cards deleted since).
 */
export function nextCardId(kind: CardKind, cards: readonly Pick<InstanceCard, 'id' | 'theme'>[], storage: Storage | null = browserStorage()): string {
  const sameKind = cards.filter((card) => cardKindOf(card) === kind);
  const highest = Math.max(readHighWater(storage)[kind], ...cards.map((card) => numberOf(String(card.id), kind)));
  let number = Math.max(sameKind.length, highest) + 1;
  while (cards.some((card) => card.id === cardId(kind, number))) {
    number += 1;
  }
  return cardId(kind, number);
}

/** Records that an id was given out; a storage that refuses only weakens the guarantee to the live list. */
export function rememberCardId(id: string, storage: Storage | null = browserStorage()): void {
  const kind: CardKind | undefined = id.startsWith(PREFIX.local) ? 'local' : id.startsWith(PREFIX.remote) ? 'remote' : undefined;
  if (kind === undefined || storage === null) {
    return;
  }
  const highWater = readHighWater(storage);
  const number = numberOf(id, kind);
  if (number <= highWater[kind]) {
    return;
  }
  try {
    storage.setItem(CARD_ID_HIGH_WATER_KEY, JSON.stringify({ ...highWater, [kind]: number }));
  } catch {
    // Quota or privacy settings; the ids of the cards on the list are still avoided.
  }
}
