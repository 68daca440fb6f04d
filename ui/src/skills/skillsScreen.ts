// The state of the skills screens (the wizard's skills step and the
// dashboard's skills section) and what their controls do: the status sync
// and one install or removal at a time. A store outside React, so that a
// step change or a section switch does not lose an action that is running.
import { errorText, type RemoteQuorvaneConnectionRequest, runCommand } from '../bridge';
import { ALL_SKILLS_CATEGORY, allSkillLookups, SKILLS, skillLookup } from '../catalogs';
import { createListeners } from '../common/observable';
import { NO_TEXT, type ShownText } from '../i18n';
import type { InstanceSkills } from '../instanceRecords';
import { SKILLS_TIMINGS } from './timings';

export type SkillSyncStatus = 'idle' | 'loading' | 'error';

export interface SkillsScreenState {
  category: string;
  search: string;
  /** Ids of the skills installed in the gateway, in the order they became so. */
  installed: readonly string[];
  /** Skill id to a status word: "pending", "success", "error" or another word the gateway gives. */
  statuses: Readonly<Record<string, string>>;
  messages: Readonly<Record<string, ShownText>>;
  /** Skill id to the installer the gateway last recommended. */
  installIds: Readonly<Record<string, string>>;
  /** The skill whose install or removal is running. */
  busy: string | null;
  sync: { status: SkillSyncStatus; message: ShownText };
  /** When the last sync succeeded. */
  syncedAtMs: number | null;
}

/** Why the state changed, so that each screen knows what to write back. */
export type SkillsChange =
  | { kind: 'category' }
  | { kind: 'synced' }
  | { kind: 'applied'; skillId: string }
  | { kind: 'failed'; skillId: string };

export interface SkillsScreenOptions {
  /** The gateway's host for every request: none for this machine. Read at each request. */
  target(): RemoteQuorvaneConnectionRequest | undefined;
  /** Called after the state changed for one of the reasons above. */
  onChange?(state: SkillsScreenState, change: SkillsChange): void;
  now?(): number;
}

export interface SkillsScreen {
  snapshot(): SkillsScreenState;
  subscribe(listener: () => void): () => void;
  setCategory(category: string): void;
  setSearch(search: string): void;
  /** One status sync; a call while one runs does nothing. */
  sync(options?: { silent?: boolean }): Promise<void>;
  /** Installs a skill that is not installed, removes one that is; ignored while any skill is busy. */
  toggle(skillId: string): Promise<void>;
  /** Drops every later answer: the screen was left for another instance or wizard. */
  dispose(): void;
}

function allPending(): Record<string, string> {
  return Object.fromEntries(SKILLS.map((skill) => [skill.id, 'pending']));
}

/** The state a screen starts in: every skill pending, overlaid by what a record or the wizard holds. */
export function initialSkillsState(saved: Partial<InstanceSkills> | undefined): SkillsScreenState {
  const statuses = allPending();
  const savedStatuses = saved?.statusBySkillId;
  if (savedStatuses !== null && typeof savedStatuses === 'object') {
    for (const [id, status] of Object.entries(savedStatuses)) {
      if (typeof status === 'string') {
        statuses[id] = status;
      }
    }
  }
  const category = typeof saved?.selectedCategory === 'string' && saved.selectedCategory !== '' ? saved.selectedCategory : ALL_SKILLS_CATEGORY;
  const installed = Array.isArray(saved?.installedSkillIds) ? saved.installedSkillIds.filter((id) => typeof id === 'string') : [];
  return {
    category,
    search: '',
    installed: [...new Set(installed)],
    statuses,
    messages: {},
    installIds: {},
    busy: null,
    sync: { status: 'idle', message: NO_TEXT },
    syncedAtMs: null,
  };
}

/** The part of the state that records and the wizard's selections keep. */
export function savedSkills(state: SkillsScreenState): InstanceSkills {
  return { selectedCategory: state.category, installedSkillIds: [...state.installed], statusBySkillId: { ...state.statuses } };
}

const nonEmpty = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

function needsDependencies(state: SkillsScreenState, skillId: string): boolean {
  if (nonEmpty(state.installIds[skillId]) !== '') {
    return true;
  }
  const last = (state.messages[skillId]?.text ?? '').toLowerCase();
  return last.includes('missing requirements') || last.includes('bins:');
}

export function createSkillsScreen(initial: SkillsScreenState, options: SkillsScreenOptions): SkillsScreen {
  let state = initial;
  let syncing = false;
  let disposed = false;
  const listeners = createListeners();
  const now = options.now ?? Date.now;

  function set(next: SkillsScreenState, change?: SkillsChange): void {
    state = next;
    listeners.notify();
    if (change !== undefined) {
      options.onChange?.(state, change);
    }
  }

  function statusRequest() {
    const skills = allSkillLookups();
    const remote = options.target();
    return remote === undefined
      ? runCommand('load_quorvane_skills_status', { skills })
      : runCommand('load_quorvane_remote_skills_status', { ...remote, skills });
  }

  async function sync({ silent = false }: { silent?: boolean } = {}): Promise<void> {
    if (syncing || disposed) {
      return;
    }
    syncing = true;
    if (!silent) {
      set({ ...state, sync: { status: 'loading', message: { key: 'app.syncing_skills_status_from_quorvane', text: '' } } });
    }
    try {
      const answer = await statusRequest();
      if (disposed) {
        return;
      }
      const statuses = allPending();
      const installed: string[] = [];
      const messages: Record<string, ShownText> = {};
      const installIds: Record<string, string> = {};
      for (const item of Array.isArray(answer.statuses) ? answer.statuses : []) {
        if (typeof item?.id !== 'string') {
          continue;
        }
        if (typeof item.status === 'string') {
          statuses[item.id] = item.status;
        }
        if (item.installed === true && !installed.includes(item.id)) {
          installed.push(item.id);
        }
        const message = nonEmpty(item.message);
        if (message !== '') {
          messages[item.id] = { text: message };
        }
        const installId = nonEmpty(item.recommendedInstallId);
        if (installId !== '') {
          installIds[item.id] = installId;
        }
      }
      set(
        {
          ...state,
          statuses,
          installed,
          messages,
          installIds,
          syncedAtMs: now(),
          sync: { status: 'idle', message: silent ? NO_TEXT : { key: 'app.skills_status_synced_from_quorvane', text: '' } },
        },
        { kind: 'synced' },
      );
    } catch (error) {
      if (!disposed) {
        set({ ...state, sync: { status: 'error', message: { key: 'app.failed_to_load_skills_status_from_quorvane', text: errorText(error).trim() } } });
      }
    } finally {
      syncing = false;
    }
  }

  async function toggle(skillId: string): Promise<void> {
    const skill = SKILLS.find((row) => row.id === skillId);
    if (skill === undefined || state.busy !== null || disposed) {
      return;
    }
    const action = state.installed.includes(skillId) ? 'remove' : 'install';
    const progress: ShownText =
      action === 'remove'
        ? { key: 'app.removing', text: '' }
        : { key: needsDependencies(state, skillId) ? 'app.installing_dependencies' : 'app.installing_skill', text: '' };
    const installId = nonEmpty(state.installIds[skillId]);
    set({
      ...state,
      busy: skillId,
      sync: { status: 'idle', message: NO_TEXT },
      statuses: { ...state.statuses, [skillId]: 'pending' },
      messages: { ...state.messages, [skillId]: progress },
    });

    const enabling =
      action === 'install'
        ? setTimeout(() => {
            if (!disposed && state.messages[skillId] === progress) {
              set({ ...state, messages: { ...state.messages, [skillId]: { key: 'app.enabling_skill', text: '' } } });
            }
          }, SKILLS_TIMINGS.enablingMessageMs)
        : undefined;

    const remote = options.target();
    const request = {
      ...skillLookup(skill),
      action,
      ...(installId === '' ? {} : { installId }),
      ...(remote === undefined ? {} : { remote }),
    } as const;
    try {
      const answer = await runCommand('apply_quorvane_skill', request);
      if (disposed) {
        return;
      }
      const installed = state.installed.filter((id) => id !== skillId);
      if (answer.installed === true) {
        installed.push(skillId);
      }
      const recommended = nonEmpty(answer.recommendedInstallId);
      set(
        {
          ...state,
          installed,
          statuses: { ...state.statuses, [skillId]: typeof answer.status === 'string' ? answer.status : 'pending' },
          messages: { ...state.messages, [skillId]: { text: typeof answer.message === 'string' ? answer.message : '' } },
          installIds: recommended === '' ? state.installIds : { ...state.installIds, [skillId]: recommended },
        },
        { kind: 'applied', skillId },
      );
    } catch (error) {
      if (!disposed) {
        set(
          {
            ...state,
            statuses: { ...state.statuses, [skillId]: 'error' },
            messages: { ...state.messages, [skillId]: { key: 'app.failed_to_update_skill', text: errorText(error).trim() } },
          },
          { kind: 'failed', skillId },
        );
      }
    } finally {
      clearTimeout(enabling);
      if (!disposed) {
        set({ ...state, busy: null });
      }
    }
  }

  return {
    snapshot: () => state,
    subscribe: listeners.subscribe,
    setCategory(category) {
      if (category !== state.category) {
        set({ ...state, category }, { kind: 'category' });
      }
    },
    setSearch(search) {
      set({ ...state, search });
    },
    sync,
    toggle,
    dispose() {
      disposed = true;
      listeners.clear();
    },
  };
}
