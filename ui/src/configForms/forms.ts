// What the model, channel and web-tool screens hold while the user edits:
// one form per catalog row (so switching rows keeps what was typed), the
// chosen row, the model selection, and the per-row status maps that the
// provider lists, menu marks and heading pills show. The wizard and the
// dashboard each keep their own copy (see formsStore.ts); the functions here
// are the edits both apply.
import {
  CHANNELS,
  DEFAULT_CHANNEL,
  DEFAULT_MODEL_PROVIDER,
  DEFAULT_TOOL,
  defaultBaseUrlFor,
  findModelProvider,
  freshModelProviderForms,
  freshSettings,
  MODEL_PROVIDERS,
  type ModelProviderForm,
  resolveAuthOption,
  type SettingsMap,
  TOOLS,
} from '../catalogs';
import type { ApplyOutcome, ProviderStatus } from '../instanceRecords';

export interface ModelForms {
  /** The chosen catalog provider. */
  providerId: string;
  /** One form per catalog provider, keyed by provider id. */
  forms: Record<string, ModelProviderForm>;
  /** The chosen model ids, in the order they were chosen. */
  selectedModelIds: string[];
  /** Catalog provider id to status. */
  statusByProvider: Record<string, ProviderStatus>;
  /** How the last apply of each provider ended; statuses read from the gateway never cover it. */
  lastApplyByProvider: Record<string, ApplyOutcome>;
}

export interface SettingsForms {
  /** The chosen catalog row. */
  providerId: string;
  /** One settings map per catalog row, fields at their defaults until typed. */
  settingsByProvider: Record<string, SettingsMap>;
  /** Catalog row id to status. */
  statusByProvider: Record<string, ProviderStatus>;
  /** How the last apply of each row ended (a channel's confirmed login counts as one). */
  lastApplyByProvider: Record<string, ApplyOutcome>;
}

export interface ConfigForms {
  models: ModelForms;
  channel: SettingsForms;
  tools: SettingsForms;
}

export type SettingsKind = 'channel' | 'tools';

/** The catalog rows of a settings kind. */
export const SETTINGS_ROWS = { channel: CHANNELS, tools: TOOLS } as const;

/** The row a settings kind falls back to for an unknown id. */
export const DEFAULT_SETTINGS_ROW = { channel: DEFAULT_CHANNEL, tools: DEFAULT_TOOL } as const;

export function allPending(rows: readonly { id: string }[]): Record<string, ProviderStatus> {
  return Object.fromEntries(rows.map(({ id }) => [id, 'pending']));
}

/** The forms of a fresh screen: every catalog's default row, nothing typed, every status pending. */
export function freshConfigForms(): ConfigForms {
  return {
    models: {
      providerId: DEFAULT_MODEL_PROVIDER.id,
      forms: freshModelProviderForms(),
      selectedModelIds: DEFAULT_MODEL_PROVIDER.models.map((model) => model.id),
      statusByProvider: allPending(MODEL_PROVIDERS),
      lastApplyByProvider: {},
    },
    channel: {
      providerId: DEFAULT_CHANNEL.id,
      settingsByProvider: freshSettings(CHANNELS),
      statusByProvider: allPending(CHANNELS),
      lastApplyByProvider: {},
    },
    tools: {
      providerId: DEFAULT_TOOL.id,
      settingsByProvider: freshSettings(TOOLS),
      statusByProvider: allPending(TOOLS),
      lastApplyByProvider: {},
    },
  };
}

/** An entry of a map read from storage or the gateway; a name of Object.prototype is no entry. */
export function entryOf<T>(map: Readonly<Record<string, T>> | null | undefined, key: string): T | undefined {
  return map !== null && map !== undefined && typeof map === 'object' && Object.hasOwn(map, key) ? map[key] : undefined;
}

/** The outcomes of a map read from storage: entries of another value are none. */
export function applyOutcomesOf(value: unknown): Record<string, ApplyOutcome> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return {};
  }
  return Object.fromEntries(
    Object.entries(value).filter((entry): entry is [string, ApplyOutcome] => entry[1] === 'success' || entry[1] === 'error'),
  );
}

/**
 * Statuses with the last applies over them. What the gateway reports cannot
 * tell an apply it refused from one never tried (its document lacks the row
 * either way), so a read of it never hides how the user's last apply ended.
 */
export function withApplyOutcomes(statuses: Readonly<Record<string, ProviderStatus>>, outcomes: unknown): Record<string, ProviderStatus> {
  return { ...statuses, ...applyOutcomesOf(outcomes) };
}

/** A map of outcomes with one row's set, or (with undefined) removed. */
export function withApplyOutcome(outcomes: unknown, rowId: string, outcome: ApplyOutcome | undefined): Record<string, ApplyOutcome> {
  const next = applyOutcomesOf(outcomes);
  if (outcome === undefined) {
    delete next[rowId];
  } else {
    next[rowId] = outcome;
  }
  return next;
}

/** The form of a provider, fresh when the map has none. */
export function formOf(models: ModelForms, providerId: string): ModelProviderForm {
  const form = entryOf(models.forms, providerId);
  if (form !== undefined) {
    return form;
  }
  const provider = findModelProvider(providerId);
  const option = resolveAuthOption(provider, provider.defaultAuthOptionId);
  return { authOptionId: option.id, credential: '', baseUrl: defaultBaseUrlFor(provider, option.id), customModelId: '', customModelName: '' };
}

function withForm(models: ModelForms, providerId: string, change: (form: ModelProviderForm) => ModelProviderForm): ModelForms {
  return { ...models, forms: { ...models.forms, [providerId]: change(formOf(models, providerId)) } };
}

/** Another provider chosen: its catalog models become the selection. The same provider again changes nothing. */
export function selectModelProvider(models: ModelForms, providerId: string): ModelForms {
  const provider = MODEL_PROVIDERS.find((row) => row.id === providerId);
  if (provider === undefined || provider.id === models.providerId) {
    return models;
  }
  return { ...models, providerId: provider.id, selectedModelIds: provider.models.map((model) => model.id) };
}

/**
 * Another auth option for the chosen provider: its endpoint replaces the
 * form's, and a credential typed for a key option is dropped when the new
 * option signs in without one. Between two options that have no endpoint of
 * their own the typed base URL stays, as nothing would replace it.
 */
export function chooseAuthOption(models: ModelForms, optionId: string): ModelForms {
  const provider = findModelProvider(models.providerId);
  const option = provider.authOptions.find((candidate) => candidate.id === optionId);
  if (option === undefined) {
    return models;
  }
  return withForm(models, provider.id, (form) => {
    const endpoint = defaultBaseUrlFor(provider, option.id);
    const typedWithoutDefault = defaultBaseUrlFor(provider, form.authOptionId) === '' && endpoint === '';
    return {
      ...form,
      authOptionId: option.id,
      baseUrl: typedWithoutDefault ? form.baseUrl : endpoint,
      credential: option.mode === 'none' || option.mode === 'oauth' ? '' : form.credential,
    };
  });
}

export type ModelFormEdit = Partial<Pick<ModelProviderForm, 'credential' | 'baseUrl' | 'customModelId' | 'customModelName'>>;

/** Typing into a provider's form. */
export function editModelForm(models: ModelForms, providerId: string, edit: ModelFormEdit): ModelForms {
  return withForm(models, providerId, (form) => ({ ...form, ...edit }));
}

/** A model toggled: appended when it was not chosen, removed when it was. */
export function toggleModel(models: ModelForms, modelId: string): ModelForms {
  const selected = models.selectedModelIds.includes(modelId)
    ? models.selectedModelIds.filter((id) => id !== modelId)
    : [...models.selectedModelIds, modelId];
  return { ...models, selectedModelIds: selected };
}

/** The custom row's id joins the selection (once); both inputs must be filled and are cleared. */
export function addCustomModel(models: ModelForms): ModelForms {
  const form = formOf(models, models.providerId);
  const id = form.customModelId.trim();
  if (id === '' || form.customModelName.trim() === '') {
    return models;
  }
  const selectedModelIds = models.selectedModelIds.includes(id) ? models.selectedModelIds : [...models.selectedModelIds, id];
  return { ...withForm(models, models.providerId, (current) => ({ ...current, customModelId: '', customModelName: '' })), selectedModelIds };
}

/**
 * An apply of a row ended: its status is the outcome, which stays over what
 * the gateway reports later; none (a cleared session, a save the gateway
 * could not confirm) leaves the row pending until the gateway says more.
 */
export function setApplyOutcome<F extends ModelForms | SettingsForms>(forms: F, rowId: string, outcome: ApplyOutcome | undefined): F {
  return {
    ...forms,
    statusByProvider: { ...forms.statusByProvider, [rowId]: outcome ?? 'pending' },
    lastApplyByProvider: withApplyOutcome(forms.lastApplyByProvider, rowId, outcome),
  };
}

export function setModelStatus(models: ModelForms, providerId: string, status: ProviderStatus): ModelForms {
  return { ...models, statusByProvider: { ...models.statusByProvider, [providerId]: status } };
}

/** Another channel or web tool chosen; an id outside the catalog changes nothing. */
export function selectSettingsRow<S extends SettingsForms>(forms: S, kind: SettingsKind, rowId: string): S {
  const rows: readonly { id: string }[] = SETTINGS_ROWS[kind];
  return rows.some((row) => row.id === rowId) ? { ...forms, providerId: rowId } : forms;
}

/** Typing into a channel's or web tool's settings. */
export function editSettings<S extends SettingsForms>(forms: S, rowId: string, edit: SettingsMap): S {
  return { ...forms, settingsByProvider: { ...forms.settingsByProvider, [rowId]: { ...entryOf(forms.settingsByProvider, rowId), ...edit } } };
}

export function setSettingsStatus<S extends SettingsForms>(forms: S, rowId: string, status: ProviderStatus): S {
  return { ...forms, statusByProvider: { ...forms.statusByProvider, [rowId]: status } };
}
