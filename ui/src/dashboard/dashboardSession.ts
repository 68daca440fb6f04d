// The state of the open instance's dashboard and its loaders. It lives
// outside React so that it outlasts the tab being switched (the open instance
// stays open behind the other tabs) and so that its rules can be tested
// without a screen. Each opening of an instance starts a new generation;
// every answer is applied only if its generation is still the current one.
import { errorText, runCommand } from '../bridge';
import { allSkillLookups } from '../catalogs';
import { createListeners } from '../common/observable';
import { NO_TEXT, type ShownText, translate, type UiLanguage } from '../i18n';
import { type InstanceCard, type InstanceRecord, remoteFromRecord } from '../instanceRecords';
import { createSkillsScreen, initialSkillsState, type SkillsScreen } from '../skills/skillsScreen';
import { providerIdLists } from '../configForms/selections';
import {
  appendSourceError,
  type DashboardOverviewState,
  INITIAL_HEALTH,
  INITIAL_OVERVIEW,
  mergeHealth,
  mergeInstalledSkills,
  mergeSecurityAlerts,
  mergeServiceStatus,
  mergeSnapshot,
  mergeTokenStats,
  shownError,
  type SystemHealthState,
} from './overview';
import { withRequestTimeout } from './scheduling';
import type { SlotSection } from './sections';
import { DASHBOARD_TIMINGS } from './timings';

export type LoadStatus = 'idle' | 'loading' | 'error';

/** What a load that failed shows, with the native side's text after it. */
export function failedToLoadDashboard(detail: string): ShownText {
  return { key: 'app.failed_to_load_dashboard_data_from_quorvane', text: detail };
}
/** "unread": the repair ran, but what it left could not be read, so nothing says the findings are gone. */
export type RepairStatus = 'idle' | 'running' | 'success' | 'unread' | 'error';

/** The native repair's answer when the audit printed no summary of the findings left. */
export const REPAIR_FINDINGS_UNREAD = 'Security repair ran, but the remaining findings could not be read.';

/** The loaders with a one-at-a-time guard. */
export type LoaderKey = 'overview' | 'health' | 'agents' | 'skills' | 'snapshot' | 'backups';
/** The loaders whose last load decides whether a section's showing loads again. */
export type LastLoadKey = 'agents' | 'skills' | 'backups' | 'snapshot';

export interface DashboardSessionState {
  /** The open card, none before the first opening. */
  card: InstanceCard | null;
  generation: number;
  overview: DashboardOverviewState;
  load: { status: LoadStatus; message: ShownText };
  health: SystemHealthState & { status: LoadStatus; message: ShownText };
  repair: { status: RepairStatus; message: ShownText; target: string | null };
  /** The state of each slotted section for the open instance (its own shape, see sectionSlots.tsx). */
  sections: Partial<Record<SlotSection, unknown>>;
  inFlight: Readonly<Record<LoaderKey, boolean>>;
  lastLoadedMs: Readonly<Record<LastLoadKey, number | null>>;
}

/** What the session needs of the record list. */
export interface RecordsPort {
  snapshot(): { records: InstanceRecord[] };
  updateInstanceRecord(cardId: string, change: (record: InstanceRecord) => InstanceRecord): boolean;
}

export interface DashboardSessionDeps {
  records(): RecordsPort | null;
  language(): UiLanguage;
  now(): number;
}

const NO_FLIGHTS: Record<LoaderKey, boolean> = { overview: false, health: false, agents: false, skills: false, snapshot: false, backups: false };
const NEVER_LOADED: Record<LastLoadKey, number | null> = { agents: null, skills: null, backups: null, snapshot: null };

function freshState(card: InstanceCard | null, generation: number): DashboardSessionState {
  return {
    card,
    generation,
    overview: INITIAL_OVERVIEW,
    load: { status: 'idle', message: NO_TEXT },
    health: { ...INITIAL_HEALTH, status: 'idle', message: NO_TEXT },
    repair: { status: 'idle', message: NO_TEXT, target: null },
    sections: {},
    inFlight: NO_FLIGHTS,
    lastLoadedMs: NEVER_LOADED,
  };
}

export type LoaderTask = (generation: number, record: InstanceRecord) => Promise<void>;

export interface DashboardSession {
  snapshot(): DashboardSessionState;
  subscribe(listener: () => void): () => void;
  /** Replaces what the session reads the records and the language from. */
  attach(deps: Partial<DashboardSessionDeps>): void;
  /**
   * Shows a card. A card of another id, or another copy of the same card
   * (the shell hands over a fresh copy at every opening), starts a new
   * generation with everything reset; the same copy again (the tab was
   * switched and back) keeps the state.
   */
  show(card: InstanceCard): void;
  /** The record of the open card, if the list has one. */
  currentRecord(): InstanceRecord | undefined;
  isCurrent(generation: number): boolean;
  refreshOverview(silent?: boolean): Promise<void>;
  refreshHealth(silent?: boolean): Promise<void>;
  repair(target: string): Promise<void>;
  /** The skills screen of the open instance. */
  skills(): SkillsScreen | null;
  setSectionState<S>(section: SlotSection, generation: number, change: (current: S | undefined) => S): void;
  /**
   * Runs a loader once at a time: nothing when there is no record; its
   * in-flight mark is dropped with the generation. A call while the loader
   * runs does nothing, or, with `followUp`, runs once after it (several such
   * calls share that one run, with the task of the latest): a load asked for
   * after a change must read what the change left, not what a load begun
   * before it read.
   */
  runLoader(key: LoaderKey, task: LoaderTask, options?: { followUp?: boolean }): Promise<void>;
  markLoaded(key: LastLoadKey, generation: number): void;
  updateRecord(cardId: string, change: (record: InstanceRecord) => InstanceRecord): boolean;
}

export function createDashboardSession(initialDeps: Partial<DashboardSessionDeps> = {}): DashboardSession {
  const deps: DashboardSessionDeps = { records: () => null, language: () => 'en-US', now: Date.now, ...initialDeps };
  let state = freshState(null, 0);
  let skills: SkillsScreen | null = null;
  const listeners = createListeners();

  function publish(next: DashboardSessionState): void {
    state = next;
    listeners.notify();
  }

  /** Applies a change only while the generation is the current one. */
  function applyIf(generation: number, change: (current: DashboardSessionState) => DashboardSessionState): boolean {
    if (generation !== state.generation) {
      return false;
    }
    publish(change(state));
    return true;
  }

  const recordOf = (cardId: string | undefined) =>
    cardId === undefined ? undefined : deps.records()?.snapshot().records.find((record) => record.card?.id === cardId);
  const currentRecord = () => recordOf(state.card?.id);
  const timedOut = () => translate('app.dashboard_request_timed_out', deps.language());

  function setFlight(generation: number, key: LoaderKey, value: boolean): void {
    applyIf(generation, (current) => ({ ...current, inFlight: { ...current.inFlight, [key]: value } }));
  }

  function updateRecord(cardId: string, change: (record: InstanceRecord) => InstanceRecord): boolean {
    return deps.records()?.updateInstanceRecord(cardId, change) ?? false;
  }

  function createSkills(card: InstanceCard, generation: number): SkillsScreen {
    const skillsOfRecord = recordOf(card.id)?.skills;
    return createSkillsScreen(initialSkillsState(skillsOfRecord), {
      target: () => {
        const record = recordOf(card.id);
        return record === undefined ? undefined : remoteFromRecord(record);
      },
      now: () => deps.now(),
      onChange(screen, change) {
        if (change.kind === 'category') {
          return;
        }
        if (change.kind === 'synced') {
          applyIf(generation, (current) => ({ ...current, lastLoadedMs: { ...current.lastLoadedMs, skills: deps.now() } }));
        }
        updateRecord(card.id, (record) => {
          const saved = record.skills ?? { selectedCategory: 'all', installedSkillIds: [], statusBySkillId: {} };
          if (change.kind === 'failed') {
            return { ...record, skills: { ...saved, statusBySkillId: { ...saved.statusBySkillId, [change.skillId]: 'error' } } };
          }
          const statusBySkillId =
            change.kind === 'synced'
              ? { ...screen.statuses }
              : { ...saved.statusBySkillId, [change.skillId]: screen.statuses[change.skillId] ?? 'pending' };
          return {
            ...record,
            skills: { selectedCategory: screen.category, installedSkillIds: [...screen.installed], statusBySkillId },
          };
        });
      },
    });
  }

  function refreshOverview(silent = true): Promise<void> {
    return runLoader('overview', (generation, record) => loadOverview(generation, record, silent));
  }

  async function loadOverview(generation: number, record: InstanceRecord, silent: boolean): Promise<void> {
    if (state.overview.lastUpdatedMs === null && !silent) {
      applyIf(generation, (current) => ({ ...current, load: { status: 'loading', message: NO_TEXT } }));
    }
    const remote = remoteFromRecord(record);
    let accumulated = '';
    const failedLoad = (detail: string) => ({ status: 'error' as const, message: failedToLoadDashboard(detail) });
    const accumulatedLoad = (current: DashboardSessionState) =>
      accumulated === '' ? current.load : failedLoad(shownError(accumulated));

    try {
      const status = await withRequestTimeout(
        remote === undefined
          ? runCommand('load_quorvane_dashboard_service_status')
          : runCommand('load_quorvane_remote_dashboard_service_status', remote),
        DASHBOARD_TIMINGS.serviceStatusTimeoutMs,
        timedOut(),
      );
      accumulated = appendSourceError(accumulated, status.sourceError);
      const applied = applyIf(generation, (current) => ({
        ...current,
        overview: mergeServiceStatus(current.overview, status, accumulated, deps.now()),
        load: accumulated === '' ? { status: 'idle', message: NO_TEXT } : failedLoad(shownError(accumulated)),
      }));
      if (!applied) {
        return;
      }
    } catch (error) {
      // Without the gateway's state the other reads would only repeat its failure.
      const text = errorText(error).trim();
      applyIf(generation, (current) => ({ ...current, overview: { ...current.overview, securityError: text }, load: failedLoad(text) }));
      return;
    }

    const lists = providerIdLists();
    try {
      const snapshot = await withRequestTimeout(
        remote === undefined
          ? runCommand('load_quorvane_local_setup_snapshot', lists)
          : runCommand('load_quorvane_remote_setup_snapshot', { ...remote, ...lists }),
        DASHBOARD_TIMINGS.snapshotTimeoutMs,
        timedOut(),
      );
      if (!applyIf(generation, (current) => ({ ...current, overview: mergeSnapshot(current.overview, snapshot) }))) {
        return;
      }
    } catch (error) {
      accumulated = appendSourceError(accumulated, errorText(error));
      if (!applyIf(generation, (current) => ({ ...current, load: accumulatedLoad(current) }))) {
        return;
      }
    }

    const failed = (loaded: 'tokenStatsLoaded' | 'securityAlertsLoaded' | 'installedSkillsLoaded') => (error: unknown) => {
      accumulated = appendSourceError(accumulated, errorText(error));
      applyIf(generation, (current) => ({
        ...current,
        overview: {
          ...current.overview,
          [loaded]: true,
          ...(loaded === 'securityAlertsLoaded' ? { securityAlertsUnknown: true, securityError: errorText(error).trim() } : {}),
          sourceError: accumulated,
        },
        load: accumulatedLoad(current),
      }));
    };
    // A source that reports its own failures in `sourceError`: they join the accumulated text.
    const readSource = <A extends { sourceError?: string | null }>(
      request: Promise<A>,
      merge: (overview: DashboardOverviewState, answer: A, accumulated: string, now: number) => DashboardOverviewState,
      loaded: 'tokenStatsLoaded' | 'securityAlertsLoaded',
    ) =>
      withRequestTimeout(request, DASHBOARD_TIMINGS.detailTimeoutMs, timedOut()).then((answer) => {
        accumulated = appendSourceError(accumulated, answer.sourceError);
        applyIf(generation, (current) => ({
          ...current,
          overview: merge(current.overview, answer, accumulated, deps.now()),
          load: accumulatedLoad(current),
        }));
      }, failed(loaded));
    const skills = allSkillLookups();
    await Promise.allSettled([
      readSource(
        remote === undefined
          ? runCommand('load_quorvane_dashboard_token_stats')
          : runCommand('load_quorvane_remote_dashboard_token_stats', remote),
        mergeTokenStats,
        'tokenStatsLoaded',
      ),
      readSource(
        remote === undefined
          ? runCommand('load_quorvane_dashboard_security_alerts')
          : runCommand('load_quorvane_remote_dashboard_security_alerts', remote),
        mergeSecurityAlerts,
        'securityAlertsLoaded',
      ),
      withRequestTimeout(
        remote === undefined
          ? runCommand('load_quorvane_skills_status', { skills })
          : runCommand('load_quorvane_remote_skills_status', { ...remote, skills }),
        DASHBOARD_TIMINGS.detailTimeoutMs,
        timedOut(),
      ).then((answer) => {
        applyIf(generation, (current) => ({ ...current, overview: mergeInstalledSkills(current.overview, answer.statuses) }));
      }, failed('installedSkillsLoaded')),
    ]);
  }

  function refreshHealth(silent = true): Promise<void> {
    return runLoader('health', (generation, record) => loadHealth(generation, record, silent));
  }

  async function loadHealth(generation: number, record: InstanceRecord, silent: boolean): Promise<void> {
    if (state.health.lastUpdatedMs === null && !silent) {
      applyIf(generation, (current) => ({ ...current, health: { ...current.health, status: 'loading' } }));
    }
    const remote = remoteFromRecord(record);
    try {
      const answer = await withRequestTimeout(
        remote === undefined ? runCommand('load_quorvane_system_health') : runCommand('load_quorvane_remote_system_health', remote),
        DASHBOARD_TIMINGS.healthTimeoutMs,
        timedOut(),
      );
      const health = mergeHealth(answer, deps.now());
      applyIf(generation, (current) => ({
        ...current,
        health: {
          ...health,
          status: health.sourceError === '' ? 'idle' : 'error',
          message: { text: health.sourceError },
        },
      }));
    } catch (error) {
      const text = errorText(error).trim();
      applyIf(generation, (current) => ({
        ...current,
        health: { ...current.health, status: 'error', message: { text }, sourceError: text },
      }));
    }
  }

  async function repair(target: string): Promise<void> {
    const generation = state.generation;
    const record = currentRecord();
    if (record?.installType !== 'local') {
      applyIf(generation, (current) => ({
        ...current,
        repair: {
          status: 'error',
          message: { key: 'app.local_security_repair_is_only_available_for_local_installation_mode', text: '' },
          target: null,
        },
      }));
      return;
    }
    if (state.repair.status === 'running') {
      return;
    }
    applyIf(generation, (current) => ({ ...current, repair: { status: 'running', message: NO_TEXT, target } }));
    try {
      // No limit of its own: the native repair bounds each of its two attempts,
      // and giving up earlier would let its fallback apply fixes unseen while
      // a second repair starts over it.
      const answer = await runCommand('repair_quorvane_security_config_with_request', {});
      const message = typeof answer.message === 'string' ? answer.message.trim() : '';
      const applied = applyIf(generation, (current) => ({
        ...current,
        repair: {
          ...current.repair,
          status: message === REPAIR_FINDINGS_UNREAD ? 'unread' : 'success',
          message: message === '' ? { key: 'app.security_repair_completed', text: '' } : { text: message },
        },
      }));
      if (applied) {
        await refreshOverview(true);
      }
    } catch (error) {
      applyIf(generation, (current) => ({
        ...current,
        repair: { ...current.repair, status: 'error', message: { key: 'app.failed_to_repair_security_settings', text: errorText(error).trim() } },
      }));
    } finally {
      applyIf(generation, (current) => ({ ...current, repair: { ...current.repair, target: null } }));
    }
  }

  // The run asked for while a loader was running, per loader: it starts when that one ends.
  const followUps = new Map<LoaderKey, { task: LoaderTask; done: Promise<void>; settle: () => void }>();

  function queueFollowUp(key: LoaderKey, task: LoaderTask): Promise<void> {
    const queued = followUps.get(key);
    if (queued !== undefined) {
      queued.task = task;
      return queued.done;
    }
    let settle = () => {};
    const done = new Promise<void>((resolve) => (settle = resolve));
    followUps.set(key, { task, done, settle });
    return done;
  }

  function startFollowUp(key: LoaderKey): void {
    const queued = followUps.get(key);
    if (queued !== undefined) {
      followUps.delete(key);
      void runLoader(key, queued.task).finally(queued.settle);
    }
  }

  /** Another instance opened: what was queued for the last one never runs. */
  function dropFollowUps(): void {
    for (const queued of followUps.values()) {
      queued.settle();
    }
    followUps.clear();
  }

  async function runLoader(key: LoaderKey, task: LoaderTask, { followUp = false }: { followUp?: boolean } = {}): Promise<void> {
    const generation = state.generation;
    const record = currentRecord();
    if (record === undefined) {
      return;
    }
    if (state.inFlight[key]) {
      return followUp ? queueFollowUp(key, task) : undefined;
    }
    setFlight(generation, key, true);
    try {
      await task(generation, record);
    } finally {
      setFlight(generation, key, false);
      if (generation === state.generation) {
        startFollowUp(key);
      }
    }
  }

  return {
    snapshot: () => state,
    subscribe: listeners.subscribe,
    attach(next) {
      Object.assign(deps, next);
    },
    show(card) {
      if (state.card === card) {
        return;
      }
      skills?.dispose();
      dropFollowUps();
      const generation = state.generation + 1;
      skills = createSkills(card, generation);
      publish(freshState(card, generation));
    },
    currentRecord,
    isCurrent: (generation) => generation === state.generation,
    refreshOverview,
    refreshHealth,
    repair,
    skills: () => skills,
    setSectionState(section, generation, change) {
      applyIf(generation, (current) => ({
        ...current,
        sections: { ...current.sections, [section]: change(current.sections[section] as never) },
      }));
    },
    runLoader,
    markLoaded(key, generation) {
      applyIf(generation, (current) => ({ ...current, lastLoadedMs: { ...current.lastLoadedMs, [key]: deps.now() } }));
    },
    updateRecord,
  };
}
