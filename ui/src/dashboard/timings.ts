// Every wait of the instance dashboard, in one place so that tests can drive
// them with fake timers.
export const DASHBOARD_TIMINGS = {
  /** `scheduleIdleTask`: the wait before the idle request when the caller names none. */
  idleDefaultDelayMs: 120,
  /** `scheduleIdleTask`: the longest the idle request may be put off by a busy page. */
  idleTimeoutMs: 1200,

  /** The overview refresh while the overview or the security section is shown. */
  overviewFirstMs: 420,
  overviewEveryMs: 31_000,
  /** The system health while the overview is shown. */
  healthFirstMs: 520,
  healthEveryMs: 37_000,
  /** The skills status sync when the skills section is shown. */
  skillsFirstMs: 180,
  /** The read-back of the configuration when the models, channel or tools section is shown. */
  snapshotFirstMs: 180,
  /** The agents sync and the backup list when their sections are shown, if the last load is old enough. */
  agentsFirstMs: 650,
  backupsFirstMs: 650,
  reloadAfterMs: 120_000,

  /** Limits of the overview's calls; a late answer is dropped. */
  serviceStatusTimeoutMs: 25_000,
  snapshotTimeoutMs: 8_000,
  detailTimeoutMs: 45_000,
  healthTimeoutMs: 12_000,
};

export type DashboardTimings = typeof DASHBOARD_TIMINGS;
