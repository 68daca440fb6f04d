export type * from './types';
export { orderCatalog } from './catalogOrder';
export {
  allModelProviderIdAliases,
  baseUrlRule,
  buildLoginCommandText,
  buildOAuthLoginPlan,
  buildRemoteAuthTunnel,
  buildTunnelCommandText,
  catalogProviderOf,
  credentialRequired,
  CUSTOM_PROVIDER_ID,
  DEFAULT_MODEL_PROVIDER,
  defaultBaseUrlFor,
  findModelProvider,
  freshModelProviderForm,
  freshModelProviderForms,
  MODEL_PROVIDERS,
  modelDisplayName,
  modelRefAliases,
  modelRefBelongsTo,
  modelRefFor,
  PREFERRED_MODEL_PROVIDER_IDS,
  providerIdAliases,
  requiredAuthPluginId,
  resolveAuthOption,
  usesRemoteAuthTunnel,
} from './modelProviders';
export {
  CHANNEL_LOGIN_COMMANDS,
  CHANNELS,
  channelBlockedOnTarget,
  channelInstallSpec,
  channelPlatformNote,
  channelPluginId,
  DEFAULT_CHANNEL,
  findChannelProvider,
  instanceTargetOs,
  PREFERRED_CHANNEL_IDS,
  QR_LOGIN_CHANNELS,
  targetOsOf,
  type TargetOs,
} from './channels';
export { DEFAULT_TOOL, findToolProvider, PREFERRED_TOOL_IDS, TOOLS, toolPluginId } from './tools';
export {
  fieldRequired,
  fieldValue,
  freshSettings,
  missingRequiredFields,
  settingsToSend,
  visibleFields,
} from './providerFields';
export { isSecretField, isSecretSetting, type SecretFieldProbe } from './secretFields';
export { humanizeSettingKey, maskSettingValue, maskTokenValue } from './settingText';
export {
  boundAgentNames,
  channelCardSummary,
  channelObjectName,
  CONVERSATION_KEYS,
  firstValueByKeys,
  type ChannelCardInput,
  type ChannelCardSummary,
  type ChannelStatus,
  type ChannelSummaryEntry,
} from './channelCardSummary';
export {
  ALL_SKILLS_CATEGORY,
  allSkillLookups,
  RECOMMENDED_SKILL_IDS,
  SKILL_CATEGORIES,
  SKILLS,
  skillLookup,
  skillSearchText,
  visibleSkills,
  type SkillLookup,
} from './skills';
