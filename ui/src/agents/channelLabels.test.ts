import { describe, expect, it } from 'vitest';

import { translate } from '../i18n';
import type { SettingsMap } from '../instanceRecords';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { type AgentEntry, defaultAgentEntry } from './agentEntries';
import { channelLabel, channelName, channelSettingsOf, channelTarget, isAgentBound } from './channelLabels';

const english = (text: string) => translate(text, 'en-US');

describe('the name of a channel', () => {
  it.each<[string, string, SettingsMap, string]>([
    ["the channel's own key first", 'irc', { username: 'common', nick: ' ops-bot ' }, 'ops-bot'],
    ['then the common keys', 'twitch', { username: 'qa_stream' }, 'qa_stream'],
    ['a blank value does not count', 'twitch', { channelName: '  ', username: 'qa_stream' }, 'qa_stream'],
    ['else the catalog label', 'telegram', { botToken: 'x' }, 'Telegram'],
    // The record store keeps a setting no catalog field describes in the credential store: so does the label.
    ['never a setting no catalog field describes', 'telegram', { title: 'Ops Room', chatTitle: 'Ops' }, 'Telegram'],
    ['an id the catalog does not know, as words', 'my_custom-chat', {}, 'My Custom Chat'],
  ])('%s', (_, channelId, settings, expected) => {
    expect(channelName(channelId, settings, english)).toBe(expected);
  });
});

describe('the target of a channel', () => {
  it.each<[string, string, SettingsMap, string | undefined, string]>([
    ["the channel's own key first", 'msteams', { ship: '~zod', tenantId: ' t-1 ' }, 'rec', 't-1'],
    ['then the common keys', 'tlon', { ship: '~zod' }, 'rec', '~zod'],
    ['the first of a channels list', 'irc', { channels: ' #ops , #dev' }, 'rec', '#ops'],
    ['an id-like setting that is no secret', 'twitch', { clientId: 'c-9', secretId: 's' }, 'rec', 'c-9'],
    ['never a webhook URL with its token, which no catalog field describes', 'googlechat', { webhookUrl: 'https://hooks.example.test/x?token=SECRET' }, 'abcdef123456', 'googlechat-abcdef12'],
    ['nor a chat id the credential store keeps', 'telegram', { chatId: '-1001', oaId: 'z-9' }, 'abcdef123456', 'telegram-abcdef12'],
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
    channel: {
      provider: 'irc',
      settings: { nick: 'qa-bot', channels: '#ops,#dev', webhookUrl: 'https://hooks.example.test/irc?token=SECRET' },
      settingsByProvider: { irc: { nick: 'Ops Bot' } },
    },
  });
  const bound = [
    agent({ name: 'ops', linkedChannelProviderIds: ['irc'], channelBindings: ['irc:#ops'] }),
    agent({ name: 'helper', linkedChannelProviderIds: ['irc'], channelBindings: ['#ops'] }),
  ];

  it('overlays the channel map on the current settings', () => {
    expect(channelSettingsOf(record, 'irc')).toMatchObject({ nick: 'Ops Bot', channels: '#ops,#dev' });
    expect(channelSettingsOf(record, 'slack')).toEqual({});
  });

  it.each<['en-US' | 'zh-CN', AgentEntry[], string]>([
    ['en-US', [], 'Ops Bot（#ops）'],
    ['en-US', bound, 'Ops Bot（#ops） - Bound to ops, helper'],
    ['zh-CN', bound, 'Ops Bot（#ops） -绑定到ops、helper'],
  ])('in %s with %# bound agents', (language, agents, expected) => {
    expect(channelLabel('irc', record, agents, language, (text) => translate(text, language))).toBe(expected);
  });

  it('never shows a setting the credential store keeps', () => {
    const hooked = sampleRecord({ id: 'rec-1', channel: { provider: 'googlechat', settings: { webhookUrl: 'https://hooks.example.test/x?token=SECRET' }, settingsByProvider: {} } });
    expect(channelLabel('googlechat', hooked, [], 'en-US', english)).not.toContain('SECRET');
  });
});
