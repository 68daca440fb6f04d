// The dashboard's timers: which loads run while a section is shown, when
// first (through `scheduleIdleTask`) and how often after that.
import type { DashboardSessionState } from './dashboardSession';
import { scheduleIdleTask } from './scheduling';
import type { DashboardSection, SlotSection } from './sections';
import { DASHBOARD_TIMINGS } from './timings';

/** What the timers start; the dashboard's session and slots in the window, counting fakes in tests. */
export interface ScheduledLoads {
  snapshot(): Pick<DashboardSessionState, 'overview' | 'health' | 'lastLoadedMs'>;
  refreshOverview(silent: boolean): void;
  refreshHealth(silent: boolean): void;
  /** The skills section's status sync, always silent. */
  syncSkills(): void;
  /** A slotted section's load (agents, backup list, configuration read-back). */
  syncSection(section: SlotSection, silent: boolean): void;
}

const olderThan = (lastMs: number | null, nowMs: number) => lastMs === null || nowMs - lastMs >= DASHBOARD_TIMINGS.reloadAfterMs;

/**
 * Sets up the timers of one section for as long as it is shown (with no
 * wizard open, the instances tab shown and an instance open); the returned
 * function cancels them all.
 */
export function scheduleSectionLoads(section: DashboardSection, loads: ScheduledLoads, now: () => number = Date.now): () => void {
  const cancels: (() => void)[] = [];
  const every = (task: () => void, ms: number) => {
    const timer = setInterval(task, ms);
    cancels.push(() => clearInterval(timer));
  };
  const first = (task: () => void, ms: number) => cancels.push(scheduleIdleTask(task, ms));

  if (section === 'dashboard' || section === 'security') {
    // Loud only while nothing has been shown yet, so that a later refresh does not blank the cards.
    first(() => loads.refreshOverview(loads.snapshot().overview.lastUpdatedMs !== null), DASHBOARD_TIMINGS.overviewFirstMs);
    every(() => loads.refreshOverview(true), DASHBOARD_TIMINGS.overviewEveryMs);
  }
  if (section === 'dashboard') {
    first(() => loads.refreshHealth(loads.snapshot().health.lastUpdatedMs !== null), DASHBOARD_TIMINGS.healthFirstMs);
    every(() => loads.refreshHealth(true), DASHBOARD_TIMINGS.healthEveryMs);
  }
  if (section === 'skills') {
    first(() => loads.syncSkills(), DASHBOARD_TIMINGS.skillsFirstMs);
  }
  if (section === 'agents') {
    first(() => {
      const last = loads.snapshot().lastLoadedMs.agents;
      if (olderThan(last, now())) {
        loads.syncSection('agents', last !== null);
      }
    }, DASHBOARD_TIMINGS.agentsFirstMs);
  }
  if (section === 'backup') {
    first(() => {
      if (olderThan(loads.snapshot().lastLoadedMs.backups, now())) {
        loads.syncSection('backup', true);
      }
    }, DASHBOARD_TIMINGS.backupsFirstMs);
  }
  if (section === 'models' || section === 'channel' || section === 'tools') {
    first(() => loads.syncSection(section, true), DASHBOARD_TIMINGS.snapshotFirstMs);
  }
  return () => {
    for (const cancel of cancels) {
      cancel();
    }
  };
}
