// The agents section's state for the open instance and what it does: sync
// the gateway's agents into the record, create and delete agents, and edit
// the details only the record keeps.
import { errorText, type RemoteQuorvaneConnectionRequest, runCommand } from '../bridge';
import { modelRefFor } from '../catalogs';
import { NO_TEXT, type ShownText, translate, type UiLanguage } from '../i18n';
import type { InstanceRecord } from '../instanceRecords';
import {
  type AgentEntry,
  agentPaths,
  agentSlugCore,
  configuredChannels,
  configuredModelProviders,
  mergeRuntimeAgents,
  modelCandidates,
  NO_EXPLICIT_RULES,
  proposedAgentName,
  recordAgents,
} from './agentEntries';

export interface AgentForm {
  agentName: string;
  role: string;
  appellation: string;
  /** A configured model provider id, or "" for none. */
  modelProvider: string;
  /** A model id of that provider, or "" for none. */
  modelId: string;
  linkedChannelProviders: string[];
  isolated: boolean;
}

export interface AgentDialogState {
  open: boolean;
  mode: 'create' | 'edit';
  /** The edited entry's id and its name before the edit. */
  editedId: string | null;
  editedName: string | null;
  form: AgentForm;
  status: 'idle' | 'creating' | 'error';
  message: ShownText;
}

export interface AgentsSectionState {
  /** The last synced list; none shows the record's agents. */
  synced: AgentEntry[] | null;
  sync: { status: 'idle' | 'loading' | 'error'; message: ShownText };
  dialog: AgentDialogState;
  picker: { open: boolean; selection: string[] };
  deleteDialog: { name: string | null; status: 'idle' | 'deleting' | 'error'; message: ShownText };
  /** The agent whose details are shown; it follows the shown list by id, else by name. */
  details: { id: string; name: string } | null;
  /** Counts the section's own changes of the agents (create, delete, edit): a sync begun before one is stale. */
  changes: number;
}

const EMPTY_FORM: AgentForm = {
  agentName: '',
  role: '',
  appellation: '',
  modelProvider: '',
  modelId: '',
  linkedChannelProviders: [],
  isolated: true,
};

const CLOSED_DIALOG: AgentDialogState = {
  open: false,
  mode: 'create',
  editedId: null,
  editedName: null,
  form: EMPTY_FORM,
  status: 'idle',
  message: NO_TEXT,
};

export const INITIAL_AGENTS_STATE: AgentsSectionState = {
  synced: null,
  sync: { status: 'idle', message: NO_TEXT },
  dialog: CLOSED_DIALOG,
  picker: { open: false, selection: [] },
  deleteDialog: { name: null, status: 'idle', message: NO_TEXT },
  details: null,
  changes: 0,
};

/** What the operations need of the dashboard's section context. */
export interface AgentsContext {
  record: InstanceRecord | undefined;
  remote: RemoteQuorvaneConnectionRequest | undefined;
  setState(change: (current: AgentsSectionState | undefined) => AgentsSectionState): void;
  updateRecord(change: (record: InstanceRecord) => InstanceRecord): boolean;
  runSync(options?: { silent?: boolean }): Promise<void>;
}

const stateOf = (current: AgentsSectionState | undefined) => current ?? INITIAL_AGENTS_STATE;

/** The section's state as it is now (the setter hands it over and keeps it). */
function readState(context: Pick<AgentsContext, 'setState'>): AgentsSectionState {
  let now = INITIAL_AGENTS_STATE;
  context.setState((current) => (now = stateOf(current)));
  return now;
}
const withRemote = (remote: RemoteQuorvaneConnectionRequest | undefined) => (remote === undefined ? {} : { remote });
const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/** The agents the section shows: the last synced list, else the record's. */
export function shownAgents(state: AgentsSectionState | undefined, record: InstanceRecord | undefined): AgentEntry[] {
  return state?.synced ?? (record === undefined ? [] : recordAgents(record));
}

/** The entry the details dialog shows, found in the shown list by id, else by name. */
export function detailsEntry(state: AgentsSectionState | undefined, agents: readonly AgentEntry[]): AgentEntry | undefined {
  const details = state?.details;
  if (details == null) {
    return undefined;
  }
  return agents.find((agent) => agent.id === details.id) ?? agents.find((agent) => sameName(agent.name, details.name));
}

/**
 * Reads the gateway's agents and writes them, merged with what only the
 * record knows, into the record. A failure leaves the record's agents shown.
 */
export async function syncAgents(context: AgentsContext, { silent = true, markLoaded }: { silent?: boolean; markLoaded?: () => void } = {}): Promise<void> {
  const { record, remote } = context;
  if (record === undefined) {
    return;
  }
  const changesAtStart = readState(context).changes;
  if (!silent) {
    context.setState((current) => ({
      ...stateOf(current),
      sync: { status: 'loading', message: { key: 'app.syncing_agents_from_quorvane', text: '' } },
    }));
  }
  try {
    const answer = remote === undefined ? await runCommand('load_quorvane_agents_list') : await runCommand('load_quorvane_remote_agents_list', remote);
    if (readState(context).changes !== changesAtStart) {
      // The list was read before an agent was created, deleted or edited here:
      // it would bring back what is gone or drop what is new. The sync asked
      // for by that change reads the gateway again.
      context.setState((current) => {
        const state = stateOf(current);
        return state.sync.status === 'loading' ? { ...state, sync: { status: 'idle', message: NO_TEXT } } : state;
      });
      return;
    }
    const listed = Array.isArray(answer?.agents) ? answer.agents : [];
    const merged = mergeRuntimeAgents(listed, record);
    if (JSON.stringify(merged) !== JSON.stringify(recordAgents(record))) {
      context.updateRecord((current) => ({ ...current, agents: mergeRuntimeAgents(listed, current) }));
    }
    context.setState((current) => ({
      ...stateOf(current),
      synced: merged,
      sync: { status: 'idle', message: silent ? NO_TEXT : { key: 'app.agents_loaded_from_quorvane', text: '' } },
    }));
  } catch {
    context.setState((current) => ({
      ...stateOf(current),
      synced: null,
      sync: { status: 'error', message: { key: 'app.failed_to_load_agents_from_quorvane_showing_local_record_data', text: '' } },
    }));
  } finally {
    // A failed sync waits for the next showing after the usual pause too.
    markLoaded?.();
  }
}

/** "Add Agent": the form of a new agent, with a free name and the instance's first model and channel. */
export function openCreateDialog(context: AgentsContext): void {
  const { record } = context;
  if (record === undefined) {
    return;
  }
  context.setState((current) => {
    const state = stateOf(current);
    const provider = configuredModelProviders(record)[0] ?? '';
    const models = modelCandidates(record, provider);
    const channel = configuredChannels(record)[0];
    const form: AgentForm = {
      agentName: proposedAgentName(record.role, shownAgents(state, record)),
      role: '',
      appellation: '',
      modelProvider: provider,
      modelId: (record.models?.selectedModelIds ?? []).find((id) => models.includes(id)) ?? '',
      linkedChannelProviders: channel === undefined ? [] : [channel],
      isolated: true,
    };
    return { ...state, dialog: { ...CLOSED_DIALOG, open: true, form }, picker: { open: false, selection: [] } };
  });
}

/** The status button of a card: the form of that agent. */
export function openEditDialog(context: AgentsContext, entry: AgentEntry): void {
  const { record } = context;
  const configured = configuredModelProviders(record);
  const provider = configured.includes(entry.modelProvider) ? entry.modelProvider : (configured[0] ?? '');
  const models = modelCandidates(record, provider);
  const linked = entry.linkedChannelProviderIds.length > 0 ? entry.linkedChannelProviderIds : [entry.channelProvider];
  const form: AgentForm = {
    agentName: entry.name,
    role: entry.role,
    appellation: entry.appellation || entry.name,
    modelProvider: provider,
    modelId: entry.modelIds.find((id) => models.includes(id)) ?? '',
    linkedChannelProviders: [...new Set(linked.map((id) => id.trim()).filter((id) => id !== '' && id !== 'none'))],
    isolated: entry.isolated,
  };
  context.setState((current) => ({
    ...stateOf(current),
    dialog: { ...CLOSED_DIALOG, open: true, mode: 'edit', editedId: entry.id, editedName: entry.name, form },
    picker: { open: false, selection: [] },
  }));
}

/** A click outside the agent dialog: closed, back to create mode, nothing pending. Not while creating. */
export function closeAgentDialog(context: AgentsContext): void {
  context.setState((current) => {
    const state = stateOf(current);
    if (state.dialog.status === 'creating') {
      return state;
    }
    return { ...state, dialog: CLOSED_DIALOG, picker: { open: false, selection: [] } };
  });
}

export function changeForm(context: AgentsContext, change: (form: AgentForm) => AgentForm): void {
  context.setState((current) => {
    const state = stateOf(current);
    return { ...state, dialog: { ...state.dialog, form: change(state.dialog.form) } };
  });
}

/** Choosing a model provider keeps the model when the provider has it, else takes the provider's first. */
export function chooseModelProvider(context: AgentsContext, providerId: string): void {
  const candidates = modelCandidates(context.record, providerId);
  changeForm(context, (form) => ({
    ...form,
    modelProvider: providerId,
    modelId: candidates.includes(form.modelId) ? form.modelId : (candidates[0] ?? ''),
  }));
}

export function openPicker(context: AgentsContext): void {
  context.setState((current) => {
    const state = stateOf(current);
    return { ...state, picker: { open: true, selection: [...state.dialog.form.linkedChannelProviders] } };
  });
}

export function togglePicked(context: AgentsContext, channelId: string): void {
  context.setState((current) => {
    const state = stateOf(current);
    const { selection } = state.picker;
    const next = selection.includes(channelId) ? selection.filter((id) => id !== channelId) : [...selection, channelId];
    return { ...state, picker: { ...state.picker, selection: next } };
  });
}

export function closePicker(context: AgentsContext, confirm: boolean): void {
  context.setState((current) => {
    const state = stateOf(current);
    const dialog = confirm ? { ...state.dialog, form: { ...state.dialog.form, linkedChannelProviders: [...state.picker.selection] } } : state.dialog;
    return { ...state, dialog, picker: { open: false, selection: [] } };
  });
}

/** What the form will send: trimmed texts, and the id the gateway and the folders get. */
export interface AgentDraft {
  name: string;
  slug: string;
  role: string;
  appellation: string;
  modelProvider: string;
  modelId: string;
  linked: string[];
  isolated: boolean;
}

/** The form's values, or none while a required one is missing or the name gives no id. */
export function agentDraft(form: AgentForm, record: InstanceRecord | undefined): AgentDraft | undefined {
  const name = form.agentName.trim();
  const role = form.role.trim();
  const appellation = form.appellation.trim();
  const slug = agentSlugCore(name);
  if (name === '' || role === '' || appellation === '' || slug === '') {
    return undefined;
  }
  const modelProvider = configuredModelProviders(record).includes(form.modelProvider) ? form.modelProvider : '';
  const modelId = modelProvider !== '' && modelCandidates(record, modelProvider).includes(form.modelId) ? form.modelId : '';
  return {
    name,
    slug,
    role,
    appellation,
    modelProvider,
    modelId,
    linked: [...new Set(form.linkedChannelProviders.map((id) => id.trim()).filter((id) => id !== ''))],
    isolated: form.isolated,
  };
}

/** The identity line a custom agent keeps, in the UI language. */
export function agentIdentity(role: string, appellation: string, isolated: boolean, language: UiLanguage): string {
  if (language === 'zh-CN') {
    const yesNo = translate(isolated ? 'app.yes' : 'app.no', language);
    return `角色设定：${role}；角色称呼：${appellation}；${translate('app.independent_agent', language)}：${yesNo}。`;
  }
  return `Role setting: ${role}; appellation: ${appellation}; independent mode: ${isolated ? 'yes' : 'no'}.`;
}

function randomSuffix(): string {
  return Array.from({ length: 5 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
}

/** The record's entry of a created agent, named as the gateway knows it. */
export function createdAgentEntry(draft: AgentDraft, language: UiLanguage): AgentEntry {
  return {
    id: `agent-${draft.slug}-${randomSuffix()}`,
    name: draft.slug,
    appellation: draft.appellation,
    role: draft.role,
    identity: agentIdentity(draft.role, draft.appellation, draft.isolated, language),
    channelProvider: draft.linked[0] ?? 'none',
    linkedChannelProviderIds: draft.linked,
    channelBindings: draft.linked.length > 0 ? draft.linked : [NO_EXPLICIT_RULES],
    modelProvider: draft.modelProvider || 'none',
    modelIds: draft.modelId === '' ? [] : [draft.modelId],
    ...agentPaths(draft.slug, draft.isolated),
    isolated: draft.isolated,
    status: 'ready',
    source: 'custom',
  };
}

/** The request of `create_quorvane_agent`: the slug as id, the model as "<provider>/<model>". */
export function createAgentRequest(draft: AgentDraft, remote: RemoteQuorvaneConnectionRequest | undefined) {
  return {
    agentId: draft.slug,
    ...agentPaths(draft.slug, draft.isolated),
    ...(draft.modelProvider !== '' && draft.modelId !== '' ? { model: modelRefFor(draft.modelProvider, draft.modelId) } : {}),
    bindings: draft.linked,
    ...withRemote(remote),
  };
}

/**
 * The dialog's primary button. Creating sends the agent to the gateway and
 * syncs; editing changes only the record, and only what the gateway does
 * not own (name, model and folders stay as created).
 */
export async function saveAgent(context: AgentsContext, language: UiLanguage): Promise<void> {
  const { dialog } = readState(context);
  const draft = agentDraft(dialog.form, context.record);
  if (!dialog.open || dialog.status === 'creating' || draft === undefined) {
    return;
  }
  if (dialog.mode === 'edit') {
    const isEdited = (agent: AgentEntry) => agent.id === dialog.editedId || sameName(agent.name, dialog.editedName ?? '');
    const edit = (agent: AgentEntry): AgentEntry =>
      isEdited(agent)
        ? {
            ...agent,
            appellation: draft.appellation,
            role: draft.role,
            identity: agentIdentity(draft.role, draft.appellation, agent.isolated, language),
            channelProvider: draft.linked[0] ?? 'none',
            linkedChannelProviderIds: draft.linked,
          }
        : agent;
    context.updateRecord((current) => ({ ...current, agents: recordAgents(current).map(edit) }));
    context.setState((current) => {
      const state = stateOf(current);
      return {
        ...state,
        synced: state.synced?.map(edit) ?? null,
        dialog: CLOSED_DIALOG,
        picker: { open: false, selection: [] },
        details: null,
        changes: state.changes + 1,
      };
    });
    return;
  }

  context.setState((current) => {
    const state = stateOf(current);
    return { ...state, dialog: { ...state.dialog, status: 'creating', message: { key: 'app.creating_agent', text: '' } } };
  });
  try {
    await runCommand('create_quorvane_agent', createAgentRequest(draft, context.remote));
  } catch (error) {
    context.setState((current) => {
      const state = stateOf(current);
      return {
        ...state,
        dialog: { ...state.dialog, status: 'error', message: { key: 'app.failed_to_create_quorvane_agent', text: errorText(error).trim() } },
      };
    });
    return;
  }
  const entry = createdAgentEntry(draft, language);
  const put = (agents: AgentEntry[]) => [entry, ...agents.filter((agent) => !sameName(agent.name, entry.name))];
  context.updateRecord((current) => ({ ...current, agents: put(recordAgents(current)) }));
  context.setState((current) => {
    const state = stateOf(current);
    return {
      ...state,
      synced: state.synced === null ? null : put(state.synced),
      dialog: CLOSED_DIALOG,
      picker: { open: false, selection: [] },
      changes: state.changes + 1,
    };
  });
  await context.runSync({ silent: false });
  context.setState((current) => {
    const state = stateOf(current);
    return {
      ...state,
      sync: state.sync.status === 'error' ? state.sync : { status: 'idle', message: NO_TEXT },
      details: { id: entry.id, name: entry.name },
    };
  });
}

/** The edit dialog's "Delete Agent": asks about the agent being edited. */
export function openDeleteDialog(context: AgentsContext): void {
  context.setState((current) => {
    const state = stateOf(current);
    const name = state.dialog.editedName ?? state.dialog.form.agentName.trim();
    return { ...state, deleteDialog: { name, status: 'idle', message: NO_TEXT } };
  });
}

/** Cancel, or a click outside; not while deleting. */
export function closeDeleteDialog(context: AgentsContext): void {
  context.setState((current) => {
    const state = stateOf(current);
    return state.deleteDialog.status === 'deleting' ? state : { ...state, deleteDialog: INITIAL_AGENTS_STATE.deleteDialog };
  });
}

/** Deletes the agent from the gateway, then from the record, and syncs. */
export async function deleteAgent(context: AgentsContext): Promise<void> {
  let snapshot = INITIAL_AGENTS_STATE;
  context.setState((current) => {
    snapshot = stateOf(current);
    return snapshot.deleteDialog.name === null || snapshot.deleteDialog.status === 'deleting'
      ? snapshot
      : { ...snapshot, deleteDialog: { ...snapshot.deleteDialog, status: 'deleting', message: NO_TEXT } };
  });
  const { name } = snapshot.deleteDialog;
  if (name === null || snapshot.deleteDialog.status === 'deleting') {
    return;
  }
  const editedId = snapshot.dialog.editedId;
  try {
    await runCommand('delete_quorvane_agent', { agentId: name, ...withRemote(context.remote) });
  } catch (error) {
    context.setState((current) => {
      const state = stateOf(current);
      return {
        ...state,
        deleteDialog: { ...state.deleteDialog, status: 'error', message: { key: 'app.failed_to_delete_quorvane_agent', text: errorText(error).trim() } },
      };
    });
    return;
  }
  const kept = (agent: AgentEntry) => agent.id !== editedId && !sameName(agent.name, name);
  context.updateRecord((current) => ({ ...current, agents: recordAgents(current).filter(kept) }));
  context.setState((current) => {
    const state = stateOf(current);
    return {
      ...state,
      synced: state.synced?.filter(kept) ?? null,
      details: state.details !== null && sameName(state.details.name, name) ? null : state.details,
      deleteDialog: INITIAL_AGENTS_STATE.deleteDialog,
      dialog: CLOSED_DIALOG,
      picker: { open: false, selection: [] },
      changes: state.changes + 1,
    };
  });
  await context.runSync({ silent: false });
}

export function openDetails(context: AgentsContext, entry: AgentEntry): void {
  context.setState((current) => ({ ...stateOf(current), details: { id: entry.id, name: entry.name } }));
}

export function closeDetails(context: AgentsContext): void {
  context.setState((current) => ({ ...stateOf(current), details: null }));
}

/** Leaving the section: dialogs closed, the synced list dropped, statuses and messages cleared. */
export function leaveAgentsSection(context: Pick<AgentsContext, 'setState'>): void {
  // The count of changes stays: a sync still running from before must not land.
  context.setState((current) => ({ ...INITIAL_AGENTS_STATE, changes: stateOf(current).changes }));
}
