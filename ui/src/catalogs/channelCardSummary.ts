// What the card of a configured channel shows, read from its settings and
// the instance's agents.
import { isSecretField } from './secretFields';
import { humanizeSettingKey, maskSettingValue, maskTokenValue } from './settingText';
import type { ChannelProviderEntry, SettingsMap } from './types';

export type ChannelStatus = 'success' | 'error' | 'pending';

export interface ChannelSummaryEntry {
  key: string;
  label: string;
  value: string;
  isSensitive: boolean;
}

export interface ChannelCardSummary {
  provider: ChannelProviderEntry;
  status: ChannelStatus;
  botName: string;
  conversationValue: string;
  accountId: string;
  boundAgentNames: string[];
  identifierEntry?: { label: string; value: string };
  settings: SettingsMap;
  /** At most one entry. */
  summaryEntries: ChannelSummaryEntry[];
}

export interface ChannelCardInput {
  provider: ChannelProviderEntry;
  settings: SettingsMap;
  status: ChannelStatus;
  /** The instance's agents as the record keeps them. */
  agents: readonly Record<string, unknown>[];
  translate: (text: string) => string;
}

export const NAME_KEYS: readonly string[] = [
  'name', 'displayName', 'botName', 'nickname', 'nick', 'alias', 'accountId', 'phoneNumber', 'username',
  'appId', 'baseUrl', 'serverUrl', 'homeserver', 'host',
];
export const BOT_NAME_KEYS: readonly string[] = ['botName', 'botDisplayName', 'displayName', 'nickname', 'alias'];
export const CONVERSATION_KEYS: readonly string[] = [
  'conversationId', 'dialogId', 'chatId', 'roomId', 'room', 'channelId', 'threadId', 'groupId', 'spaceId', 'teamId',
  'channels',
];
export const IDENTIFIER_KEYS: readonly string[] = [
  'appId', 'botId', 'applicationId', 'clientId', 'channelId', 'chatId', 'username', 'phoneNumber',
];
const ACCOUNT_TOKEN_KEYS: readonly string[] = ['botToken', 'token', 'accessToken'];
const TOKEN_KEYS: readonly string[] = ['botToken', 'token', 'accessToken', 'channelAccessToken'];

function settingAt(settings: SettingsMap, key: string): string {
  const value = Object.hasOwn(settings, key) ? settings[key] : undefined;
  return typeof value === 'string' ? value.trim() : '';
}

/** Whether a setting of a row is a secret: its catalog field decides (type, label), else its key. */
function secretOfRow(provider: ChannelProviderEntry | undefined): (key: string) => boolean {
  return (key) => {
    const field = provider?.minimalFields.find((candidate) => candidate.key === key);
    return isSecretField(field === undefined ? { key } : { key, label: field.label, type: field.type });
  };
}

/**
 * The first of `keys` with a non-blank value; else the first setting whose key
 * contains one of them. That loose match never picks a secret: "nick" must not
 * put an IRC `nickserv.password` on the card, nor a password-type field of the
 * channel's row whose name happens to contain one of the keys.
 */
export function firstValueByKeys(settings: SettingsMap, keys: readonly string[], provider?: ChannelProviderEntry): string {
  for (const key of keys) {
    const value = settingAt(settings, key);
    if (value !== '') {
      return value;
    }
  }
  const wanted = keys.map((key) => key.toLowerCase());
  const isSecret = secretOfRow(provider);
  for (const key of Object.keys(settings)) {
    const lower = key.toLowerCase();
    if (wanted.some((part) => lower.includes(part)) && !isSecret(key)) {
      const value = settingAt(settings, key);
      if (value !== '') {
        return value;
      }
    }
  }
  return '';
}

function accountIdOf(settings: SettingsMap): string {
  const explicit = settingAt(settings, 'defaultAccount') || settingAt(settings, 'accountId');
  if (explicit !== '') {
    return explicit;
  }
  const accountKey = Object.keys(settings).find((key) => key.startsWith('accounts.'));
  return accountKey?.split('.')[1] ?? '';
}

function stringList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

function isDefaultBinding(binding: string): boolean {
  const lower = binding.toLowerCase();
  return lower === 'default (no explicit rules)' || lower === '*' || lower.includes('no explicit rules');
}

/** The agents linked to the channel whose bindings cover its target (every linked one when it has no target of its own). */
export function boundAgentNames(channelId: string, target: string, agents: readonly Record<string, unknown>[]): string[] {
  const wanted = target.trim().toLowerCase();
  const anyBinding = wanted === '' || wanted === channelId.toLowerCase();
  const names = agents
    .filter((agent) => {
      const linked = stringList(agent.linkedChannelProviderIds);
      return linked.length > 0 ? linked.includes(channelId) : text(agent.channelProvider) === channelId;
    })
    .filter((agent) => {
      if (anyBinding) {
        return true;
      }
      return stringList(agent.channelBindings)
        .map((binding) => binding.trim().toLowerCase())
        .filter((binding) => binding !== '' && !isDefaultBinding(binding))
        .some((binding) => binding === wanted || binding.includes(wanted) || wanted.includes(binding));
    })
    .map((agent) => text(agent.name))
    .filter((name) => name !== '');
  return [...new Set(names)];
}

/** The name a channel's object goes by in the editor: a name-like setting, else the channel's label. */
export function channelObjectName(
  provider: ChannelProviderEntry,
  settings: SettingsMap,
  translate: (text: string) => string,
): string {
  return firstValueByKeys(settings, NAME_KEYS, provider) || translate(provider.label);
}

const UNSUMMARISED_NAMES = new Set(['name', 'displayname', 'defaultaccount', 'accountid']);

/** The card of a channel, or none when it has neither a setting nor a status to show. */
export function channelCardSummary(input: ChannelCardInput): ChannelCardSummary | undefined {
  const { provider, settings, status, agents, translate } = input;
  const filled = Object.keys(settings).filter((key) => settingAt(settings, key) !== '');
  if (filled.length === 0 && status === 'pending') {
    return undefined;
  }

  const fieldOf = (key: string) => provider.minimalFields.find((field) => field.key === key);
  const labelOf = (key: string): string => {
    const field = fieldOf(key);
    return field ? translate(field.label) : humanizeSettingKey(key);
  };

  const accountId = accountIdOf(settings);
  const accountKeys = (keys: readonly string[]) => (accountId === '' ? [] : keys.map((key) => `accounts.${accountId}.${key}`));
  const botName =
    (accountId !== '' ? firstValueByKeys(settings, accountKeys(BOT_NAME_KEYS), provider) : '') ||
    firstValueByKeys(settings, BOT_NAME_KEYS, provider);
  const conversationValue = firstValueByKeys(settings, CONVERSATION_KEYS, provider);
  const target = conversationValue || accountId || provider.id;

  let identifierEntry: ChannelCardSummary['identifierEntry'];
  const identifierKey = [...accountKeys(IDENTIFIER_KEYS), ...IDENTIFIER_KEYS].find((key) => settingAt(settings, key) !== '');
  if (identifierKey !== undefined) {
    identifierEntry = { label: labelOf(identifierKey), value: settingAt(settings, identifierKey) };
  } else {
    const tokenKey = [...accountKeys(ACCOUNT_TOKEN_KEYS), ...TOKEN_KEYS].find((key) => settingAt(settings, key) !== '');
    if (tokenKey !== undefined) {
      identifierEntry = { label: labelOf(tokenKey), value: maskTokenValue(settingAt(settings, tokenKey)) };
    }
  }

  const summaryKey = filled.find((key) => {
    const lower = key.toLowerCase();
    return !CONVERSATION_KEYS.includes(key) && !lower.endsWith('botname') && !UNSUMMARISED_NAMES.has(lower);
  });
  const summaryEntries: ChannelSummaryEntry[] = [];
  if (summaryKey !== undefined) {
    const label = labelOf(summaryKey);
    const isSensitive = isSecretField({ key: summaryKey, label, type: fieldOf(summaryKey)?.type });
    const value = settingAt(settings, summaryKey);
    summaryEntries.push({ key: summaryKey, label, value: isSensitive ? maskSettingValue(value) : value, isSensitive });
  }

  return {
    provider,
    status,
    botName,
    conversationValue,
    accountId,
    boundAgentNames: boundAgentNames(provider.id, target, agents),
    ...(identifierEntry !== undefined ? { identifierEntry } : {}),
    settings,
    summaryEntries,
  };
}
