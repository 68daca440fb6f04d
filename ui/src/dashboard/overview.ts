// The overview's view state and the rules that turn command answers into it.
// Pure: the session (dashboardSession.ts) calls these and keeps the result.
import type {
  DashboardOverviewAlertItem,
  DashboardOverviewSkillItem,
  LoadQuorvaneDashboardSecurityAlertsResponse,
  LoadQuorvaneDashboardServiceStatusResponse,
  LoadQuorvaneDashboardTokenStatsResponse,
  LoadQuorvaneSystemHealthResponse,
  QuorvaneSkillStatusItem,
  SetupSnapshotResponse,
} from '../bridge';
import { CHANNELS } from '../catalogs';
import { humanizeId } from '../common/text';

/** A row of the installed-skills table: the overview record's skill item. */
export type DashboardInstalledSkillRow = DashboardOverviewSkillItem;

export interface DashboardOverviewState {
  serviceStatus: string;
  serviceRunning: boolean;
  serviceDetail: string;
  gatewayReachable: boolean;
  activeModel: string;
  /** A channel catalog label key, or a name. */
  activeChannel: string;
  runtimeVersion: string;
  latestRuntimeVersion: string | null;
  updateAvailable: boolean;
  latencyMs: number | null;
  alerts: DashboardOverviewAlertItem[];
  installedSkills: DashboardInstalledSkillRow[];
  skillsInstalledCount: number;
  skillsTotalCount: number;
  tokensToday: number | null;
  tokensYesterday: number | null;
  tokensTotal: number | null;
  tokenStatsLoaded: boolean;
  securityAlertsLoaded: boolean;
  /**
   * The last security read failed, or could not read the audit: the alerts
   * are not known, and an empty list must not read as "no issues".
   */
  securityAlertsUnknown: boolean;
  /**
   * Why the findings are not known: the security read's own failure, or the
   * refresh's that kept it from running. The security section shows this,
   * not what the other sources of the overview met.
   */
  securityError: string;
  installedSkillsLoaded: boolean;
  lastUpdatedMs: number | null;
  sourceError: string;
}

export const INITIAL_OVERVIEW: DashboardOverviewState = {
  serviceStatus: 'stopped',
  serviceRunning: false,
  serviceDetail: 'Gateway unavailable',
  gatewayReachable: false,
  activeModel: 'N/A',
  activeChannel: 'N/A',
  runtimeVersion: 'N/A',
  latestRuntimeVersion: null,
  updateAvailable: false,
  latencyMs: null,
  alerts: [],
  installedSkills: [],
  skillsInstalledCount: 0,
  skillsTotalCount: 0,
  tokensToday: null,
  tokensYesterday: null,
  tokensTotal: null,
  tokenStatsLoaded: false,
  securityAlertsLoaded: false,
  securityAlertsUnknown: false,
  securityError: '',
  installedSkillsLoaded: false,
  lastUpdatedMs: null,
  sourceError: '',
};

export interface SystemHealthState {
  cpuUsage: number;
  ramUsage: number;
  diskUsage: number;
  lastUpdatedMs: number | null;
  sourceError: string;
}

export const INITIAL_HEALTH: SystemHealthState = { cpuUsage: 0, ramUsage: 0, diskUsage: 0, lastUpdatedMs: null, sourceError: '' };

/** The accumulated failures of one refresh: each text once, joined by " | ". */
export function appendSourceError(accumulated: string, text: string | null | undefined): string {
  const part = typeof text === 'string' ? text.trim() : '';
  if (part === '' || accumulated.includes(part)) {
    return accumulated;
  }
  return accumulated === '' ? part : `${accumulated} | ${part}`;
}

export const SHOWN_ERROR_LIMIT = 220;

/** The first failure of an accumulated text, cut to a line's worth. */
export function shownError(accumulated: string): string {
  const first = accumulated.split('|')[0].trim();
  const characters = Array.from(first);
  return characters.length > SHOWN_ERROR_LIMIT ? `${characters.slice(0, SHOWN_ERROR_LIMIT).join('')}...` : first;
}

const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');
const finiteOrNull = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export function mergeServiceStatus(
  state: DashboardOverviewState,
  answer: LoadQuorvaneDashboardServiceStatusResponse,
  accumulated: string,
  nowMs: number,
): DashboardOverviewState {
  return {
    ...state,
    serviceStatus: trimmed(answer.serviceStatus) || 'stopped',
    serviceRunning: answer.serviceRunning === true,
    serviceDetail: trimmed(answer.serviceDetail) || 'Gateway unavailable',
    gatewayReachable: answer.gatewayReachable === true,
    runtimeVersion: trimmed(answer.runtimeVersion) || 'N/A',
    latestRuntimeVersion: trimmed(answer.latestRuntimeVersion) || null,
    updateAvailable: answer.updateAvailable === true,
    latencyMs: finiteOrNull(answer.latencyMs),
    lastUpdatedMs: finiteOrNull(answer.lastUpdatedMs) ?? nowMs,
    sourceError: accumulated,
  };
}

/** The label key of a catalog channel, or the id as words. */
export function channelLabelOf(id: string): string {
  const channel = CHANNELS.find((row) => row.id === id);
  return channel === undefined ? humanizeId(id) : channel.label;
}

/** The active model and channel from a configuration read; a missing configuration changes nothing. */
export function mergeSnapshot(state: DashboardOverviewState, snapshot: SetupSnapshotResponse): DashboardOverviewState {
  if (snapshot.configExists !== true) {
    return state;
  }
  const providerId = trimmed(snapshot.modelProviderId);
  const byProvider = providerId === '' ? undefined : snapshot.modelIdsByProvider?.[providerId];
  const fromProvider = Array.isArray(byProvider) ? byProvider.find((id) => trimmed(id) !== '') : undefined;
  const fromSelected = Array.isArray(snapshot.modelSelectedIds) ? snapshot.modelSelectedIds.find((id) => trimmed(id) !== '') : undefined;
  const channelId = trimmed(snapshot.channelProviderId);
  return {
    ...state,
    activeModel: trimmed(fromProvider ?? fromSelected) || 'N/A',
    activeChannel: channelId === '' ? 'N/A' : channelLabelOf(channelId),
  };
}

export function mergeTokenStats(
  state: DashboardOverviewState,
  answer: LoadQuorvaneDashboardTokenStatsResponse,
  accumulated: string,
  nowMs: number,
): DashboardOverviewState {
  return {
    ...state,
    tokensToday: finiteOrNull(answer.tokensToday),
    tokensYesterday: finiteOrNull(answer.tokensYesterday),
    tokensTotal: finiteOrNull(answer.tokensTotal),
    tokenStatsLoaded: true,
    lastUpdatedMs: finiteOrNull(answer.lastUpdatedMs) ?? nowMs,
    sourceError: accumulated,
  };
}

export function mergeSecurityAlerts(
  state: DashboardOverviewState,
  answer: LoadQuorvaneDashboardSecurityAlertsResponse,
  accumulated: string,
  nowMs: number,
): DashboardOverviewState {
  const alerts = (Array.isArray(answer.alerts) ? answer.alerts : []).map((alert) => ({
    ...alert,
    autoFixSupported: alert.autoFixSupported === true,
  }));
  return {
    ...state,
    alerts,
    securityAlertsLoaded: true,
    // A read that says what went wrong and found nothing has not seen the audit.
    securityAlertsUnknown: alerts.length === 0 && trimmed(answer.sourceError) !== '',
    securityError: trimmed(answer.sourceError),
    lastUpdatedMs: finiteOrNull(answer.lastUpdatedMs) ?? nowMs,
    sourceError: accumulated,
  };
}

function permissionsOf(status: QuorvaneSkillStatusItem): string[] {
  if (status.disabled) {
    return ['DISABLED'];
  }
  return status.eligible ? ['READY'] : ['UNAVAILABLE'];
}

export function mergeInstalledSkills(state: DashboardOverviewState, statuses: readonly QuorvaneSkillStatusItem[]): DashboardOverviewState {
  const list: readonly QuorvaneSkillStatusItem[] = Array.isArray(statuses) ? statuses : [];
  const installedSkills = list
    .filter((status) => status.installed === true)
    .map((status) => ({ id: status.id, name: status.name, version: 'N/A', permissions: permissionsOf(status), lastActiveMs: null }));
  return {
    ...state,
    installedSkills,
    skillsInstalledCount: installedSkills.length,
    skillsTotalCount: list.filter((status) => status.eligible === true).length,
    installedSkillsLoaded: true,
  };
}

const clampPercent = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;

export function mergeHealth(answer: LoadQuorvaneSystemHealthResponse, nowMs: number): SystemHealthState {
  return {
    cpuUsage: clampPercent(answer.cpuUsage),
    ramUsage: clampPercent(answer.ramUsage),
    diskUsage: clampPercent(answer.diskUsage),
    lastUpdatedMs: nowMs,
    sourceError: trimmed(answer.sourceError),
  };
}
