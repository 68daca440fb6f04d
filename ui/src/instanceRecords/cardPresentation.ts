// What a card shows, from the card and the record behind it.
import type { InstanceCard, InstanceRecord } from './types';

const sameText = (a: unknown, b: string) => typeof a === 'string' && a.trim().toUpperCase() === b;

export function isUninstalled(card: InstanceCard, record: InstanceRecord | undefined): boolean {
  return record?.status === 'uninstalled' || (sameText(card.metricLabel, 'STATUS') && sameText(card.metricValue, 'UNINSTALLED'));
}

/** The text of the status pill, before translation. */
export function statusText(card: InstanceCard, record: InstanceRecord | undefined): string {
  return isUninstalled(card, record) ? 'app.uninstalled' : card.status;
}

export function actionLabel(card: InstanceCard, record: InstanceRecord | undefined): string {
  if (isUninstalled(card, record)) {
    return 'app.reinstall';
  }
  return card.status === 'ONLINE' ? 'app.connect' : 'app.wake_node';
}

export function hostLine(card: InstanceCard, record: InstanceRecord | undefined): string {
  if (record?.installType === 'vps') {
    return String(record.connection?.host ?? '').trim() || card.ip || 'N/A';
  }
  return card.ip || '127.0.0.1';
}

const folded = (text: unknown) => (typeof text === 'string' ? text.trim().toLowerCase() : '');

/** The record of a card: by card id, else by the card's title or address. */
export function recordOfCard(records: readonly InstanceRecord[], card: InstanceCard): InstanceRecord | undefined {
  return (
    records.find((record) => record.card?.id === card.id) ??
    records.find(
      (record) =>
        (folded(record.card?.title) !== '' && folded(record.card?.title) === folded(card.title)) ||
        (folded(record.connection?.host) !== '' && folded(record.connection?.host) === folded(card.ip)),
    )
  );
}
