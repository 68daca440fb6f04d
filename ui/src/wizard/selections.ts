// What steps 3 to 7 choose, held by the wizard so that it survives moving
// between steps, can be filled from an existing configuration, and becomes
// the record's models, channel, skills, tools and role parts at finishing.
import type { ProviderIdLists, SetupSnapshotResponse } from '../bridge';
import {
  allModelProviderIdAliases,
  CHANNELS,
  DEFAULT_CHANNEL,
  DEFAULT_MODEL_PROVIDER,
  DEFAULT_TOOL,
  findModelProvider,
  freshModelProviderForms,
  freshSettings,
  MODEL_PROVIDERS,
  type ModelProviderForm,
  providerIdAliases,
  resolveAuthOption,
  TOOLS,
} from '../catalogs';
import type {
  InstanceChannel,
  InstanceModels,
  InstanceRecord,
  InstanceRole,
  InstanceSkills,
  InstanceTools,
  ProviderStatus,
  SettingsMap,
} from '../instanceRecords';

export interface WizardModelSelection {
  /** The chosen catalog provider. */
  providerId: string;
  /** One form per catalog provider, so switching providers keeps what was typed. */
  forms: Record<string, ModelProviderForm>;
  selectedModelIds: string[];
  /** Catalog provider id to status. */
  statusByProvider: Record<string, ProviderStatus>;
}

export interface WizardSettingsSelection {
  /** The chosen catalog row. */
  providerId: string;
  /** One settings map per catalog row, fields at their defaults until typed. */
  settingsByProvider: Record<string, SettingsMap>;
  statusByProvider: Record<string, ProviderStatus>;
}

export interface WizardChannelSelection extends WizardSettingsSelection {
  /** The step's channel apply ended in success. */
  applied: boolean;
}

export interface WizardSelections {
  models: WizardModelSelection;
  channel: WizardChannelSelection;
  skills: InstanceSkills;
  tools: WizardSettingsSelection;
  role: InstanceRole;
}

function allPending(ids: readonly { id: string }[]): Record<string, ProviderStatus> {
  return Object.fromEntries(ids.map(({ id }) => [id, 'pending' as ProviderStatus]));
}

/** The selections of a freshly opened wizard: every catalog's default row, nothing typed. */
export function freshWizardSelections(): WizardSelections {
  return {
    models: {
      providerId: DEFAULT_MODEL_PROVIDER.id,
      forms: freshModelProviderForms(),
      selectedModelIds: DEFAULT_MODEL_PROVIDER.models.map((model) => model.id),
      statusByProvider: allPending(MODEL_PROVIDERS),
    },
    channel: {
      providerId: DEFAULT_CHANNEL.id,
      settingsByProvider: freshSettings(CHANNELS),
      statusByProvider: allPending(CHANNELS),
      applied: false,
    },
    skills: { selectedCategory: 'all', installedSkillIds: [], statusBySkillId: {} },
    tools: {
      providerId: DEFAULT_TOOL.id,
      settingsByProvider: freshSettings(TOOLS),
      statusByProvider: allPending(TOOLS),
    },
    role: { name: '', title: '', responsibilities: '', traits: '' },
  };
}

/** The provider ids every configuration read names: all model aliases, every channel, every tool. */
export function providerIdLists(): ProviderIdLists {
  return {
    modelProviderIds: allModelProviderIdAliases(),
    channelProviderIds: CHANNELS.map((channel) => channel.id),
    toolProviderIds: TOOLS.map((tool) => tool.id),
  };
}

const lowerTrim = (text: unknown) => (typeof text === 'string' ? text.trim().toLowerCase() : '');

function entryOf<T>(map: Record<string, T> | null | undefined, key: string): T | undefined {
  return map !== null && map !== undefined && Object.hasOwn(map, key) ? map[key] : undefined;
}

function applyModelSnapshot(models: WizardModelSelection, snapshot: SetupSnapshotResponse): WizardModelSelection {
  const chosen = MODEL_PROVIDERS.find((provider) => provider.id === snapshot.modelProviderId);
  if (chosen === undefined) {
    return models;
  }
  const forms = { ...models.forms };
  for (const provider of MODEL_PROVIDERS) {
    const form = forms[provider.id];
    if (form === undefined) {
      continue;
    }
    const mode = lowerTrim(entryOf(snapshot.modelAuthModeByProvider, provider.id));
    const rawMode = entryOf(snapshot.modelAuthModeByProvider, provider.id);
    const option =
      (mode === '' ? undefined : provider.authOptions.find((candidate) => lowerTrim(candidate.mode) === mode)) ??
      provider.authOptions.find((candidate) => candidate.id === rawMode);
    const baseUrl = String(entryOf(snapshot.modelBaseUrlByProvider, provider.id) ?? '').trim();
    forms[provider.id] = { ...form, authOptionId: option?.id ?? form.authOptionId, baseUrl: baseUrl || form.baseUrl };
  }
  const chosenMode = lowerTrim(entryOf(snapshot.modelAuthModeByProvider, chosen.id));
  const chosenOption =
    chosen.authOptions.find((candidate) => chosenMode !== '' && lowerTrim(candidate.mode) === chosenMode) ??
    resolveAuthOption(chosen, chosen.defaultAuthOptionId);
  forms[chosen.id] = { ...forms[chosen.id], authOptionId: chosenOption.id };

  const catalogIds = new Set(chosen.models.map((model) => model.id));
  const fromSelected = (snapshot.modelSelectedIds ?? []).filter((id) => catalogIds.has(id));
  const fromProvider = (entryOf(snapshot.modelIdsByProvider, chosen.id) ?? []).filter((id) => catalogIds.has(id));
  const selectedModelIds = fromSelected.length > 0 ? fromSelected : fromProvider.length > 0 ? fromProvider : models.selectedModelIds;
  return { ...models, providerId: chosen.id, forms, selectedModelIds };
}

function applySettingsSnapshot<S extends WizardSettingsSelection>(
  selection: S,
  rows: readonly { id: string }[],
  currentId: string | null,
  byProvider: Record<string, SettingsMap> | null | undefined,
): S {
  const isRow = (id: string | null | undefined) => rows.some((row) => row.id === id);
  const keys = Object.keys(byProvider ?? {});
  const chosen = isRow(currentId) ? currentId : keys.find((key) => isRow(key));
  const settingsByProvider = { ...selection.settingsByProvider };
  for (const key of keys.filter((id) => isRow(id))) {
    settingsByProvider[key] = { ...settingsByProvider[key], ...entryOf(byProvider, key) };
  }
  return { ...selection, providerId: chosen ?? selection.providerId, settingsByProvider };
}

/** Fills the selections from a configuration read back from the gateway. */
export function applySnapshotToSelections(selections: WizardSelections, snapshot: SetupSnapshotResponse): WizardSelections {
  return {
    ...selections,
    models: applyModelSnapshot(selections.models, snapshot),
    channel: applySettingsSnapshot(selections.channel, CHANNELS, snapshot.channelProviderId, snapshot.channelSettingsByProvider),
    tools: applySettingsSnapshot(selections.tools, TOOLS, snapshot.toolProviderId, snapshot.toolSettingsByProvider),
  };
}

export interface ProviderStatusMaps {
  modelProviderStatus: Record<string, ProviderStatus>;
  channelProviderStatus: Record<string, ProviderStatus>;
  toolProviderStatus: Record<string, ProviderStatus>;
}

/** The statuses the gateway reports, by catalog row: a model provider by the best of its aliases. */
export function applyProviderStatus(selections: WizardSelections, status: ProviderStatusMaps): WizardSelections {
  const modelStatus = Object.fromEntries(
    MODEL_PROVIDERS.map((provider) => {
      const found = providerIdAliases(provider).map((alias) => entryOf(status.modelProviderStatus, alias));
      const folded: ProviderStatus = found.includes('success') ? 'success' : found.includes('error') ? 'error' : 'pending';
      return [provider.id, folded];
    }),
  );
  const rowStatus = (rows: readonly { id: string }[], map: Record<string, ProviderStatus>) =>
    Object.fromEntries(rows.map(({ id }) => [id, entryOf(map, id) ?? 'pending']));
  return {
    ...selections,
    models: { ...selections.models, statusByProvider: { ...selections.models.statusByProvider, ...modelStatus } },
    channel: {
      ...selections.channel,
      statusByProvider: { ...selections.channel.statusByProvider, ...rowStatus(CHANNELS, status.channelProviderStatus) },
    },
    tools: {
      ...selections.tools,
      statusByProvider: { ...selections.tools.statusByProvider, ...rowStatus(TOOLS, status.toolProviderStatus) },
    },
  };
}

function trimmedSettings(settings: SettingsMap | undefined): SettingsMap {
  return Object.fromEntries(
    Object.entries(settings ?? {})
      .map(([key, value]) => [key.trim(), typeof value === 'string' ? value.trim() : ''])
      .filter(([key, value]) => key !== '' && value !== ''),
  );
}

/**
 * The per-provider settings a record holds: its map, with the entry of its
 * current provider overlaid by its current settings (trimmed, blanks dropped).
 */
export function recordSettingsByProvider(part: { provider?: string; settings?: SettingsMap; settingsByProvider?: Record<string, SettingsMap> } | undefined): Record<string, SettingsMap> {
  const byProvider = { ...(part?.settingsByProvider ?? {}) };
  const provider = part?.provider?.trim() ?? '';
  const current = trimmedSettings(part?.settings);
  if (provider !== '' && Object.keys(current).length > 0) {
    byProvider[provider] = { ...byProvider[provider], ...current };
  }
  return byProvider;
}

export interface RecordParts {
  models: InstanceModels;
  channel: InstanceChannel;
  skills: InstanceSkills;
  tools: InstanceTools;
  role: InstanceRole;
}

/** The record's parts of steps 3 to 7 at finishing; `existing` is the record being updated, if any. */
export function recordPartsFromSelections(
  selections: WizardSelections,
  existing: InstanceRecord | undefined,
  nowMs: number,
): RecordParts {
  const { models, channel, tools, role } = selections;
  const provider = findModelProvider(models.providerId);
  const form = models.forms[provider.id];
  const option = resolveAuthOption(provider, form?.authOptionId);
  const credential = form?.credential ?? '';
  const baseUrl = form?.baseUrl.trim() ?? '';
  const selectedModelIds = [...models.selectedModelIds];

  const channelSettings = channel.settingsByProvider[channel.providerId] ?? {};
  const toolSettings = tools.settingsByProvider[tools.providerId] ?? {};
  const roleText = (key: keyof InstanceRole) => role[key].trim() || existing?.role?.[key] || '';

  return {
    models: {
      provider: provider.id,
      apiKey: credential,
      authMode: option.mode,
      envVar: option.envVar,
      baseUrl,
      apiAdapter: provider.apiAdapter,
      usesProviderConfig: true,
      selectedModelIds,
      defaultModelRef: selectedModelIds.length > 0 ? `${provider.id}/${selectedModelIds[0]}` : undefined,
      lastRefreshedAt: nowMs,
      cachedProviders: [
        { providerId: provider.id, authMode: option.mode, baseUrl, hasCredential: credential.trim() !== '', selectedModelIds },
      ],
      providerStatus: { ...models.statusByProvider },
    },
    channel: {
      provider: channel.providerId,
      settings: { ...channelSettings },
      settingsByProvider: { ...recordSettingsByProvider(existing?.channel), [channel.providerId]: { ...channelSettings } },
      tested: channel.applied,
      testedByProvider: { ...(existing?.channel?.testedByProvider ?? {}), [channel.providerId]: channel.applied },
      providerStatus: { ...channel.statusByProvider },
    },
    skills: { ...selections.skills },
    tools: {
      provider: tools.providerId,
      settings: { ...toolSettings },
      settingsByProvider: { ...recordSettingsByProvider(existing?.tools), [tools.providerId]: { ...toolSettings } },
      lastRefreshedAt: nowMs,
      providerStatus: { ...tools.statusByProvider },
    },
    role: { name: roleText('name'), title: roleText('title'), responsibilities: roleText('responsibilities'), traits: roleText('traits') },
  };
}
