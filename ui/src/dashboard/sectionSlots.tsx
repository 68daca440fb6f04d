// The dashboard's slotted sections: the screen of each (the contract they
// share is in common/dashboardSection.ts) and the running of their syncs for
// the session's open instance.
import { AGENTS_SECTION_SLOT } from '../agents/AgentsSection';
import type { AgentsSectionState } from '../agents/agentsScreen';
import { BACKUP_SECTION_SLOT } from '../backups/BackupSection';
import type { BackupSectionState } from '../backups/backupScreen';
import type { DashboardSectionContext, DashboardSectionSlot, SlotSection } from '../common/dashboardSection';
import { CHANNEL_SECTION_SLOT } from '../config/channels/DashboardChannelSection';
import { MODELS_SECTION_SLOT } from '../config/models/DashboardModelsSection';
import { TOOLS_SECTION_SLOT } from '../config/tools/DashboardToolsSection';
import { remoteFromRecord } from '../instanceRecords';
import { UNINSTALL_SECTION_SLOT } from '../uninstall/UninstallSection';
import type { UninstallSectionState } from '../uninstall/uninstallScreen';
import type { DashboardSession, LastLoadKey } from './dashboardSession';

/**
 * The state each slotted section keeps for the open instance; the models,
 * channel and web-tool sections keep theirs in the open instance's
 * configuration forms (config/dashboardForms.ts) instead.
 */
export interface SectionStates {
  agents: AgentsSectionState;
  models: unknown;
  channel: unknown;
  tools: unknown;
  backup: BackupSectionState;
  uninstall: UninstallSectionState;
}

export type DashboardSectionSlots = { readonly [K in SlotSection]: DashboardSectionSlot<K, SectionStates[K]> };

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
): DashboardSectionContext<K, SectionStates[K]> | undefined {
  const { card, generation, sections } = session.snapshot();
  if (card === null) {
    return undefined;
  }
  const record = session.currentRecord();
  const context: DashboardSectionContext<K, SectionStates[K]> = {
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
