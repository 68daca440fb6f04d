import { beforeEach, describe, expect, it } from 'vitest';

import { CARD_ID_HIGH_WATER_KEY, nextCardId, rememberCardId } from '.';

const local = (id: string) => ({ id, theme: 'leaf' as const });
const remote = (id: string) => ({ id, theme: 'globe' as const });

describe('card ids', () => {
  beforeEach(() => {
    window.localStorage.clear();
  });

  it.each<[string, 'local' | 'remote', ReturnType<typeof local | typeof remote>[], string | null, string]>([
    ['the first card of a kind', 'local', [], null, '#LC-001'],
    ['after the highest number on the list, not after the count', 'remote', [remote('#CV-001'), remote('#CV-007')], null, '#CV-008'],
    ['the other kind does not count', 'local', [remote('#CV-004')], null, '#LC-001'],
    ['above a number given to a card deleted since', 'remote', [remote('#CV-001')], '{"local":0,"remote":5}', '#CV-006'],
    ['above the count when the ids are not numbered', 'local', [local('Local'), local('#LC-x')], null, '#LC-003'],
    ['a stored high water that is no object', 'local', [local('#LC-002')], '7', '#LC-003'],
    ['a stored high water that is no JSON', 'local', [local('#LC-002')], '{oops', '#LC-003'],
    ['a stored number that is no whole positive number', 'remote', [], '{"remote":-4.5}', '#CV-001'],
  ])('%s', (_, kind, cards, stored, expected) => {
    if (stored !== null) {
      window.localStorage.setItem(CARD_ID_HIGH_WATER_KEY, stored);
    }
    expect(nextCardId(kind, cards)).toBe(expected);
  });

  it('never hands out the id of a deleted card again', () => {
    const cards = [remote('#CV-001'), remote('#CV-002')];
    const given = nextCardId('remote', cards);
    rememberCardId(given);
    // The newest card is deleted, then another one is added.
    expect(nextCardId('remote', cards)).toBe('#CV-004');
  });

  it('keeps the highest number given, whatever is remembered after it', () => {
    rememberCardId('#LC-009');
    rememberCardId('#LC-002');
    rememberCardId('#CV-003');
    expect(JSON.parse(window.localStorage.getItem(CARD_ID_HIGH_WATER_KEY) ?? '')).toEqual({ local: 9, remote: 3 });
  });

  it('still avoids the ids on the list when the storage refuses to keep the high water', () => {
    const refusing = {
      getItem: () => null,
      setItem: () => {
        throw new Error('QuotaExceededError');
      },
    } as unknown as Storage;
    expect(() => rememberCardId('#CV-010', refusing)).not.toThrow();
    expect(nextCardId('remote', [remote('#CV-010')], refusing)).toBe('#CV-011');
  });
});
