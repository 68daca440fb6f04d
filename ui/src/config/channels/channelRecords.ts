// What the channel screens write into the record of the instance shown, and
// what its dashboard grid reads from it. Pure functions over a record.
import {
  channelCardSummary,
  type ChannelCardSummary,
  CHANNELS,
  type ChannelProviderEntry,
  type SettingsMap,
} from '../../catalogs';
import type { InstanceChannel, InstanceRecord, ProviderStatus } from '../../instanceRecords';
import { entryOf, withApplyOutcome } from '../../configForms/forms';
import { partWithProvider, recordSettingsByProvider } from '../../configForms/readBack';

function channelOf(record: InstanceRecord): InstanceChannel {
  const channel = record.channel ?? ({} as Partial<InstanceChannel>);
  return {
    provider: typeof channel.provider === 'string' ? channel.provider : '',
    settings: channel.settings ?? {},
    settingsByProvider: channel.settingsByProvider ?? {},
    tested: channel.tested === true,
    testedByProvider: channel.testedByProvider ?? {},
    providerStatus: channel.providerStatus ?? {},
    lastApplyByProvider: channel.lastApplyByProvider ?? {},
  };
}

/** A saved channel: its sent settings become the record's current ones, the other channels' entries stay. */
export function recordAfterChannelSave(record: InstanceRecord, channelId: string, sent: SettingsMap): InstanceRecord {
  const channel = partWithProvider(channelOf(record), channelId);
  return {
    ...record,
    channel: {
      ...channel,
      settings: { ...sent },
      settingsByProvider: { ...channel.settingsByProvider, [channelId]: { ...sent } },
      tested: true,
      testedByProvider: { ...channel.testedByProvider, [channelId]: true },
      providerStatus: { ...channel.providerStatus, [channelId]: 'success' },
      lastApplyByProvider: withApplyOutcome(channel.lastApplyByProvider, channelId, 'success'),
    },
  };
}

/**
 * A failed save: the channel becomes the record's current one (with its own
 * settings) marked "error"; `untested` when the save itself was refused.
 */
export function recordAfterChannelError(record: InstanceRecord, channelId: string, untested: boolean): InstanceRecord {
  const channel = partWithProvider(channelOf(record), channelId);
  return {
    ...record,
    channel: {
      ...channel,
      ...(untested ? { tested: false } : {}),
      providerStatus: { ...channel.providerStatus, [channelId]: 'error' },
      lastApplyByProvider: withApplyOutcome(channel.lastApplyByProvider, channelId, 'error'),
    },
  };
}

/** A login the gateway confirmed: the channel becomes the record's current one, tested. */
export function recordAfterChannelLogin(record: InstanceRecord, channelId: string): InstanceRecord {
  const channel = partWithProvider(channelOf(record), channelId);
  return {
    ...record,
    channel: {
      ...channel,
      tested: true,
      testedByProvider: { ...channel.testedByProvider, [channelId]: true },
      providerStatus: { ...channel.providerStatus, [channelId]: 'success' },
      lastApplyByProvider: withApplyOutcome(channel.lastApplyByProvider, channelId, 'success'),
    },
  };
}

/** A cleared channel session: the channel is no longer tested, its status pending. */
export function recordAfterChannelLogout(record: InstanceRecord, channelId: string): InstanceRecord {
  const channel = channelOf(record);
  return {
    ...record,
    channel: {
      ...channel,
      testedByProvider: { ...channel.testedByProvider, [channelId]: false },
      providerStatus: { ...channel.providerStatus, [channelId]: 'pending' },
      lastApplyByProvider: withApplyOutcome(channel.lastApplyByProvider, channelId, undefined),
    },
  };
}

function withoutBlanks(settings: SettingsMap | undefined): SettingsMap {
  return Object.fromEntries(
    Object.entries(settings ?? {}).filter((entry): entry is [string, string] => typeof entry[1] === 'string' && entry[1].trim() !== ''),
  );
}

/**
 * The cards of the dashboard's channel grid, in catalog order: every channel
 * with a non-blank setting in the record or a status other than "pending".
 */
export function channelCards(
  record: InstanceRecord | undefined,
  statusByProvider: Readonly<Record<string, ProviderStatus>>,
  translate: (text: string) => string,
): ChannelCardSummary[] {
  const byProvider = recordSettingsByProvider(record?.channel);
  const agents = Array.isArray(record?.agents) ? record.agents : [];
  return CHANNELS.flatMap((provider: ChannelProviderEntry) => {
    const status = entryOf(statusByProvider, provider.id) ?? 'pending';
    const card = channelCardSummary({ provider, settings: withoutBlanks(entryOf(byProvider, provider.id)), status, agents, translate });
    return card === undefined ? [] : [card];
  });
}
