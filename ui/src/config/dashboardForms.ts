// The forms of an instance's dashboard, one store per opening of the
// instance, and the reads that keep its record in step with the gateway:
// the section resync of the models, channel and tools sections and the
// provider status read when a local instance is opened.
import { useEffect, useRef } from 'react';

import type { RemoteQuorvaneConnectionRequest } from '../bridge';
import { type InstanceCard, type InstanceRecord, type InstanceRecordsState, remoteFromRecord, useInstanceRecordsState } from '../instanceRecords';
import type { DashboardSectionContext, SectionSyncOptions } from '../common/dashboardSection';
import type { ConfigForms } from '../configForms/forms';
import { type ConfigFormsStore, createConfigFormsStore, useConfigForms } from '../configForms/formsStore';
import { loadFormsFromRecord } from '../configForms/readBack';
import { applySnapshotThrough, loadRecordSnapshot, readLocalProviderStatus, type RecordsById, recordsById } from './readBackSync';

// Each opening of an instance hands the dashboard a fresh copy of its card,
// so the copy names the opening: a store per copy starts afresh for every
// opening and is let go with it.
const stores = new WeakMap<InstanceCard, ConfigFormsStore>();

/** The forms of one opening of an instance, filled from its record the first time they are asked for. */
export function dashboardConfigForms(card: InstanceCard, record: InstanceRecord | undefined): ConfigFormsStore {
  let store = stores.get(card);
  if (store === undefined) {
    store = createConfigFormsStore(loadFormsFromRecord(record));
    stores.set(card, store);
  }
  return store;
}

/** Where a section's commands go: the record a card names, looked up when a command starts. */
export interface DashboardTarget {
  installType: 'local' | 'vps';
  remote: RemoteQuorvaneConnectionRequest | undefined;
  recordId: string | undefined;
}

export interface DashboardScreenHost {
  /** The card of the opening the screen belongs to. */
  card: InstanceCard;
  forms: ConfigFormsStore;
  records: RecordsById;
  /** The record of the card now (it may have been rewritten or deleted since the opening). */
  record(): InstanceRecord | undefined;
  /** The record as the section was opened with it. */
  openedWith: InstanceRecord | undefined;
}

/** The target of a record; this machine without one. */
export function dashboardTargetOf(record: InstanceRecord | undefined): DashboardTarget {
  return {
    installType: record?.installType === 'vps' ? 'vps' : 'local',
    remote: record === undefined ? undefined : remoteFromRecord(record),
    recordId: record?.id,
  };
}

/**
 * The holder of one section's screen: one screen for the open instance. A new
 * opening (a new copy of the card) disposes the one before, so nothing it
 * still waits for reaches the new one.
 */
export interface HeldSectionScreen<S> {
  card: InstanceCard;
  forms: ConfigFormsStore;
  screen: S;
}

export interface DashboardSectionScreen<S> {
  /** The screen of the opening a section renders (a hook: it follows the record list). */
  useScreen(props: { card: InstanceCard; record: InstanceRecord | undefined }): HeldSectionScreen<S>;
  /** The screen held now, for what is drawn outside the section (its menu badge). */
  current(): HeldSectionScreen<S> | undefined;
}

export function dashboardSectionScreen<S extends { dispose(): void }>(create: (host: DashboardScreenHost) => S): DashboardSectionScreen<S> {
  let held: HeldSectionScreen<S> | undefined;
  const holderFor = (card: InstanceCard, openedWith: InstanceRecord | undefined, records: InstanceRecordsState | null) => {
    if (held?.card === card) {
      return held;
    }
    held?.screen.dispose();
    const cardId = card.id;
    const forms = dashboardConfigForms(card, openedWith);
    const screen = create({
      card,
      forms,
      records: recordsById(records),
      record: () => records?.snapshot().records.find((candidate) => candidate.card?.id === cardId),
      openedWith,
    });
    held = { card, forms, screen };
    return held;
  };
  return {
    useScreen(props) {
      return holderFor(props.card, props.record, useInstanceRecordsState());
    },
    current: () => held,
  };
}

export type ConfigSection = 'models' | 'channel' | 'tools';

/**
 * The configuration read-back when the models, channel or tools section is
 * shown: the gateway's configuration into the record (when it has one), and
 * its statuses into the section's maps while that opening is still shown.
 * The dashboard runs it through its one-at-a-time snapshot loader.
 */
export async function syncConfigSection<K extends ConfigSection>(context: DashboardSectionContext<K>, options: SectionSyncOptions): Promise<void> {
  const record = context.record;
  if (record === undefined) {
    return;
  }
  try {
    const statuses = applySnapshotThrough((change) => context.updateRecord(change), await loadRecordSnapshot(record));
    if (statuses !== undefined && context.isCurrent()) {
      dashboardConfigForms(context.card, record).overlayStatuses(statuses);
    }
    options.markLoaded();
  } catch {
    // The section shows what the record holds; the next showing reads again.
  }
}

export interface DashboardFormsOptions {
  card: InstanceCard;
  record: InstanceRecord | undefined;
  /** The card is the one the dashboard shows. */
  shown: boolean;
  generation: number;
  isCurrent(): boolean;
  wizardOpen: boolean;
  records: InstanceRecordsState | null;
}

/**
 * The frame's hold on the forms of the open instance: their state (for the
 * menu marks), this machine's provider status read when a local instance
 * opens, and a reload from the record when the setup wizard closes over it.
 */
export function useDashboardConfigForms({ card, record, shown, generation, isCurrent, wizardOpen, records }: DashboardFormsOptions): ConfigForms | null {
  const store = shown ? dashboardConfigForms(card, record) : null;
  const forms = useConfigForms(store);
  const latest = useRef({ record, isCurrent });
  latest.current = { record, isCurrent };

  const local = record?.installType === 'local';
  const recordId = record?.id;
  useEffect(() => {
    if (store === null || !local || recordId === undefined) {
      return;
    }
    void readLocalProviderStatus(recordsById(records), recordId, {
      isCurrent: () => latest.current.isCurrent(),
      onStatuses: (statuses) => store.overlayStatuses(statuses),
    });
    // Once per opening of a local instance.
  }, [store, generation, local, recordId, records]);

  const wasOpen = useRef(wizardOpen);
  useEffect(() => {
    if (wasOpen.current && !wizardOpen && store !== null) {
      store.loadFromRecord(latest.current.record);
    }
    wasOpen.current = wizardOpen;
  }, [wizardOpen, store]);

  return forms;
}
