// The periodic check that asks every installed instance's gateway whether it
// is up, and writes the answer into the records, where the cards show it.
import { type LoadQuorvaneDashboardServiceStatusResponse, runCommand } from '../bridge';
import { type InstanceRecord, type InstanceRecordsState, remoteFromRecord } from '../instanceRecords';

export const STATUS_CHECK_TIMINGS = {
  /** The first check after the front end started. */
  firstDelayMs: 120,
  /** The first check of a schedule set up again after a check has run. */
  laterDelayMs: 1200,
  intervalMs: 900_000,
  /** How often the cards' "Checked ... ago" lines are written again while the list is shown. */
  checkedLineEveryMs: 30_000,
};

export type StatusCheckTimings = typeof STATUS_CHECK_TIMINGS;

export type ServiceStatusCall = (record: InstanceRecord) => Promise<LoadQuorvaneDashboardServiceStatusResponse>;

export function serviceStatusOf(record: InstanceRecord): Promise<LoadQuorvaneDashboardServiceStatusResponse> {
  const remote = remoteFromRecord(record);
  return remote === undefined
    ? runCommand('load_quorvane_dashboard_service_status')
    : runCommand('load_quorvane_remote_dashboard_service_status', remote);
}

export interface StatusChecker {
  /** One check of every record that is not uninstalled; a check already running makes this one a no-op. */
  check(): Promise<void>;
  /** When the last check finished, in milliseconds since the epoch; 0 before the first. */
  lastFinishedAt(): number;
}

type CardStatus = 'ONLINE' | 'OFFLINE';

export function createStatusChecker(
  records: Pick<InstanceRecordsState, 'snapshot' | 'setRecords'>,
  call: ServiceStatusCall = serviceStatusOf,
  now: () => number = Date.now,
): StatusChecker {
  let running = false;
  let lastFinished = 0;

  function rewrite(list: InstanceRecord[], answers: ReadonlyMap<string, CardStatus>, t: number): InstanceRecord[] {
    const updatedAt = new Date(t).toISOString();
    let changed = false;
    const next = list.map((record) => {
      if (record.status === 'uninstalled') {
        return record;
      }
      const answer = answers.get(record.id);
      if (answer === undefined) {
        // Added while the check ran: it counts as checked now, with the status the wizard saved.
        if (record.card.lastStatusCheckAt === t) {
          return record;
        }
        changed = true;
        return { ...record, card: { ...record.card, lastStatusCheckAt: t }, updatedAt };
      }
      if (record.card.status === answer && record.card.lastStatusCheckAt === t) {
        return record;
      }
      changed = true;
      return {
        ...record,
        status: answer === 'ONLINE' ? ('running' as const) : ('offline' as const),
        card: { ...record.card, status: answer, metricLabel: 'STATUS', metricValue: answer, lastStatusCheckAt: t },
        updatedAt,
      };
    });
    return changed ? next : list;
  }

  return {
    async check() {
      if (running) {
        return;
      }
      const taken = records.snapshot().records.filter((record) => record.status !== 'uninstalled');
      if (taken.length === 0) {
        return;
      }
      running = true;
      try {
        const settled = await Promise.allSettled(taken.map((record) => call(record)));
        const answers = new Map<string, CardStatus>(
          taken.map((record, i) => {
            const result = settled[i];
            const up =
              result.status === 'fulfilled' && (result.value?.gatewayReachable === true || result.value?.serviceRunning === true);
            return [record.id, up ? 'ONLINE' : 'OFFLINE'];
          }),
        );
        const t = now();
        // Applied to the list as it is now, by record id: edits, additions and deletions made meanwhile stay.
        records.setRecords((list) => rewrite(list, answers, t));
        lastFinished = now();
      } finally {
        running = false;
      }
    },
    lastFinishedAt: () => lastFinished,
  };
}

/** Sets up the schedule afresh: a first check soon, then one every interval; returns the function that cancels it. */
export function scheduleStatusChecks(checker: StatusChecker, timings: StatusCheckTimings = STATUS_CHECK_TIMINGS): () => void {
  let interval: ReturnType<typeof setInterval> | undefined;
  const first = setTimeout(
    () => {
      void checker.check();
      interval = setInterval(() => void checker.check(), timings.intervalMs);
    },
    checker.lastFinishedAt() === 0 ? timings.firstDelayMs : timings.laterDelayMs,
  );
  return () => {
    clearTimeout(first);
    if (interval !== undefined) {
      clearInterval(interval);
    }
  };
}
