import { describe, expect, it } from 'vitest';

import {
  CHANNELS,
  channelBlockedOnTarget,
  channelInstallSpec,
  channelPlatformNote,
  channelPluginId,
  fieldRequired,
  findChannelProvider,
  findToolProvider,
  freshSettings,
  instanceTargetOs,
  missingRequiredFields,
  settingsToSend,
  targetOsOf,
  toolPluginId,
  TOOLS,
  visibleFields,
  type SettingsMap,
  type TargetOs,
} from '.';

const slack = findChannelProvider('slack');
const keysOf = (fields: { key: string }[]) => fields.map((field) => field.key);

describe('the Slack modes', () => {
  it.each<[string, SettingsMap, string[], string[]]>([
    ['socket mode asks for the app token', { mode: 'socket' }, ['mode', 'botToken', 'appToken'], ['mode', 'botToken', 'appToken']],
    ['http mode asks for the signing secret', { mode: 'http' }, ['mode', 'botToken', 'signingSecret'], ['mode', 'botToken', 'signingSecret']],
    ['an untouched mode is the socket mode the form shows', {}, ['mode', 'botToken', 'appToken'], ['mode', 'botToken', 'appToken']],
    ['an unknown mode shows neither', { mode: 'webhook' }, ['mode', 'botToken'], ['mode', 'botToken']],
  ])('%s', (_, settings, visible, required) => {
    expect(keysOf(visibleFields(slack, settings))).toEqual(visible);
    expect(keysOf(slack.minimalFields.filter((field) => fieldRequired(slack, field, settings)))).toEqual(required);
  });

  it('never sends the app token of the hidden socket mode', () => {
    const settings = { mode: 'http', botToken: ' xoxb-1 ', appToken: 'xapp-left-over', signingSecret: 'sig' };
    expect(settingsToSend(slack, settings)).toEqual([
      { key: 'mode', value: 'http' },
      { key: 'botToken', value: 'xoxb-1' },
      { key: 'signingSecret', value: 'sig' },
    ]);
  });

  it('blocks a save on the visible required fields left blank only', () => {
    expect(keysOf(missingRequiredFields(slack, { mode: 'http', botToken: '  ', appToken: '' }))).toEqual([
      'botToken',
      'signingSecret',
    ]);
  });
});

describe('fresh settings', () => {
  it('start every field at its default or empty, so untouched IRC defaults are sent', () => {
    const fresh = freshSettings(CHANNELS);
    expect(fresh.irc).toEqual({ host: '', port: '6697', tls: 'true', nick: '', channels: '' });
    expect(fresh.webchat).toEqual({});
    expect(settingsToSend(findChannelProvider('irc'), { ...fresh.irc, host: 'irc.example.net' })).toEqual([
      { key: 'host', value: 'irc.example.net' },
      { key: 'port', value: '6697' },
      { key: 'tls', value: 'true' },
    ]);
  });

  it('keep a default the user cleared cleared', () => {
    expect(settingsToSend(findChannelProvider('signal'), { account: '+1555', cliPath: '' })).toEqual([
      { key: 'account', value: '+1555' },
    ]);
  });

  it('cover every web-tool row', () => {
    const fresh = freshSettings(TOOLS);
    expect(Object.keys(fresh)).toEqual(TOOLS.map((tool) => tool.id));
    expect(fresh.brave).toEqual({ apiKey: '', 'brave.mode': 'web' });
  });
});

describe('plugins', () => {
  it.each([
    ['feishu needs its plugin under its id', 'feishu', 'feishu', undefined],
    ['telegram is built in', 'telegram', undefined, undefined],
    ['weixin installs from its package', 'quorvane-weixin', 'quorvane-weixin', '@tencent-weixin/quorvane-weixin'],
    ['whatsapp always goes through its plugin', 'whatsapp', 'whatsapp', undefined],
    ['zalouser always goes through its plugin', 'zalouser', 'zalouser', undefined],
    ['slack is built in', 'slack', undefined, undefined],
  ])('channel: %s', (_, id, plugin, installPackage) => {
    expect(channelPluginId(findChannelProvider(id))).toBe(plugin);
    expect(channelInstallSpec(findChannelProvider(id))).toBe(installPackage);
  });

  it.each([
    ['firecrawl', 'firecrawl'],
    ['tavily', 'tavily'],
    ['brave', undefined],
    ['grok', undefined],
    ['kimi', undefined],
  ])('tool: %s', (id, plugin) => {
    expect(toolPluginId(findToolProvider(id))).toBe(plugin);
  });

  it('fall back to the default rows for an unknown id', () => {
    expect(findChannelProvider('nope').id).toBe('feishu');
    expect(findToolProvider(undefined).id).toBe('brave');
  });
});

describe('target systems', () => {
  it.each<[string, TargetOs]>([
    ['Darwin', 'macos'],
    ['macOS 14.5 Sonoma', 'macos'],
    ['Microsoft Windows 11 Pro', 'windows'],
    ['Ubuntu 22.04.4 LTS', 'linux'],
    ['Debian GNU/Linux 12 (bookworm)', 'linux'],
    ['  LINUX  ', 'linux'],
    ['FreeBSD 14', 'unknown'],
    ['', 'unknown'],
  ])('%j is %s', (text, expected) => {
    expect(targetOsOf(text)).toBe(expected);
  });

  it.each<[string, string, string | undefined, string, TargetOs]>([
    ['a remote instance runs Linux whatever its record says', 'vps', 'Darwin', 'Darwin', 'linux'],
    ['a local instance uses its record', 'local', 'Microsoft Windows 11', 'Darwin', 'windows'],
    ['a local record without a system uses this machine', 'local', '  ', 'Darwin', 'macos'],
    ['nothing known is unknown', 'local', undefined, '', 'unknown'],
  ])('%s', (_, type, recordOs, localOs, expected) => {
    expect(instanceTargetOs(type, recordOs, localOs)).toBe(expected);
  });

  it.each<[string, TargetOs, string, string | undefined, boolean]>([
    ['imessage', 'macos', 'local', undefined, false],
    ['imessage', 'linux', 'vps', 'iMessage (Legacy) is macOS-only and cannot run on a remote Linux server.', true],
    ['imessage', 'linux', 'local', 'iMessage (Legacy) is macOS-only. Use BlueBubbles when the current machine is not macOS.', true],
    ['imessage', 'unknown', 'local', 'iMessage (Legacy) is macOS-only. Use BlueBubbles when the current machine is not macOS.', true],
    ['telegram', 'linux', 'vps', undefined, false],
  ])('%s on %s (%s)', (id, os, type, note, blocked) => {
    expect(channelPlatformNote(id, os, type)).toBe(note);
    expect(channelBlockedOnTarget(id, os)).toBe(blocked);
  });

  it.each(['bluebubbles', 'signal', 'whatsapp', 'zalouser'])('%s carries a note on every system', (id) => {
    expect(channelPlatformNote(id, 'macos', 'local')).toBeTruthy();
    expect(channelPlatformNote(id, 'linux', 'vps')).toBe(channelPlatformNote(id, 'macos', 'local'));
  });
});
