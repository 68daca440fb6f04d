// The instance's agents as the record keeps them, and how they are built:
// from the role (the default agent), from the gateway's list (a sync), and
// from the agent form (a new agent).
import type { QuorvaneAgentListItem } from '../bridge';
import { CHANNELS, MODEL_PROVIDERS } from '../catalogs';
import type { InstanceRecord, InstanceRole } from '../instanceRecords';

/** What an agent without routing bindings stores as its only binding. */
export const NO_EXPLICIT_RULES = 'default (no explicit rules)';

// A type rather than an interface, so that an entry is a record's stored agent as it is.
export type AgentEntry = {
  id: string;
  /** The gateway's agent id. */
  name: string;
  appellation: string;
  role: string;
  identity: string;
  /** A channel id or "none". */
  channelProvider: string;
  linkedChannelProviderIds: string[];
  channelBindings: string[];
  /** A model provider id or "none". */
  modelProvider: string;
  /** At most one model id. */
  modelIds: string[];
  /** Paths as the gateway reports them, "~" kept. */
  workspace: string;
  agentDir: string;
  isolated: boolean;
  status: 'ready';
  source: 'default' | 'custom';
};

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const texts = (value: unknown) => (Array.isArray(value) ? value.map(text).filter((item) => item !== '') : []);
const roleText = (role: Partial<InstanceRole> | undefined, key: keyof InstanceRole) => text(role?.[key]);

/** The agent every instance starts with, described by its role. */
export function defaultAgentEntry(record: { id: string; role?: Partial<InstanceRole> }): AgentEntry {
  const { role } = record;
  return {
    id: `agent-${record.id}-main`,
    name: 'main',
    appellation: roleText(role, 'name') || 'Assistant',
    role: roleText(role, 'title') || 'Assistant',
    identity: roleText(role, 'responsibilities') || roleText(role, 'traits') || 'Default Quorvane assistant agent.',
    channelProvider: 'none',
    linkedChannelProviderIds: [],
    channelBindings: [NO_EXPLICIT_RULES],
    modelProvider: 'none',
    modelIds: [],
    workspace: '~/.quorvane/workspace',
    agentDir: '~/.quorvane/agents/main',
    isolated: false,
    status: 'ready',
    source: 'default',
  };
}

/** A stored entry as the screens read it; records written by earlier versions may lack any field. */
export function readAgentEntry(stored: Record<string, unknown>): AgentEntry {
  const name = text(stored.name);
  return {
    id: text(stored.id) || `agent-${name}`,
    name,
    appellation: text(stored.appellation),
    role: text(stored.role),
    identity: text(stored.identity),
    channelProvider: text(stored.channelProvider) || 'none',
    linkedChannelProviderIds: texts(stored.linkedChannelProviderIds),
    channelBindings: texts(stored.channelBindings),
    modelProvider: text(stored.modelProvider) || 'none',
    modelIds: texts(stored.modelIds),
    workspace: text(stored.workspace),
    agentDir: text(stored.agentDir),
    isolated: stored.isolated === true,
    status: 'ready',
    source: stored.source === 'default' ? 'default' : 'custom',
  };
}

/** The record's agents; a record without the member has the default agent. */
export function recordAgents(record: Pick<InstanceRecord, 'id' | 'role'> & { agents?: unknown }): AgentEntry[] {
  if (!Array.isArray(record.agents)) {
    return [defaultAgentEntry(record)];
  }
  return record.agents
    .filter((stored): stored is Record<string, unknown> => typeof stored === 'object' && stored !== null)
    .map(readAgentEntry);
}

/**
 * The slug the gateway's id and the agent's folders are made of: lower case,
 * runs of anything but a-z, 0-9, "_" and "-" as one "-", no "-" at either end.
 * Empty when the name has nothing of these.
 */
export function agentSlugCore(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, '-')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '');
}

/** The slug of a name, or "agent-<now>" for a name that has none. */
export function agentSlug(name: string, nowMs: number = Date.now()): string {
  return agentSlugCore(name) || `agent-${nowMs}`;
}

/** The name a new agent is offered: the role title's slug, numbered past the names taken. */
export function proposedAgentName(role: Partial<InstanceRole> | undefined, agents: readonly AgentEntry[], nowMs: number = Date.now()): string {
  const base = agentSlug(roleText(role, 'title') || 'agent', nowMs);
  const taken = new Set(agents.map((agent) => agent.name.toLowerCase()));
  let name = base;
  for (let n = 2; taken.has(name.toLowerCase()); n += 1) {
    name = `${base}-${n}`;
  }
  return name;
}

function splitModel(model: string): { provider: string; name: string } {
  const slash = model.indexOf('/');
  return slash < 0 ? { provider: '', name: model } : { provider: model.slice(0, slash).trim(), name: model.slice(slash + 1).trim() };
}

/**
 * The agents of the gateway's list as entries: what the gateway reports, with
 * what only the record knows (appellation, role, identity, linked channels,
 * independence, source) taken from the record's entry of the same name.
 */
export function mergeRuntimeAgents(
  list: readonly Partial<QuorvaneAgentListItem>[],
  record: Pick<InstanceRecord, 'id' | 'role'> & { agents?: unknown },
): AgentEntry[] {
  const roleTitle = roleText(record.role, 'title') || 'Assistant';
  const identityDefault = roleText(record.role, 'responsibilities') || roleText(record.role, 'traits') || 'Quorvane agent.';
  const byName = new Map<string, AgentEntry>();
  for (const entry of recordAgents(record)) {
    const key = entry.name.toLowerCase();
    if (!byName.has(key)) {
      byName.set(key, entry);
    }
  }
  return list
    .filter((agent) => text(agent?.id) !== '')
    .map((agent) => {
      const id = text(agent.id);
      const known = byName.get(id.toLowerCase());
      const routes = texts(agent.routes);
      const model = text(agent.model);
      const split = splitModel(model);
      const modelName = text(agent.modelName) || split.name;
      const linked = known?.linkedChannelProviderIds ?? [];
      return {
        id: known?.id || `runtime-${id}`,
        name: id,
        appellation: known?.appellation || id,
        role: known?.role || (agent.isDefault === true ? roleTitle : 'Agent'),
        identity: known?.identity || (routes.length > 0 ? routes.join('; ') : identityDefault),
        // The record's linked channels are what the user chose for this agent;
        // the gateway's list has no such field to replace them with.
        channelProvider: linked[0] ?? 'none',
        linkedChannelProviderIds: [...linked],
        channelBindings: routes.length > 0 ? routes : known !== undefined && known.channelBindings.length > 0 ? known.channelBindings : [NO_EXPLICIT_RULES],
        modelProvider: text(agent.modelProvider) || split.provider || 'none',
        modelIds: modelName === '' ? [] : [modelName],
        workspace: text(agent.workspace) || '~/.quorvane/workspace',
        agentDir: text(agent.agentDir) || `~/.quorvane/agents/${id}`,
        isolated: known?.isolated ?? false,
        status: 'ready' as const,
        source: known?.source ?? (agent.isDefault === true ? 'default' : 'custom'),
      };
    });
}

/** The configured model providers: those whose status is "success" and that the catalog knows, in the map's order. */
export function configuredModelProviders(record: InstanceRecord | undefined): string[] {
  const status = record?.models?.providerStatus ?? {};
  return Object.keys(status).filter((id) => status[id] === 'success' && MODEL_PROVIDERS.some((provider) => provider.id === id));
}

/**
 * The configured channels: those whose status is "success", catalog channels
 * first in catalog order; else the record's channel when it was tested.
 */
export function configuredChannels(record: InstanceRecord | undefined): string[] {
  const status = record?.channel?.providerStatus ?? {};
  const ok = Object.keys(status).filter((id) => status[id] === 'success');
  const ordered = [
    ...CHANNELS.map((channel) => channel.id).filter((id) => ok.includes(id)),
    ...ok.filter((id) => !CHANNELS.some((channel) => channel.id === id)),
  ];
  if (ordered.length > 0) {
    return ordered;
  }
  const provider = text(record?.channel?.provider);
  return record?.channel?.tested === true && provider !== '' ? [provider] : [];
}

/** The model ids a provider's catalog row lists. */
export function catalogModelIds(providerId: string): string[] {
  return MODEL_PROVIDERS.find((provider) => provider.id === providerId)?.models.map((model) => model.id) ?? [];
}

/**
 * The models an agent of this provider may use: for the instance's own
 * provider the models chosen for it, for any other provider its catalog's.
 */
export function modelCandidates(record: InstanceRecord | undefined, providerId: string): string[] {
  const catalog = catalogModelIds(providerId);
  if (providerId !== '' && providerId === text(record?.models?.provider)) {
    return (record?.models?.selectedModelIds ?? []).filter((id) => catalog.includes(id));
  }
  return catalog;
}

/** The folders of a new agent: its own workspace when independent, the shared one otherwise. */
export function agentPaths(slug: string, isolated: boolean): { workspace: string; agentDir: string } {
  return {
    workspace: isolated ? `~/.quorvane/workspace/agents/${slug}` : '~/.quorvane/workspace',
    agentDir: `~/.quorvane/agents/${slug}/agent`,
  };
}
