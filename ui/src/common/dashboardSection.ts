// What the dashboard frame hands the screens of the sections that live in
// folders of their own (agents, models, channel, web tools, backup, uninstall).
// The frame draws the menu, the header (title, subtitle, status pill, count)
// and the workspace, runs the timers, and hosts each section through its slot:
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

import type { RemoteQuorvaneConnectionRequest } from '../bridge';
import type { UiLanguage } from '../i18n';
import type { InstanceCard, InstanceRecord } from '../instanceRecords';

export type DashboardSection =
  | 'dashboard'
  | 'agents'
  | 'models'
  | 'channel'
  | 'skills'
  | 'tools'
  | 'security'
  | 'backup'
  | 'uninstall';

/** The sections whose screens live outside the dashboard's folder and are hosted through slots. */
export type SlotSection = 'agents' | 'models' | 'channel' | 'tools' | 'backup' | 'uninstall';

/** What a slotted section's code gets, in its components and in its `sync`; `S` is the state it keeps. */
export interface DashboardSectionContext<K extends SlotSection, S = unknown> {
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
  state: S | undefined;
  /** Changes the section's state; dropped once another instance was opened. */
  setState(change: (current: S | undefined) => S): void;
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

export interface DashboardSectionProps<K extends SlotSection, S = unknown> extends DashboardSectionContext<K, S> {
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

export interface DashboardSectionSlot<K extends SlotSection, S = unknown> {
  Content: ComponentType<DashboardSectionProps<K, S>>;
  HeaderAction?: ComponentType<DashboardSectionProps<K, S>>;
  countBadge?(state: S | undefined, record: InstanceRecord | undefined, language: UiLanguage): string | undefined;
  statusMap?(state: S | undefined): Readonly<Record<string, string>> | undefined;
  sync?(context: DashboardSectionContext<K, S>, options: SectionSyncOptions): Promise<void>;
}
