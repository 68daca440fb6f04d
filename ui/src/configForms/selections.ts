// What steps 3 to 7 choose, held by the wizard so that it survives moving
// between steps, can be filled from an existing configuration, and becomes
// the record's models, channel, skills, tools and role parts at finishing.
import { findModelProvider, resolveAuthOption } from '../catalogs';
import { applyOutcomesOf, type ConfigForms, freshConfigForms, type ModelForms, type SettingsForms, withApplyOutcomes } from './forms';
import { recordSettingsByProvider } from './readBack';
import type { InstanceChannel, InstanceModels, InstanceRecord, InstanceRole, InstanceSkills, InstanceTools } from '../instanceRecords';

export { providerIdLists, recordSettingsByProvider } from './readBack';

/** The chosen model provider, its forms, selection and statuses (the forms store's models part). */
export type WizardModelSelection = ModelForms;
/** A chosen web tool with its settings and statuses (the forms store's tools part). */
export type WizardSettingsSelection = SettingsForms;
/** The chosen channel with its settings, statuses and how the apply of each ended. */
export type WizardChannelSelection = SettingsForms;

/** What steps 3 to 7 chose: the forms of steps 3, 4 and 6 (kept in the wizard's forms store), skills and role. */
export interface WizardSelections extends ConfigForms {
  /** What the skills step read and did; none while it never ran (the step was skipped). */
  skills: InstanceSkills | undefined;
  role: InstanceRole;
}

const NO_SKILLS: InstanceSkills = { selectedCategory: 'all', installedSkillIds: [], statusBySkillId: {} };

/** The selections of a freshly opened wizard: every catalog's default row, nothing typed, no skills read. */
export function freshWizardSelections(): WizardSelections {
  return {
    ...freshConfigForms(),
    skills: undefined,
    role: { name: '', title: '', responsibilities: '', traits: '' },
  };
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
  // What the steps applied goes into the record as such: a setting typed into
  // a form says nothing of whether the gateway took it.
  const applied = {
    models: applyOutcomesOf(models.lastApplyByProvider),
    channel: applyOutcomesOf(channel.lastApplyByProvider),
    tools: applyOutcomesOf(tools.lastApplyByProvider),
  };
  // Each channel is tested by its own apply, not by whichever is picked at the end.
  const tested = applied.channel[channel.providerId] === 'success';
  const testedByApply = Object.fromEntries(Object.entries(applied.channel).map(([id, outcome]) => [id, outcome === 'success']));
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
      // Without a base URL the provider is one the gateway knows, saved without an entry.
      usesProviderConfig: baseUrl !== '',
      selectedModelIds,
      defaultModelRef: selectedModelIds.length > 0 ? `${provider.id}/${selectedModelIds[0]}` : undefined,
      lastRefreshedAt: nowMs,
      cachedProviders: [
        { providerId: provider.id, authMode: option.mode, baseUrl, hasCredential: credential.trim() !== '', selectedModelIds },
      ],
      providerStatus: withApplyOutcomes(models.statusByProvider, applied.models),
      lastApplyByProvider: applied.models,
    },
    channel: {
      provider: channel.providerId,
      settings: { ...channelSettings },
      settingsByProvider: { ...recordSettingsByProvider(existing?.channel), [channel.providerId]: { ...channelSettings } },
      tested,
      testedByProvider: { ...(existing?.channel?.testedByProvider ?? {}), ...testedByApply, [channel.providerId]: tested },
      providerStatus: withApplyOutcomes(channel.statusByProvider, applied.channel),
      lastApplyByProvider: applied.channel,
    },
    // A wizard that skipped the skills step knows nothing of them: the record keeps what it had.
    skills: { ...(selections.skills ?? existing?.skills ?? NO_SKILLS) },
    tools: {
      provider: tools.providerId,
      settings: { ...toolSettings },
      settingsByProvider: { ...recordSettingsByProvider(existing?.tools), [tools.providerId]: { ...toolSettings } },
      lastRefreshedAt: nowMs,
      providerStatus: withApplyOutcomes(tools.statusByProvider, applied.tools),
      lastApplyByProvider: applied.tools,
    },
    role: { name: roleText('name'), title: roleText('title'), responsibilities: roleText('responsibilities'), traits: roleText('traits') },
  };
}
