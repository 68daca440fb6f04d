// How a configured channel is named where agents are linked to it: the name
// and target its settings give, and the agents bound to it.
import { CHANNELS, isSecretField, isSecretSetting } from '../catalogs';
import { humanizeId } from '../dashboard/text';
import type { UiLanguage } from '../i18n';
import type { InstanceRecord, SettingsMap } from '../instanceRecords';
import type { AgentEntry } from './agentEntries';

/** The settings that name a channel's bot, chat or account, by channel; the common ones follow. */
export const CHANNEL_NAME_KEYS: Readonly<Record<string, readonly string[]>> = {
  telegram: ['title', 'chatTitle', 'username', 'targetName'],
  discord: ['channelName', 'guildName', 'serverName'],
  feishu: ['appName', 'name'],
  slack: ['channelName', 'teamName'],
  whatsapp: ['contactName', 'displayName', 'targetName'],
  webchat: ['name', 'title'],
  imessage: ['contactName', 'accountName'],
  line: ['displayName', 'botName'],
  matrix: ['roomName', 'displayName'],
  signal: ['contactName', 'displayName'],
  irc: ['channelName', 'nick'],
  twitch: ['channelName', 'username'],
  googlechat: ['spaceName', 'displayName'],
  msteams: ['teamName', 'channelName'],
  mattermost: ['teamName', 'channelName'],
  bluebubbles: ['chatName', 'contactName'],
};

/** The settings that say where a channel's messages go, by channel; the common ones follow. */
export const CHANNEL_TARGET_KEYS: Readonly<Record<string, readonly string[]>> = {
  telegram: ['chatId', 'botId'],
  discord: ['botId', 'channel', 'guildId'],
  feishu: ['appId'],
  slack: ['channel', 'teamId'],
  whatsapp: ['target', 'phone', 'chatId'],
  webchat: ['channel', 'chatId'],
  imessage: ['account', 'target'],
  line: ['channelId', 'target'],
  matrix: ['roomId', 'userId'],
  signal: ['account', 'target'],
  irc: ['channels', 'nick'],
  twitch: ['channel', 'username'],
  googlechat: ['space', 'audience'],
  msteams: ['appId', 'tenantId'],
  mattermost: ['channel', 'team'],
  bluebubbles: ['serverUrl', 'roomId', 'chatId'],
};

export const COMMON_NAME_KEYS: readonly string[] = [
  'name', 'displayName', 'title', 'label', 'alias', 'channelName', 'roomName', 'teamName', 'chatName', 'contactName',
  'appName', 'botName', 'spaceName', 'targetName', 'username', 'nick',
];

export const COMMON_TARGET_KEYS: readonly string[] = [
  'appId', 'botId', 'chatId', 'roomId', 'conversationId', 'channel', 'channels', 'target', 'account', 'username', 'ship',
  'audience', 'tenantId', 'serverUrl', 'baseUrl', 'host', 'webhookUrl',
];

/**
 * A setting a label must never show: what the record store keeps in the
 * credential store (a secret field, and any setting no catalog field
 * describes, such as a webhook URL with its token), and beyond that any key
 * naming a key ("keyId"), since an id of a key may be half of a login.
 */
const isSecretKey = (channelId: string, key: string) =>
  isSecretSetting('channel', channelId, key) || isSecretField({ key }) || key.toLowerCase().includes('key');

/** A setting a label may show, trimmed; "" for a secret one. */
function setting(channelId: string, settings: SettingsMap, key: string): string {
  const value = Object.hasOwn(settings, key) && !isSecretKey(channelId, key) ? settings[key] : undefined;
  return typeof value === 'string' ? value.trim() : '';
}

/** The channel's settings as the record holds them: its current ones when it is the record's channel, overlaid by its own map. */
export function channelSettingsOf(record: InstanceRecord | undefined, channelId: string): SettingsMap {
  const channel = record?.channel;
  const current = channel?.provider === channelId ? (channel?.settings ?? {}) : {};
  const own = channel?.settingsByProvider?.[channelId] ?? {};
  return { ...current, ...own };
}

function firstSetting(channelId: string, settings: SettingsMap, keys: readonly string[]): { key: string; value: string } | undefined {
  for (const key of keys) {
    const value = setting(channelId, settings, key);
    if (value !== '') {
      return { key, value };
    }
  }
  return undefined;
}

/** The name a channel goes by: a name-like setting, else its catalog label (a translation key) or its id as words. */
export function channelName(channelId: string, settings: SettingsMap, translate: (text: string) => string): string {
  const found = firstSetting(channelId, settings, [...(CHANNEL_NAME_KEYS[channelId] ?? []), ...COMMON_NAME_KEYS]);
  if (found !== undefined) {
    return found.value;
  }
  const row = CHANNELS.find((channel) => channel.id === channelId);
  return row === undefined ? humanizeId(channelId) : translate(row.label);
}

/** Where a channel's messages go: a target setting, else an id-like setting that is no secret, else one made of the ids. */
export function channelTarget(channelId: string, settings: SettingsMap, recordId: string | undefined): string {
  const found = firstSetting(channelId, settings, [...(CHANNEL_TARGET_KEYS[channelId] ?? []), ...COMMON_TARGET_KEYS]);
  if (found !== undefined) {
    return found.key === 'channels' ? (found.value.split(',')[0]?.trim() ?? '') : found.value;
  }
  for (const key of Object.keys(settings)) {
    if (key.toLowerCase().includes('id')) {
      const value = setting(channelId, settings, key);
      if (value !== '') {
        return value;
      }
    }
  }
  return `${channelId}-${(recordId ?? '').slice(0, 8) || 'local'}`;
}

function isRoutingBinding(binding: string): boolean {
  const lower = binding.toLowerCase();
  return lower !== '' && lower !== 'main' && lower !== 'default' && lower !== '*' && !lower.includes('no explicit rules');
}

/**
 * Whether an agent is bound to a channel's target: it is linked to the
 * channel and routes by at least one real binding, and either the target is
 * the channel as a whole or one of those bindings names it.
 */
export function isAgentBound(
  agent: Pick<AgentEntry, 'linkedChannelProviderIds' | 'channelProvider' | 'channelBindings'>,
  channelId: string,
  target: string,
): boolean {
  const linked = agent.linkedChannelProviderIds.length > 0 ? agent.linkedChannelProviderIds.includes(channelId) : agent.channelProvider === channelId;
  if (!linked) {
    return false;
  }
  const bindings = agent.channelBindings.map((binding) => binding.trim().toLowerCase()).filter(isRoutingBinding);
  if (bindings.length === 0) {
    return false;
  }
  const wanted = target.trim().toLowerCase();
  if (wanted === '' || wanted === channelId.toLowerCase()) {
    return true;
  }
  return bindings.some((binding) => binding === wanted || binding.includes(wanted) || wanted.includes(binding));
}

/** "<name>（<target>）", followed by the agents bound to it. */
export function channelLabel(
  channelId: string,
  record: InstanceRecord | undefined,
  agents: readonly AgentEntry[],
  language: UiLanguage,
  translate: (text: string) => string,
): string {
  const settings = channelSettingsOf(record, channelId);
  const target = channelTarget(channelId, settings, record?.id);
  const label = `${channelName(channelId, settings, translate)}（${target}）`;
  const bound = agents.filter((agent) => isAgentBound(agent, channelId, target)).map((agent) => agent.name);
  if (bound.length === 0) {
    return label;
  }
  return language === 'zh-CN'
    ? `${label} -${translate('app.bound_to')}${bound.join('、')}`
    : `${label} - ${translate('app.bound_to')} ${bound.join(', ')}`;
}
