// The management view of one instance: the section menu, the header of the
// chosen section and its workspace, and the timers that keep the shown
// section's figures fresh.
import './dashboard.css';

import { type ReactNode, startTransition, useDeferredValue, useEffect, useLayoutEffect, useState } from 'react';

import type { DashboardSectionProps, DashboardSectionSlot } from '../common/dashboardSection';
import { useObserved } from '../common/observable';
import { useDashboardConfigForms } from '../config/dashboardForms';
import type { ConfigForms } from '../configForms/forms';
import { useTranslate, useUiLanguage } from '../i18n';
import { type InstanceCard, type InstanceRecord, type ProviderStatus, targetMachine, useInstanceRecordsState } from '../instanceRecords';
import { DashboardSkillsSection } from './DashboardSkillsSection';
import { useDashboardServices, useDashboardState } from './DashboardSessionContext';
import type { DashboardSessionState } from './dashboardSession';
import { OverviewSection } from './OverviewSection';
import { scheduleSectionLoads } from './schedule';
import { type DashboardSectionSlots, runSectionSync, sectionContext } from './sectionSlots';
import { DASHBOARD_SECTIONS, type DashboardSection, isMarkedSection, type SlotSection, sectionEntry } from './sections';
import { sectionStatus, skillsSectionStatus, STATUS_MARK, STATUS_WORD } from './sectionStatus';
import { RepairDialog, type RepairDialogState, SecuritySection } from './SecuritySection';
import { useSidewaysMenu } from './sidewaysMenu';
import { installedSkillCount } from './text';

export type { DashboardSection } from './sections';

export interface InstanceDashboardProps {
  /** A copy of the open card, as the list or the wizard's finish handed it over; a new copy is a new opening. */
  card: InstanceCard;
  /** The record whose card id is the card's, if there is one (there may not be, for an orphan card). */
  record: InstanceRecord | undefined;
  section: DashboardSection;
  onSectionChange(section: DashboardSection): void;
  /** The timers pause while the setup wizard is open over the dashboard. */
  wizardOpen?: boolean;
  /** Back to the instance list. */
  onClose?(): void;
}

const SLOT_SECTIONS: ReadonlySet<DashboardSection> = new Set(['agents', 'models', 'channel', 'tools', 'backup', 'uninstall']);

function isSlotSection(section: DashboardSection): section is SlotSection {
  return SLOT_SECTIONS.has(section);
}

function slotOf(slots: DashboardSectionSlots, section: SlotSection): DashboardSectionSlot<SlotSection> {
  return slots[section] as DashboardSectionSlot<SlotSection>;
}

/** The status of a marked section: its screen's map when that says something, else what the record says. */
function markedStatus(
  section: 'models' | 'channel' | 'tools',
  slots: DashboardSectionSlots,
  state: DashboardSessionState,
  forms: ConfigForms | null,
  record: InstanceRecord | undefined,
): ProviderStatus {
  const slotMap = slotOf(slots, section).statusMap?.(state.sections[section]);
  return sectionStatus(section, slotMap ?? forms?.[section].statusByProvider, record);
}

export function InstanceDashboard({ card, record, section, onSectionChange, wizardOpen = false, onClose }: InstanceDashboardProps) {
  const t = useTranslate();
  const language = useUiLanguage();
  const { session, slots } = useDashboardServices();
  const recordsState = useInstanceRecordsState();
  const state = useDashboardState(session);
  const skillsScreen = state.card === card ? session.skills() : null;
  const skills = useObserved(skillsScreen);
  const [dialog, setDialog] = useState<RepairDialogState>(null);
  // Timers follow the section once the switch has painted; the header follows the click at once.
  const settledSection = useDeferredValue(section);
  // Held in state: the menu is drawn only once the card is shown, after the first rendering.
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  useSidewaysMenu(menu, section);

  useLayoutEffect(() => {
    session.attach({ records: () => recordsState, language: () => language });
  }, [session, recordsState, language]);

  useLayoutEffect(() => {
    session.show(card);
  }, [session, card]);

  useEffect(() => setDialog(null), [state.generation]);

  const shown = state.card === card;
  const configForms = useDashboardConfigForms({
    card,
    record,
    shown,
    generation: state.generation,
    isCurrent: () => session.isCurrent(state.generation),
    wizardOpen,
    records: recordsState,
  });
  useEffect(() => {
    if (!shown || wizardOpen) {
      return undefined;
    }
    return scheduleSectionLoads(settledSection, {
      snapshot: session.snapshot,
      refreshOverview: (silent) => void session.refreshOverview(silent),
      refreshHealth: (silent) => void session.refreshHealth(silent),
      syncSkills: () => void session.runLoader('skills', async () => session.skills()?.sync({ silent: true })),
      syncSection: (slotSection, silent) => void runSectionSync(session, slots, slotSection, silent),
    });
  }, [session, slots, shown, state.generation, settledSection, wizardOpen]);

  if (!shown) {
    // The layout effect above shows this card before anything is painted.
    return null;
  }

  const choose = (next: DashboardSection) => startTransition(() => onSectionChange(next));
  const statusOf = (marked: 'models' | 'channel' | 'skills' | 'tools'): ProviderStatus =>
    marked === 'skills' ? skillsSectionStatus(skills?.statuses ?? {}, record) : markedStatus(marked, slots, state, configForms, record);

  const entry = sectionEntry(section);
  const slotProps = (slotSection: SlotSection): DashboardSectionProps<SlotSection> | undefined => {
    const context = sectionContext(session, slots, slotSection);
    return context === undefined
      ? undefined
      : { ...context, record, language, onSectionChange: choose, closeInstance: () => onClose?.() };
  };
  const currentSlotProps = isSlotSection(section) ? slotProps(section) : undefined;
  const currentSlot = isSlotSection(section) ? slotOf(slots, section) : undefined;

  const machine = targetMachine(record, card);
  const subtitle =
    entry.subtitle === undefined
      ? `${record?.tessik?.name || t(card.title) || 'N/A'} | ${t(machine.place)} | ${machine.host}`
      : t(entry.subtitle);

  let count: string | undefined;
  if (section === 'skills' && skills !== null) {
    count = installedSkillCount(skills.installed.length, language);
  } else if (currentSlot?.countBadge !== undefined && isSlotSection(section)) {
    count = currentSlot.countBadge(state.sections[section], record, language);
  }

  const repairing = state.repair.status === 'running';
  const canRepairAll = state.overview.alerts.some((alert) => alert.autoFixSupported);
  let action: ReactNode = null;
  if (section === 'security' && canRepairAll) {
    action = (
      <button
        type="button"
        className="dashboard-main-action security-repair-all-btn"
        disabled={repairing}
        onClick={() => setDialog({ mode: 'auto-fix', target: 'all' })}
      >
        {repairing && state.repair.target === 'all' ? t('app.repairing') : t('app.repair_all')}
      </button>
    );
  } else if (currentSlot?.HeaderAction !== undefined && currentSlotProps !== undefined) {
    const HeaderAction = currentSlot.HeaderAction;
    action = <HeaderAction {...currentSlotProps} />;
  }

  let content: ReactNode = null;
  if (section === 'dashboard') {
    content = <OverviewSection session={session} state={state} onSectionChange={choose} />;
  } else if (section === 'security') {
    content = <SecuritySection state={state} onOpenDialog={setDialog} />;
  } else if (section === 'skills') {
    content = <DashboardSkillsSection />;
  } else if (currentSlot !== undefined && currentSlotProps !== undefined) {
    const Content = currentSlot.Content;
    content = <Content {...currentSlotProps} />;
  }

  return (
    <div className="instance-dashboard" data-section={section} data-card-id={card.id}>
      <nav ref={setMenu} className="dashboard-menu" aria-label={t(card.title)}>
        {DASHBOARD_SECTIONS.map((item) => {
          const status = isMarkedSection(item.id) ? statusOf(item.id) : undefined;
          return (
            <button
              key={item.id}
              type="button"
              className={`dashboard-menu-item${item.id === section ? ' active' : ''}`}
              aria-current={item.id === section ? 'page' : undefined}
              data-section={item.id}
              onClick={() => choose(item.id)}
            >
              <span className="dashboard-menu-icon" aria-hidden="true">
                {item.icon}
              </span>
              <span className="dashboard-menu-label">{t(item.menuLabel)}</span>
              {status !== undefined && (
                <span className={`dashboard-menu-status ${status}`} title={t(STATUS_WORD[status])}>
                  {STATUS_MARK[status]}
                </span>
              )}
            </button>
          );
        })}
      </nav>

      <div className="dashboard-main">
        <header className="dashboard-main-header">
          <div className="dashboard-main-titles">
            <div className="dashboard-main-title-row">
              <h1>{t(entry.heading)}</h1>
              {isMarkedSection(section) && (
                <span className={`dashboard-main-status ${statusOf(section)}`}>{t(STATUS_WORD[statusOf(section)])}</span>
              )}
              {count !== undefined && count !== '' && <span className="dashboard-main-count">{count}</span>}
            </div>
            <p className="dashboard-main-subtitle">{subtitle}</p>
          </div>
          {action !== null && <div className="dashboard-main-actions">{action}</div>}
        </header>
        <div className="dashboard-workspace">{content}</div>
      </div>

      <RepairDialog
        dialog={dialog}
        repairing={repairing}
        onClose={() => setDialog(null)}
        onConfirmRepair={(target) => void session.repair(target)}
      />
    </div>
  );
}
