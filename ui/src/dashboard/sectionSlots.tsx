// The sections of the dashboard whose screens live in folders of their own
// (agents, models, channel, web tools, backup, uninstall). The dashboard
// frame draws the menu, the header (title, subtitle, status pill, count) and
// the workspace, runs the timers, and hosts each of these through its slot:
//
// - `Content` is the section's workspace while it is shown.
// - `HeaderAction` is the main action in the header while it is shown
//   ("Add Agent", "Update" and "Add Model", "Add Channel", "Backup now").
// - `countBadge` is the header's count while it is shown ("3 agents").
// - `statusMap` is the section's in-memory status map (models, channel,
//   tools): the menu mark and heading pill show its fold, or what the record
//   says while the fold is pending. Without one, the frame takes the section's
//   map from the open instance's configuration forms (config/dashboardForms.ts),
//   which the models, channel and tools screens share.
// - `sync` is the load the frame's timers run when the section is shown:
//   agents 650 ms after it is shown, never loaded (loud) or last loaded 120 s
//   ago or more (silent); backup 650 ms after, when last loaded 120 s ago or
//   more (silent); models, channel and tools 180 ms after (the configuration
//   read-back into the record). The frame runs it once at a time per loader
//   (models, channel and tools share one) and only while there is a record;
//   the sync calls `markLoaded()` when its load counts as the last one.
//
// Each section's state for the open instance (`state`, `setState`) is kept
// by the frame across section switches and tab switches, and starts afresh
// (undefined) when another instance is opened. State that must outlive the
// open instance (a progress dialog that stays over the instance list) belongs
// in a store of the section's own module.
import type { ComponentType } from 'react';

import { AGENTS_SECTION_SLOT } from '../agents/AgentsSection';
import type { AgentsSectionState } from '../agents/agentsSection';
import { BACKUP_SECTION_SLOT } from '../backups/BackupSection';
import type { BackupSectionState } from '../backups/backupSection';
import type { RemoteQuorvaneConnectionRequest } from '../bridge';
import { CHANNEL_SECTION_SLOT } from '../config/channels/DashboardChannelSection';
import { MODELS_SECTION_SLOT } from '../config/models/DashboardModelsSection';
import { TOOLS_SECTION_SLOT } from '../config/tools/DashboardToolsSection';
import type { UiLanguage } from '../i18n';
import { type InstanceCard, type InstanceRecord, remoteFromRecord } from '../instanceRecords';
import { UNINSTALL_SECTION_SLOT } from '../uninstall/UninstallSection';
import type { UninstallSectionState } from '../uninstall/uninstallSection';
import type { DashboardSession, LastLoadKey } from './dashboardSession';
import type { DashboardSection, SlotSection } from './sections';

/** The state each slotted section keeps for the open instance; a section's screen replaces its `unknown`. */
export interface SectionStates {
  agents: AgentsSectionState;
  models: unknown;
  channel: unknown;
  tools: unknown;
  backup: BackupSectionState;
  uninstall: UninstallSectionState;
}

/** What a slotted section's code gets, in its components and in its `sync`. */
export interface DashboardSectionContext<K extends SlotSection> {
  section: K;
  /** The open card, as the list or the wizard handed it over. */
  card: InstanceCard;
  /** The record whose card id is the open card's; undefined for a card without one. */
  record: InstanceRecord | undefined;
  /** The host every command about this instance carries as `remote`; undefined for this machine. */
  remote: RemoteQuorvaneConnectionRequest | undefined;
  /** The opening of the instance these props belong to. */
  generation: number;
  /** Whether that opening is still the one shown: test it before applying a late answer. */
  isCurrent(): boolean;
  state: SectionStates[K] | undefined;
  /** Changes the section's state; dropped once another instance was opened. */
  setState(change: (current: SectionStates[K] | undefined) => SectionStates[K]): void;
  /**
   * Rewrites the record of this card (not of whatever is shown by then) and
   * saves the list; false when there is no such record.
   */
  updateRecord(change: (record: InstanceRecord) => InstanceRecord): boolean;
  /**
   * Runs the section's `sync` after the section changed something: at once,
   * or, while one runs (begun before the change), once after it.
   */
  runSync(options?: { silent?: boolean }): Promise<void>;
}

export interface DashboardSectionProps<K extends SlotSection> extends DashboardSectionContext<K> {
  language: UiLanguage;
  onSectionChange(section: DashboardSection): void;
  /** Back to the instance list, no instance open (after an uninstalled record was kept or deleted). */
  closeInstance(): void;
}

export interface SectionSyncOptions {
  silent: boolean;
  /** Notes now as the section's last load (the frame's timers read it). */
  markLoaded(): void;
}

export interface DashboardSectionSlot<K extends SlotSection> {
  Content: ComponentType<DashboardSectionProps<K>>;
  HeaderAction?: ComponentType<DashboardSectionProps<K>>;
  countBadge?(state: SectionStates[K] | undefined, record: InstanceRecord | undefined, language: UiLanguage): string | undefined;
  statusMap?(state: SectionStates[K] | undefined): Readonly<Record<string, string>> | undefined;
  sync?(context: DashboardSectionContext<K>, options: SectionSyncOptions): Promise<void>;
}

export type DashboardSectionSlots = { readonly [K in SlotSection]: DashboardSectionSlot<K> };

/** Each slotted section's screen. */
export const DASHBOARD_SECTION_SLOTS: DashboardSectionSlots = {
  agents: AGENTS_SECTION_SLOT,
  models: MODELS_SECTION_SLOT,
  // The models, channel and web-tool sections share the configuration
  // read-back (config/dashboardForms.ts, their `sync`) and its forms.
  channel: CHANNEL_SECTION_SLOT,
  tools: TOOLS_SECTION_SLOT,
  backup: BACKUP_SECTION_SLOT,
  uninstall: UNINSTALL_SECTION_SLOT,
};

/** The loader whose guard and last-load time a section's sync uses. */
export const SECTION_LOADER: Readonly<Record<SlotSection, LastLoadKey | undefined>> = {
  agents: 'agents',
  backup: 'backups',
  models: 'snapshot',
  channel: 'snapshot',
  tools: 'snapshot',
  uninstall: undefined,
};

/** The context of a slotted section for the session's open instance. */
export function sectionContext<K extends SlotSection>(
  session: DashboardSession,
  slots: DashboardSectionSlots,
  section: K,
): DashboardSectionContext<K> | undefined {
  const { card, generation, sections } = session.snapshot();
  if (card === null) {
    return undefined;
  }
  const record = session.currentRecord();
  const context: DashboardSectionContext<K> = {
    section,
    card,
    record,
    remote: record === undefined ? undefined : remoteFromRecord(record),
    generation,
    isCurrent: () => session.isCurrent(generation),
    state: sections[section] as SectionStates[K] | undefined,
    setState: (change) => session.setSectionState(section, generation, change),
    updateRecord: (change) => session.updateRecord(card.id, change),
    runSync: ({ silent = true } = {}) => runSectionSync(session, slots, section, silent, generation, { followUp: true }),
  };
  return context;
}

/** Runs a section's sync once at a time, for the opening it was asked for (`followUp`: see `runLoader`). */
export function runSectionSync(
  session: DashboardSession,
  slots: DashboardSectionSlots,
  section: SlotSection,
  silent: boolean,
  generation: number = session.snapshot().generation,
  { followUp = false }: { followUp?: boolean } = {},
): Promise<void> {
  const slot = slots[section] as DashboardSectionSlot<SlotSection>;
  const loader = SECTION_LOADER[section];
  if (slot.sync === undefined || loader === undefined || !session.isCurrent(generation)) {
    return Promise.resolve();
  }
  const sync = slot.sync;
  return session.runLoader(loader, async (running) => {
    const context = sectionContext(session, slots, section);
    if (context === undefined) {
      return;
    }
    await sync(context, { silent, markLoaded: () => session.markLoaded(loader, running) });
  }, { followUp });
}
