import { describe, expect, it } from 'vitest';

import { translate } from '../i18n';
import type { SettingsMap } from '../instanceRecords';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { type AgentEntry, defaultAgentEntry } from './agentEntries';
import { channelLabel, channelName, channelSettingsOf, channelTarget, isAgentBound } from './channelLabels';

const english = (text: string) => translate(text, 'en-US');

describe('the name of a channel', () => {
  it.each<[string, string, SettingsMap, string]>([
    ["the channel's own key first", 'telegram', { name: 'Common', chatTitle: ' Ops Room ' }, 'Ops Room'],
    ['then the common keys', 'telegram', { botName: 'Helper' }, 'Helper'],
    ['a blank value does not count', 'discord', { channelName: '  ', displayName: 'Guild Bot' }, 'Guild Bot'],
    ['else the catalog label', 'telegram', { botToken: 'x' }, 'Telegram'],
    ['an id the catalog does not know, as words', 'my_custom-chat', {}, 'My Custom Chat'],
  ])('%s', (_, channelId, settings, expected) => {
    expect(channelName(channelId, settings, english)).toBe(expected);
  });
});

describe('the target of a channel', () => {
  it.each<[string, string, SettingsMap, string | undefined, string]>([
    ["the channel's own key first", 'telegram', { appId: 'a1', chatId: ' -1001 ' }, 'rec', '-1001'],
    ['then the common keys', 'feishu', { chatId: 'oc_1' }, 'rec', 'oc_1'],
    ['the first of a channels list', 'irc', { channels: ' #ops , #dev' }, 'rec', '#ops'],
    ['an id-like setting that is no secret', 'zalo', { oaId: 'z-9', secretId: 's' }, 'rec', 'z-9'],
    ['never a secret that looks like an id', 'zalo', { tokenId: 't', apiKeyId: 'k' }, 'abcdef123456', 'zalo-abcdef12'],
    ['nor a credential or the id of a key', 'zalo', { credentialId: 'c', keyId: 'k', passphraseId: 'p' }, 'abcdef123456', 'zalo-abcdef12'],
    ['made of the ids without a record', 'zalo', {}, undefined, 'zalo-local'],
  ])('%s', (_, channelId, settings, recordId, expected) => {
    expect(channelTarget(channelId, settings, recordId)).toBe(expected);
  });
});

const agent = (fields: Partial<AgentEntry>): AgentEntry => ({ ...defaultAgentEntry({ id: 'r', role: {} }), ...fields });

describe('isAgentBound', () => {
  it.each<[string, Partial<AgentEntry>, string, boolean]>([
    ['linked and bound to the channel as a whole', { linkedChannelProviderIds: ['telegram'], channelBindings: ['telegram'] }, '', true],
    ['a target equal to the channel id counts as the whole', { linkedChannelProviderIds: ['telegram'], channelBindings: ['ops'] }, 'Telegram', true],
    ['a binding equal to the target', { linkedChannelProviderIds: ['telegram'], channelBindings: ['Telegram:-1001'] }, 'telegram:-1001', true],
    ['a binding containing the target', { linkedChannelProviderIds: ['telegram'], channelBindings: ['telegram:-1001'] }, '-1001', true],
    ['a binding contained in the target', { linkedChannelProviderIds: ['telegram'], channelBindings: ['1001'] }, 'chat-1001', true],
    ['a binding of another target', { linkedChannelProviderIds: ['telegram'], channelBindings: ['telegram:7'] }, '-1001', false],
    ['not linked to the channel', { linkedChannelProviderIds: ['slack'], channelBindings: ['telegram'] }, '', false],
    ['only the default routing', { linkedChannelProviderIds: ['telegram'], channelBindings: ['default (no explicit rules)', 'main', '*', 'Default'] }, '', false],
    ['"main" is never a match for a target', { linkedChannelProviderIds: ['telegram'], channelBindings: ['main', 'x:9'] }, 'domain', false],
    ['the channel provider where nothing is linked', { linkedChannelProviderIds: [], channelProvider: 'telegram', channelBindings: ['telegram'] }, '', true],
  ])('%s', (_, fields, target, expected) => {
    expect(isAgentBound(agent(fields), 'telegram', target)).toBe(expected);
  });
});

describe('channelLabel', () => {
  const record = sampleRecord({
    id: 'rec-12345678-x',
    channel: { provider: 'telegram', settings: { chatId: '-1001', title: 'Ops' }, settingsByProvider: { telegram: { title: 'Ops Room' } } },
  });
  const bound = [
    agent({ name: 'ops', linkedChannelProviderIds: ['telegram'], channelBindings: ['telegram:-1001'] }),
    agent({ name: 'helper', linkedChannelProviderIds: ['telegram'], channelBindings: ['-1001'] }),
  ];

  it('overlays the channel map on the current settings', () => {
    expect(channelSettingsOf(record, 'telegram')).toEqual({ chatId: '-1001', title: 'Ops Room' });
    expect(channelSettingsOf(record, 'slack')).toEqual({});
  });

  it.each<['en-US' | 'zh-CN', AgentEntry[], string]>([
    ['en-US', [], 'Ops Room（-1001）'],
    ['en-US', bound, 'Ops Room（-1001） - Bound to ops, helper'],
    ['zh-CN', bound, 'Ops Room（-1001） -绑定到ops、helper'],
  ])('in %s with %# bound agents', (language, agents, expected) => {
    expect(channelLabel('telegram', record, agents, language, (text) => translate(text, language))).toBe(expected);
  });
});
