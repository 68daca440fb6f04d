import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { findChannelProvider, type SettingsMap } from '../../catalogs';
import type { InstanceRecord } from '../../instanceRecords';
import { createFakeBridge, type FakeBridge } from '../../testing/fakeBridge';
import { sampleRecord } from '../../testing/instanceRecordFixtures';
import { type ConfigFormsStore, createConfigFormsStore } from '../../configForms/formsStore';
import type { RecordsById } from '../readBackSync';
import type { ChannelsTarget } from './channelLogin';
import { channelSaveSettings, type ChannelsScreen, createChannelsScreen } from './channelsScreen';
import { CHANNELS_TIMINGS } from './timings';
import { freshWizardSelections, recordPartsFromSelections } from '../../configForms/selections';

describe('the settings a channel save sends', () => {
  it.each<[string, string, SettingsMap, { key: string; value: string }[]]>([
    [
      'Slack in socket mode: its app token, never its signing secret',
      'slack',
      { mode: 'socket', botToken: 'xoxb-1', appToken: 'xapp-2', signingSecret: 'left-from-http' },
      [{ key: 'mode', value: 'socket' }, { key: 'botToken', value: 'xoxb-1' }, { key: 'appToken', value: 'xapp-2' }],
    ],
    [
      'Slack in http mode: its signing secret, never its app token',
      'slack',
      { mode: 'http', botToken: 'xoxb-1', appToken: 'left-from-socket', signingSecret: 'sig-3' },
      [{ key: 'mode', value: 'http' }, { key: 'botToken', value: 'xoxb-1' }, { key: 'signingSecret', value: 'sig-3' }],
    ],
    [
      'Slack untouched: the mode select at its default',
      'slack',
      { botToken: ' xoxb-1 ' },
      [{ key: 'mode', value: 'socket' }, { key: 'botToken', value: 'xoxb-1' }],
    ],
    [
      'IRC untouched: port and TLS at their defaults',
      'irc',
      { host: 'irc.example.test', nick: 'bot', channels: '#qa' },
      [
        { key: 'host', value: 'irc.example.test' },
        { key: 'port', value: '6697' },
        { key: 'tls', value: 'true' },
        { key: 'nick', value: 'bot' },
        { key: 'channels', value: '#qa' },
      ],
    ],
    ['blanks and keys the row does not show are dropped', 'feishu', { appId: '  ', appSecret: ' s ', chatId: '42' }, [{ key: 'appSecret', value: 's' }]],
    ['a channel without fields sends nothing', 'whatsapp', { enabled: 'true' }, []],
  ])('%s', (_, channelId, settings, expected) => {
    expect(channelSaveSettings(findChannelProvider(channelId), settings)).toEqual(expected);
  });
});

describe('the channel screen', () => {
  let fake: FakeBridge;
  let forms: ConfigFormsStore;
  let records: RecordsById & { list: InstanceRecord[] };
  let target: ChannelsTarget;
  let screen: ChannelsScreen;

  const pending = { sessionId: 's-1', providerId: 'quorvane-weixin', status: 'running', message: 'Installing...', logs: 'Installing...', loginUrl: null, success: false, finished: false };

  beforeEach(() => {
    vi.useFakeTimers();
    fake = createFakeBridge();
    fake.install();
    fake.handle('prepare_quorvane_runtime', () => ({ runtimeReady: true, gatewayReady: true, message: '' }));
    fake.handle('prepare_quorvane_provider', () => ({ providerId: 'x', pluginEnabled: true, message: '' }));
    fake.handle('start_weixin_inline_login', () => ({ sessionId: 's-1', providerId: 'quorvane-weixin', message: 'Started Weixin login session. Waiting for QR output...' }));
    fake.handle('get_weixin_inline_login_status', () => pending);
    records = {
      list: [sampleRecord({ id: 'r-1' })],
      read: (id) => records.list.find((record) => record.id === id),
      update(id, change) {
        const found = records.list.some((record) => record.id === id);
        records.list = records.list.map((record) => (record.id === id ? change(record) : record));
        return found;
      },
    };
    forms = createConfigFormsStore();
    target = { installType: 'vps', remote: undefined, recordId: 'r-1', instanceScope: 'r-1', targetOs: 'linux' };
    screen = createChannelsScreen({ forms, target: () => target, records });
  });

  afterEach(() => {
    screen.dispose();
  });

  const polls = () => fake.callsOf('get_weixin_inline_login_status').length;

  it('ends the inline login in an error with the text of a failed poll, and polls no more', async () => {
    screen.selectChannel('quorvane-weixin');
    const running = screen.startChannelLogin();
    await vi.advanceTimersByTimeAsync(0);
    expect(polls()).toBe(1);
    expect(screen.snapshot().panel.status).toBe('starting');
    fake.handle('get_weixin_inline_login_status', () => {
      throw 'Weixin login session not found';
    });
    await vi.advanceTimersByTimeAsync(CHANNELS_TIMINGS.inlinePollIntervalMs);
    expect(screen.snapshot().panel).toMatchObject({ owner: 'quorvane-weixin', status: 'error', message: { text: 'Weixin login session not found' } });
    expect(forms.snapshot().channel.statusByProvider['quorvane-weixin']).toBe('error');
    await running;
    await vi.advanceTimersByTimeAsync(10 * CHANNELS_TIMINGS.inlinePollIntervalMs);
    expect(polls()).toBe(2);
  });

  it('stops polling silently when another channel is chosen, and leaves the record alone', async () => {
    screen.selectChannel('quorvane-weixin');
    const running = screen.startChannelLogin();
    await vi.advanceTimersByTimeAsync(2 * CHANNELS_TIMINGS.inlinePollIntervalMs);
    expect(polls()).toBe(3);
    screen.selectChannel('telegram');
    fake.handle('get_weixin_inline_login_status', () => ({ ...pending, status: 'success', success: true, finished: true }));
    await vi.advanceTimersByTimeAsync(10 * CHANNELS_TIMINGS.inlinePollIntervalMs);
    await running;
    expect(polls()).toBe(3);
    expect(screen.snapshot().panel).toMatchObject({ owner: 'telegram', status: 'idle' });
    expect(records.list[0].channel.provider).toBe('telegram');
    expect(records.list[0].channel.providerStatus['quorvane-weixin']).toBeUndefined();
  });

  it('counts a login that only opened a terminal as waiting, not as bound', async () => {
    fake.handle('run_quorvane_channel_login', () => ({ success: true, message: 'Opened terminal for channel login.' }));
    screen.selectChannel('zalouser');
    await screen.startChannelLogin();
    expect(screen.snapshot().panel).toMatchObject({ owner: 'zalouser', status: 'waiting' });
    expect(forms.snapshot().channel.statusByProvider.zalouser).toBe('pending');
    expect(records.list[0].channel.providerStatus.zalouser).toBeUndefined();
  });

  it('in the wizard, keeps an applied channel to itself: another channel picked is not stored as tested', async () => {
    fake.handle('save_quorvane_channel_config', () => ({ configPath: '/x', backupPath: null, providerId: 'telegram' }));
    target = { installType: 'local', remote: undefined, recordId: undefined, instanceScope: 'local:local:22:default', targetOs: 'linux' };
    screen.selectChannel('telegram');
    screen.editSetting('botToken', '123:abc');
    await screen.applyChannelSettings();
    expect(screen.snapshot().save.status).toBe('success');
    const finished = () => recordPartsFromSelections({ ...freshWizardSelections(), ...forms.snapshot() }, undefined, 1).channel;
    expect(finished()).toMatchObject({ provider: 'telegram', tested: true, testedByProvider: { telegram: true } });

    screen.selectChannel('feishu');
    expect(finished()).toMatchObject({ provider: 'feishu', tested: false, testedByProvider: { telegram: true, feishu: false } });
    // Back on the applied channel, it is still the one applied.
    screen.selectChannel('telegram');
    expect(finished()).toMatchObject({ provider: 'telegram', tested: true });
  });

  it('writes a late save into the record it started for, with that channel\'s own settings', async () => {
    let answer: (value: unknown) => void = () => {};
    fake.handle('save_quorvane_channel_config', () => new Promise((resolve) => (answer = resolve)));
    fake.handle('load_quorvane_remote_setup_snapshot', () => ({ configExists: false }));
    fake.handle('load_quorvane_local_setup_snapshot', () => ({ configExists: false }));
    screen.selectChannel('discord');
    screen.editSetting('token', 'discord-token');
    const saving = screen.applyChannelSettings();
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.snapshot().save.status).toBe('saving');
    target = { ...target, recordId: 'r-2', instanceScope: 'r-2' };
    answer({ configPath: '/x', backupPath: null, providerId: 'discord' });
    await saving;
    // The save belongs to r-1: its record moved to Discord with Discord's own settings only.
    expect(records.list[0].channel).toMatchObject({ provider: 'discord', settings: { token: 'discord-token' }, tested: true });
    expect(records.list[0].channel.settingsByProvider.telegram.botToken).toBe('bot-token-of-r-1');
  });
});
