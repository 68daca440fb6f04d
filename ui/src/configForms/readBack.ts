// The gateway's configuration brought back into the screens and records:
// the provider ids every read names, what a setup snapshot or a provider
// status read means for the forms (wizard) and for a record (dashboard),
// the forms a record opens with, and the one status of a section.
// Pure functions; the reads that feed them live in readBackSync.ts.
import type { ProviderIdLists, SetupSnapshotResponse } from '../bridge';
import {
  allModelProviderIdAliases,
  CHANNELS,
  DEFAULT_MODEL_PROVIDER,
  defaultBaseUrlFor,
  MODEL_PROVIDERS,
  type ModelAuthOption,
  type ModelProviderEntry,
  providerIdAliases,
  resolveAuthOption,
  type SettingsMap,
  TOOLS,
} from '../catalogs';
import type { CachedModelProvider, InstanceRecord, ProviderStatus } from '../instanceRecords';
import {
  allPending,
  applyOutcomesOf,
  type ConfigForms,
  DEFAULT_SETTINGS_ROW,
  entryOf,
  freshConfigForms,
  type ModelForms,
  SETTINGS_ROWS,
  type SettingsForms,
  type SettingsKind,
  withApplyOutcomes,
} from './forms';

/** The provider ids every configuration read names: all model aliases, every channel, every tool. */
export function providerIdLists(): ProviderIdLists {
  return {
    modelProviderIds: allModelProviderIdAliases(),
    channelProviderIds: CHANNELS.map((channel) => channel.id),
    toolProviderIds: TOOLS.map((tool) => tool.id),
  };
}

const lowerTrim = (text: unknown) => (typeof text === 'string' ? text.trim().toLowerCase() : '');
const trimmed = (text: unknown) => (typeof text === 'string' ? text.trim() : '');
const isModelProvider = (id: unknown) => MODEL_PROVIDERS.find((provider) => provider.id === id);
const isRow = (kind: SettingsKind, id: unknown) => (SETTINGS_ROWS[kind] as readonly { id: string }[]).some((row) => row.id === id);

function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

function settingsOf(value: unknown): SettingsMap {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return {};
  }
  return Object.fromEntries(Object.entries(value).filter((entry): entry is [string, string] => typeof entry[1] === 'string'));
}

function settingsMapsOf(value: unknown): Record<string, SettingsMap> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return {};
  }
  return Object.fromEntries(Object.entries(value).map(([key, settings]): [string, SettingsMap] => [key, settingsOf(settings)]));
}

function trimmedSettings(settings: SettingsMap | undefined): SettingsMap {
  return Object.fromEntries(
    Object.entries(settings ?? {})
      .map(([key, value]): [string, string] => [key.trim(), typeof value === 'string' ? value.trim() : ''])
      .filter(([key, value]) => key !== '' && value !== ''),
  );
}

type SettingsPart = { provider?: unknown; settings?: unknown; settingsByProvider?: unknown } | null | undefined;

/**
 * The per-row settings a record holds (channel or tools): its map, with the
 * entry of its current row overlaid by its current settings (trimmed, blanks
 * dropped).
 */
export function recordSettingsByProvider(part: SettingsPart): Record<string, SettingsMap> {
  const byProvider = settingsMapsOf(part?.settingsByProvider);
  const provider = trimmed(part?.provider);
  const current = trimmedSettings(settingsOf(part?.settings));
  if (provider !== '' && Object.keys(current).length > 0) {
    byProvider[provider] = { ...byProvider[provider], ...current };
  }
  return byProvider;
}

/**
 * The status of a catalog provider in a map keyed by gateway ids: the best of
 * its aliases, so "google" shows what "google-gemini-cli" reports.
 */
export function modelStatusThroughAliases(provider: ModelProviderEntry, map: Readonly<Record<string, unknown>> | null | undefined): ProviderStatus {
  const found = providerIdAliases(provider).map((alias) => entryOf(map, alias));
  return found.includes('success') ? 'success' : found.includes('error') ? 'error' : 'pending';
}

/** The option of a provider whose mode is the given one (trimmed, any case). */
function optionByMode(provider: ModelProviderEntry, mode: string): ModelAuthOption | undefined {
  return mode === '' ? undefined : provider.authOptions.find((option) => lowerTrim(option.mode) === mode);
}

function applyModelSnapshot(models: ModelForms, snapshot: SetupSnapshotResponse): ModelForms {
  const chosen = isModelProvider(snapshot.modelProviderId);
  if (chosen === undefined) {
    return models;
  }
  const forms = { ...models.forms };
  for (const provider of MODEL_PROVIDERS) {
    const form = entryOf(forms, provider.id);
    if (form === undefined) {
      continue;
    }
    const rawMode = entryOf(snapshot.modelAuthModeByProvider, provider.id);
    const option =
      optionByMode(provider, lowerTrim(rawMode)) ?? provider.authOptions.find((candidate) => candidate.id === rawMode);
    const baseUrl = trimmed(entryOf(snapshot.modelBaseUrlByProvider, provider.id));
    forms[provider.id] = { ...form, authOptionId: option?.id ?? form.authOptionId, baseUrl: baseUrl || form.baseUrl };
  }
  const chosenOption =
    optionByMode(chosen, lowerTrim(entryOf(snapshot.modelAuthModeByProvider, chosen.id))) ??
    resolveAuthOption(chosen, chosen.defaultAuthOptionId);
  forms[chosen.id] = { ...forms[chosen.id], authOptionId: chosenOption.id };

  const catalogIds = new Set(chosen.models.map((model) => model.id));
  const fromSelected = textList(snapshot.modelSelectedIds).filter((id) => catalogIds.has(id));
  const fromProvider = textList(entryOf(snapshot.modelIdsByProvider, chosen.id)).filter((id) => catalogIds.has(id));
  const selectedModelIds = fromSelected.length > 0 ? fromSelected : fromProvider.length > 0 ? fromProvider : models.selectedModelIds;
  return { ...models, providerId: chosen.id, forms, selectedModelIds };
}

function applySettingsSnapshot<S extends SettingsForms>(forms: S, kind: SettingsKind, currentId: unknown, byProvider: unknown): S {
  const maps = settingsMapsOf(byProvider);
  const keys = Object.keys(maps).filter((key) => isRow(kind, key));
  const chosen = isRow(kind, currentId) ? (currentId as string) : keys[0];
  const settingsByProvider = { ...forms.settingsByProvider };
  for (const key of keys) {
    settingsByProvider[key] = { ...entryOf(settingsByProvider, key), ...maps[key] };
  }
  return { ...forms, providerId: chosen ?? forms.providerId, settingsByProvider };
}

/**
 * An existing configuration brought into the wizard's forms: the gateway's
 * provider becomes the chosen one (keeping the snapshot's model selection),
 * every form takes the gateway's auth mode and endpoint, typed credentials stay.
 */
export function applySnapshotToForms(forms: ConfigForms, snapshot: SetupSnapshotResponse): ConfigForms {
  return {
    models: applyModelSnapshot(forms.models, snapshot),
    channel: applySettingsSnapshot(forms.channel, 'channel', snapshot.channelProviderId, snapshot.channelSettingsByProvider),
    tools: applySettingsSnapshot(forms.tools, 'tools', snapshot.toolProviderId, snapshot.toolSettingsByProvider),
  };
}

export interface StatusMaps {
  models: Record<string, ProviderStatus>;
  channel: Record<string, ProviderStatus>;
  tools: Record<string, ProviderStatus>;
}

export interface ProviderStatusResponse {
  modelProviderStatus: Record<string, ProviderStatus>;
  channelProviderStatus: Record<string, ProviderStatus>;
  toolProviderStatus: Record<string, ProviderStatus>;
}

const asStatus = (value: unknown): ProviderStatus => (value === 'success' || value === 'error' ? value : 'pending');

/** What the gateway's provider status read says, per catalog row; a model provider by the best of its aliases. */
export function statusesFromProviderStatus(status: ProviderStatusResponse): StatusMaps {
  const rowStatus = (rows: readonly { id: string }[], map: Record<string, ProviderStatus> | undefined) =>
    Object.fromEntries(rows.map(({ id }) => [id, asStatus(entryOf(map, id))]));
  return {
    models: Object.fromEntries(MODEL_PROVIDERS.map((provider) => [provider.id, modelStatusThroughAliases(provider, status.modelProviderStatus)])),
    channel: rowStatus(CHANNELS, status.channelProviderStatus),
    tools: rowStatus(TOOLS, status.toolProviderStatus),
  };
}

/** The forms with their status maps overlaid, each row's last apply kept over what they say. */
export function overlayStatuses(forms: ConfigForms, statuses: Partial<StatusMaps>): ConfigForms {
  const overlaid = <F extends ConfigForms[keyof ConfigForms]>(part: F, next: Record<string, ProviderStatus> | undefined): F => ({
    ...part,
    statusByProvider: withApplyOutcomes({ ...part.statusByProvider, ...next }, part.lastApplyByProvider),
  });
  return {
    models: overlaid(forms.models, statuses.models),
    channel: overlaid(forms.channel, statuses.channel),
    tools: overlaid(forms.tools, statuses.tools),
  };
}

const CREDENTIAL_MODES = new Set(['api-key', 'oauth+api-key', 'token']);

type StatusPart = { providerStatus?: unknown; lastApplyByProvider?: unknown } | null | undefined;

/** A record part's status map with the gateway's statuses over it, and its last applies over those. */
function recordStatuses(part: StatusPart, statuses: Record<string, ProviderStatus>): Record<string, ProviderStatus> {
  return withApplyOutcomes({ ...statusMapOf(part?.providerStatus), ...statuses }, part?.lastApplyByProvider);
}

function hasValue(settings: Readonly<Record<string, unknown>> | null | undefined): boolean {
  return settings !== null && settings !== undefined && Object.values(settings).some((value) => typeof value === 'string' && value.trim() !== '');
}

/** What a snapshot says of every catalog row. */
export function snapshotStatuses(snapshot: SetupSnapshotResponse): StatusMaps {
  const selected = textList(snapshot.modelSelectedIds);
  const models = Object.fromEntries(
    MODEL_PROVIDERS.map((provider): [string, ProviderStatus] => {
      const configured =
        textList(entryOf(snapshot.modelIdsByProvider, provider.id)).length > 0 ||
        (snapshot.modelProviderId === provider.id && selected.length > 0);
      if (!configured) {
        return [provider.id, 'pending'];
      }
      const missingCredential = providerIdAliases(provider).some(
        (alias) =>
          CREDENTIAL_MODES.has(lowerTrim(entryOf(snapshot.modelAuthModeByProvider, alias))) &&
          entryOf(snapshot.modelHasCredentialByProvider, alias) !== true,
      );
      return [provider.id, missingCredential ? 'error' : 'success'];
    }),
  );
  const rowStatus = (rows: readonly { id: string }[], byProvider: unknown) => {
    const maps = settingsMapsOf(byProvider);
    return Object.fromEntries(rows.map(({ id }) => [id, hasValue(entryOf(maps, id)) ? 'success' : 'pending'] as [string, ProviderStatus]));
  };
  return {
    models,
    channel: rowStatus(CHANNELS, snapshot.channelSettingsByProvider),
    tools: rowStatus(TOOLS, snapshot.toolSettingsByProvider),
  };
}

/** The configured providers a snapshot reports, sorted by id; entries without model ids are left out. */
export function cachedProvidersOf(snapshot: SetupSnapshotResponse): CachedModelProvider[] {
  const byProvider = snapshot.modelIdsByProvider ?? {};
  return Object.keys(byProvider)
    .map((providerId) => ({
      providerId,
      authMode: trimmed(entryOf(snapshot.modelAuthModeByProvider, providerId)),
      baseUrl: trimmed(entryOf(snapshot.modelBaseUrlByProvider, providerId)),
      hasCredential: entryOf(snapshot.modelHasCredentialByProvider, providerId) === true,
      selectedModelIds: [...new Set(textList(entryOf(byProvider, providerId)).map((id) => id.trim()).filter((id) => id !== ''))],
    }))
    .filter((entry) => entry.selectedModelIds.length > 0)
    .sort((a, b) => (a.providerId < b.providerId ? -1 : a.providerId > b.providerId ? 1 : 0));
}

/** The default model reference a snapshot gives: the primary, else the current provider's first selected model. */
export function snapshotDefaultRef(snapshot: SetupSnapshotResponse): string | undefined {
  const primary = trimmed(snapshot.primaryModelRef);
  if (primary !== '') {
    return primary;
  }
  const provider = trimmed(snapshot.modelProviderId);
  const first = textList(snapshot.modelSelectedIds)[0];
  return provider !== '' && first !== undefined ? `${provider}/${first}` : undefined;
}

function settingsPartFromSnapshot<
  P extends { provider: string; settings: SettingsMap; settingsByProvider: Record<string, SettingsMap>; providerStatus: Record<string, ProviderStatus>; lastApplyByProvider?: unknown },
>(
  part: P | undefined,
  kind: SettingsKind,
  currentId: unknown,
  byProvider: unknown,
  statuses: Record<string, ProviderStatus>,
): Pick<P, 'provider' | 'settings' | 'settingsByProvider' | 'providerStatus'> {
  const maps = settingsMapsOf(byProvider);
  const firstKey = Object.keys(maps).find((key) => isRow(kind, key));
  const provider = isRow(kind, currentId) ? (currentId as string) : (firstKey ?? (typeof part?.provider === 'string' ? part.provider : ''));
  // Rows the gateway does not report are kept: a channel configured only in
  // the record must not lose its settings because the document lacks it.
  const settingsByProvider = { ...recordSettingsByProvider(part), ...maps };
  const fromSnapshot = entryOf(maps, provider);
  let settings: SettingsMap;
  if (fromSnapshot !== undefined) {
    settings = { ...fromSnapshot };
  } else if (provider === trimmed(part?.provider)) {
    settings = settingsOf(part?.settings);
  } else {
    // Another row without settings of its own in the document: its own entry,
    // never the settings (and token) of the row the record held before.
    settings = { ...entryOf(settingsByProvider, provider) };
  }
  return { provider, settings, settingsByProvider, providerStatus: recordStatuses(part, statuses) };
}

/**
 * A record's channel or tools part with another current row. The settings
 * follow the row: the new row's own entry (or nothing), while the settings of
 * the row it held before stay under that row's entry. So one channel's token
 * is never shown as, or saved into, another channel's settings.
 */
export function partWithProvider<P extends { provider: string; settings: SettingsMap; settingsByProvider: Record<string, SettingsMap> }>(
  part: P | undefined,
  providerId: string,
): P {
  const current = (part ?? {}) as Partial<P>;
  if (current.provider === providerId && part !== undefined) {
    return part;
  }
  const settingsByProvider = recordSettingsByProvider(current);
  return {
    ...(current as P),
    provider: providerId,
    settings: { ...entryOf(settingsByProvider, providerId) },
    settingsByProvider,
  };
}

/**
 * A record brought up to date with the gateway's configuration. The statuses
 * it computed come back beside it, for the screens that show that record.
 */
export function applySnapshotToRecord(record: InstanceRecord, snapshot: SetupSnapshotResponse, nowMs: number): { record: InstanceRecord; statuses: StatusMaps } {
  const statuses = snapshotStatuses(snapshot);
  const models = record.models ?? ({} as Partial<InstanceRecord['models']>);
  const gatewayProvider = isModelProvider(snapshot.modelProviderId)?.id;
  const provider = gatewayProvider ?? (typeof models.provider === 'string' ? models.provider : '');
  const authMode = trimmed(entryOf(snapshot.modelAuthModeByProvider, provider));
  const baseUrl = trimmed(entryOf(snapshot.modelBaseUrlByProvider, provider));
  const providerIds = textList(entryOf(snapshot.modelIdsByProvider, provider));
  const selected = textList(snapshot.modelSelectedIds);
  const selectedModelIds =
    providerIds.length > 0
      ? providerIds
      : snapshot.modelProviderId === provider && selected.length > 0
        ? selected
        : textList(models.selectedModelIds);
  // A key typed for one provider never follows the record to another: the
  // gateway holds the new provider's credential, the record does not know it.
  const providerMoved = gatewayProvider !== undefined && gatewayProvider !== models.provider;

  const nextModels: InstanceRecord['models'] = {
    ...models,
    provider,
    authMode: authMode || (typeof models.authMode === 'string' ? models.authMode : ''),
    baseUrl: baseUrl || (typeof models.baseUrl === 'string' ? models.baseUrl : ''),
    selectedModelIds,
    defaultModelRef: snapshotDefaultRef(snapshot),
    lastRefreshedAt: nowMs,
    cachedProviders: cachedProvidersOf(snapshot),
    providerStatus: recordStatuses(models, statuses.models),
  };
  if (providerMoved) {
    nextModels.apiKey = '';
    delete nextModels.envVar;
  }
  if (nextModels.defaultModelRef === undefined) {
    delete nextModels.defaultModelRef;
  }

  return {
    statuses,
    record: {
      ...record,
      models: nextModels,
      channel: {
        ...record.channel,
        ...settingsPartFromSnapshot(record.channel, 'channel', snapshot.channelProviderId, snapshot.channelSettingsByProvider, statuses.channel),
      },
      tools: {
        ...record.tools,
        ...settingsPartFromSnapshot(record.tools, 'tools', snapshot.toolProviderId, snapshot.toolSettingsByProvider, statuses.tools),
        lastRefreshedAt: nowMs,
      },
    },
  };
}

/**
 * The record's three status maps with the gateway's provider status read
 * over them (other keys kept, last applies kept over them); undefined when
 * no value would change, so the caller saves nothing.
 */
export function recordWithProviderStatus(record: InstanceRecord, status: ProviderStatusResponse): InstanceRecord | undefined {
  const maps = statusesFromProviderStatus(status);
  const next = {
    models: recordStatuses(record.models, maps.models),
    channel: recordStatuses(record.channel, maps.channel),
    tools: recordStatuses(record.tools, maps.tools),
  };
  const changed = (current: unknown, wanted: Record<string, ProviderStatus>) =>
    Object.entries(wanted).some(([id, value]) => entryOf(current as Record<string, unknown> | undefined, id) !== value);
  if (!changed(record.models?.providerStatus, next.models) && !changed(record.channel?.providerStatus, next.channel) && !changed(record.tools?.providerStatus, next.tools)) {
    return undefined;
  }
  return {
    ...record,
    models: { ...record.models, providerStatus: next.models },
    channel: { ...record.channel, providerStatus: next.channel },
    tools: { ...record.tools, providerStatus: next.tools },
  };
}

function statusMapOf(value: unknown): Record<string, ProviderStatus> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return {};
  }
  return Object.fromEntries(
    Object.entries(value).filter((entry): entry is [string, ProviderStatus] => entry[1] === 'success' || entry[1] === 'error' || entry[1] === 'pending'),
  );
}

/** The option of a provider that agrees with what a record says of it. */
function recordOption(provider: ModelProviderEntry, authMode: string, envVar: string): ModelAuthOption {
  const mode = lowerTrim(authMode);
  const variable = lowerTrim(envVar);
  const agrees = (option: ModelAuthOption) =>
    (mode === '' || lowerTrim(option.mode) === mode) && (variable === '' || lowerTrim(option.envVar) === variable);
  return provider.authOptions.find(agrees) ?? optionByMode(provider, mode) ?? resolveAuthOption(provider, provider.defaultAuthOptionId);
}

function settingsFromRecord<S extends SettingsForms>(
  fresh: S,
  current: S,
  kind: SettingsKind,
  part: (SettingsPart & { providerStatus?: unknown; lastApplyByProvider?: unknown }) | undefined,
): S {
  const byProvider = recordSettingsByProvider(part);
  const settingsByProvider = { ...fresh.settingsByProvider };
  for (const row of SETTINGS_ROWS[kind]) {
    const saved = entryOf(byProvider, row.id);
    if (saved !== undefined) {
      settingsByProvider[row.id] = { ...settingsByProvider[row.id], ...saved };
    }
  }
  return {
    ...fresh,
    providerId: isRow(kind, part?.provider) ? (part?.provider as string) : DEFAULT_SETTINGS_ROW[kind].id,
    settingsByProvider,
    statusByProvider: withApplyOutcomes({ ...allPending(SETTINGS_ROWS[kind]), ...current.statusByProvider, ...statusMapOf(part?.providerStatus) }, part?.lastApplyByProvider),
    lastApplyByProvider: applyOutcomesOf(part?.lastApplyByProvider),
  };
}

/**
 * The forms an instance's dashboard opens with: the record's provider with its
 * option, key and endpoint, its selection, and its statuses over the ones
 * the screen already has (`current`).
 */
export function loadFormsFromRecord(record: InstanceRecord | undefined, current: ConfigForms = freshConfigForms()): ConfigForms {
  const fresh = freshConfigForms();
  const models = record?.models;
  const provider = isModelProvider(models?.provider) ?? DEFAULT_MODEL_PROVIDER;
  const option = recordOption(provider, trimmed(models?.authMode), trimmed(models?.envVar));
  const baseUrl = trimmed(models?.baseUrl) || defaultBaseUrlFor(provider, option.id);
  // The record's key is the key of the record's provider; an unknown provider
  // must not lend it to the default one.
  const credential = models?.provider === provider.id && typeof models?.apiKey === 'string' ? models.apiKey : '';
  const selected = textList(models?.selectedModelIds);
  return {
    models: {
      providerId: provider.id,
      forms: { ...fresh.models.forms, [provider.id]: { ...fresh.models.forms[provider.id], authOptionId: option.id, credential, baseUrl } },
      selectedModelIds: selected.length > 0 ? selected : provider.models.map((model) => model.id),
      statusByProvider: withApplyOutcomes(
        { ...allPending(MODEL_PROVIDERS), ...current.models.statusByProvider, ...statusMapOf(models?.providerStatus) },
        models?.lastApplyByProvider,
      ),
      lastApplyByProvider: applyOutcomesOf(models?.lastApplyByProvider),
    },
    channel: settingsFromRecord(fresh.channel, current.channel, 'channel', record?.channel),
    tools: settingsFromRecord(fresh.tools, current.tools, 'tools', record?.tools),
  };
}

/** One status for a whole map: success if any entry is, else error if any is, else pending. */
export function foldStatusMap(map: Readonly<Record<string, unknown>> | null | undefined): ProviderStatus {
  const values = map === null || map === undefined || typeof map !== 'object' ? [] : Object.values(map);
  if (values.includes('success')) {
    return 'success';
  }
  return values.includes('error') ? 'error' : 'pending';
}

/**
 * What the record alone says of a configuration section: a provider is
 * configured when the gateway's document held it at the last read or the
 * user's last apply of it succeeded, and in error when that apply failed.
 * A key or a setting the record holds is no sign of either: the wizard keeps
 * what was typed in its steps whether or not an apply took it.
 */
export function recordSectionStatus(section: 'models' | 'channel' | 'tools', record: InstanceRecord | undefined): ProviderStatus {
  const part = record?.[section];
  const folded = foldStatusMap(withApplyOutcomes(statusMapOf(part?.providerStatus), part?.lastApplyByProvider));
  if (folded !== 'pending' || section !== 'channel') {
    return folded;
  }
  // "tested": the current channel's last apply or login succeeded (all that
  // records stored before the last applies were kept say of one).
  return record?.channel?.tested === true ? 'success' : 'pending';
}

/** A section's status: its screen's map when that says something, else what the record says. */
export function sectionStatus(
  section: 'models' | 'channel' | 'tools',
  screenMap: Readonly<Record<string, unknown>> | null | undefined,
  record: InstanceRecord | undefined,
): ProviderStatus {
  const fromScreen = foldStatusMap(screenMap);
  return fromScreen !== 'pending' ? fromScreen : recordSectionStatus(section, record);
}
