import { rememberCardId } from './cardIds';
import type { InstanceRecordsState } from './instanceRecordsState';

/** Removes the record of a card from the saved list (its secrets leave the credential store with it). */
export function deleteInstanceRecord(recordsState: Pick<InstanceRecordsState, 'setRecords'>, cardId: string): void {
  // Whoever gave this id out, a later instance must not inherit it.
  rememberCardId(cardId);
  recordsState.setRecords((list) => list.filter((record) => record.card?.id !== cardId));
}
