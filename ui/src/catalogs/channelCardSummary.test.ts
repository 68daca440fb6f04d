import { describe, expect, it } from 'vitest';

import { channelCardSummary, channelObjectName, findChannelProvider, firstValueByKeys, type ChannelCardInput, type SettingsMap } from '.';
import { translate } from '../i18n';

const english = (text: string) => translate(text, 'en-US');

function summary(channelId: string, settings: SettingsMap, extra: Partial<ChannelCardInput> = {}) {
  return channelCardSummary({
    provider: findChannelProvider(channelId),
    settings,
    status: 'success',
    agents: [],
    translate: english,
    ...extra,
  });
}

describe('whether a channel gets a card', () => {
  it.each<[string, SettingsMap, ChannelCardInput['status'], boolean]>([
    ['blank settings and a pending status', { botToken: '  ' }, 'pending', false],
    ['a filled setting', { botToken: 'x' }, 'pending', true],
    ['a status other than pending', {}, 'error', true],
  ])('%s', (_, settings, status, hasCard) => {
    expect(summary('telegram', settings, { status }) !== undefined).toBe(hasCard);
  });
});

describe('the card of a channel', () => {
  it('shows a bot name kept under an account, with that account', () => {
    const card = summary('telegram', { 'accounts.work.botName': ' Helper Bot ' });
    expect(card).toMatchObject({ botName: 'Helper Bot', accountId: 'work', conversationValue: '' });
  });

  it.each<[string, SettingsMap, string]>([
    ['the default account wins', { defaultAccount: 'main', accountId: 'other', 'accounts.x.token': 't' }, 'main'],
    ['then the account id', { accountId: ' other ', 'accounts.x.token': 't' }, 'other'],
    ['then the first account key', { 'accounts.x.token': 't', 'accounts.y.token': 't' }, 'x'],
    ['else none', { botToken: 't' }, ''],
  ])('account: %s', (_, settings, expected) => {
    expect(summary('telegram', settings)?.accountId).toBe(expected);
  });

  it.each<[string, string, SettingsMap, { label: string; value: string } | undefined]>([
    ['an identifier field is shown unmasked under its catalog label', 'feishu', { appId: ' cli_a1b2 ', appSecret: 'shh' }, { label: 'App ID', value: 'cli_a1b2' }],
    ['an account identifier comes first, labelled from its key', 'telegram', { chatId: '42', 'accounts.ops.chatId': '7' }, { label: 'Accounts / Ops / ChatId', value: '7' }],
    ['without an identifier the token shows masked', 'telegram', { botToken: '1234567890:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw' }, { label: 'Bot Token', value: '1234...Dsaw' }],
    ['a short token shows no character', 'discord', { token: 'abc12345' }, { label: 'Bot Token', value: '••••' }],
    ['nothing to identify', 'irc', { host: 'irc.example.net' }, undefined],
  ])('identifier: %s', (_, channelId, settings, expected) => {
    expect(summary(channelId, settings)?.identifierEntry).toEqual(expected);
  });

  it.each<[string, string, SettingsMap, object[]]>([
    ['a secret setting is masked under its label', 'tlon', { code: 'dozmar-bintex' }, [{ key: 'code', label: 'Code', value: 'do••••ex', isSensitive: true }]],
    ['a plain setting is shown as it is', 'irc', { host: ' irc.example.net ' }, [{ key: 'host', label: 'Host', value: 'irc.example.net', isSensitive: false }]],
    ['names, accounts and conversations are not summarised', 'telegram', { botName: 'b', displayName: 'd', accountId: 'a', chatId: '1', 'accounts.a.botName': 'n', mode: 'polling' }, [{ key: 'mode', label: 'Mode', value: 'polling', isSensitive: false }]],
    ['only the first setting is summarised', 'irc', { nick: 'bot', host: 'h' }, [{ key: 'nick', label: 'Nick', value: 'bot', isSensitive: false }]],
  ])('summary: %s', (_, channelId, settings, expected) => {
    expect(summary(channelId, settings)?.summaryEntries).toEqual(expected);
  });

  it('never picks a secret by a loose key match', () => {
    const card = summary('irc', { 'nickserv.password': 'hunter2', channels: '#ops' });
    expect(channelObjectName(findChannelProvider('irc'), { 'nickserv.password': 'hunter2' }, english)).toBe('IRC');
    expect(card?.conversationValue).toBe('#ops');
  });

  it('never picks a field its row marks as a password by a loose key match, whatever its name', () => {
    const row = {
      ...findChannelProvider('tlon'),
      minimalFields: [{ key: 'hostPin', label: 'catalog.channel_provider.tlon.field.code.label', type: 'password' as const, required: true }],
    };
    expect(channelObjectName(row, { hostPin: '482913' }, english)).toBe('Tlon');
    expect(firstValueByKeys({ hostPin: '482913' }, ['host'], row)).toBe('');
    expect(firstValueByKeys({ hostPin: '482913' }, ['host'])).toBe('482913');
  });

  it('names the channel object by a name-like setting, else by the channel label', () => {
    expect(channelObjectName(findChannelProvider('matrix'), { homeserver: ' https://m.example ' }, english)).toBe('https://m.example');
    expect(channelObjectName(findChannelProvider('matrix'), {}, (text) => translate(text, 'zh-CN'))).toBe('Matrix');
    expect(channelObjectName(findChannelProvider('quorvane-weixin'), {}, (text) => translate(text, 'zh-CN'))).toBe('微信');
  });
});

describe('the agents bound to a channel', () => {
  const agent = (name: string, fields: Record<string, unknown>) => ({ name, ...fields });
  const agents = [
    agent('support', { linkedChannelProviderIds: ['telegram'], channelBindings: ['chat 42'] }),
    agent('fallback', { linkedChannelProviderIds: ['telegram'], channelBindings: ['default (no explicit rules)'] }),
    agent('legacy', { channelProvider: 'telegram', channelBindings: ['*'] }),
    agent('elsewhere', { linkedChannelProviderIds: ['slack'], channelProvider: 'telegram', channelBindings: ['42'] }),
    agent(' support ', { linkedChannelProviderIds: ['telegram'], channelBindings: ['42'] }),
    agent('  ', { linkedChannelProviderIds: ['telegram'] }),
  ];

  it.each<[string, SettingsMap, string[]]>([
    ['a channel without a target of its own lists every linked agent', { botToken: 't' }, ['support', 'fallback', 'legacy']],
    ['a target lists only agents whose bindings cover it', { chatId: '42' }, ['support']],
    ['an account is the target when there is no conversation', { 'accounts.chat.botToken': 't' }, ['support']],
    ['a target no binding covers lists nobody', { chatId: '99' }, []],
  ])('%s', (_, settings, expected) => {
    expect(summary('telegram', settings, { agents })?.boundAgentNames).toEqual(expected);
  });
});
