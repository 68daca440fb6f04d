import { beforeEach, describe, expect, it } from 'vitest';

import { createFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { createInstanceRecordStore, credentialReference, INSTANCE_RECORDS_KEY } from '.';

let fake: FakeBridge;

beforeEach(() => {
  fake = createFakeBridge();
  fake.install();
});

describe('secret settings of the catalogs', () => {
  it('keep a password-type field with a harmless name out of local storage, and its plain neighbour in it', async () => {
    const store = createInstanceRecordStore();
    const tlon = { ship: '~sampel-palnet', code: 'dozmar-bintex-sogrus-nalwep' };
    store.save([sampleRecord({ id: 'a', channel: { provider: 'tlon', settings: tlon, settingsByProvider: { tlon } } })]);
    await store.flush();

    const text = window.localStorage.getItem(INSTANCE_RECORDS_KEY) ?? '';
    const [record] = JSON.parse(text) as { channel: { settings: Record<string, unknown> } }[];
    expect(text).not.toContain('dozmar-bintex');
    expect(record.channel.settings).toEqual({
      ship: '~sampel-palnet',
      code: { credentialRef: credentialReference('a', ['channel', 'settings', 'code']) },
    });
    expect(fake.credentials.get(credentialReference('a', ['channel', 'settings', 'code']))).toBe(tlon.code);
  });

  it('keeps a setting no catalog field describes out of local storage, whatever its name', async () => {
    const store = createInstanceRecordStore();
    const hook = 'https://hooks.slack.com/services/T000/B000/hook-secret-value';
    const slack = { mode: 'socket', webhookUrl: hook, 'accounts.ops.botName': 'ops-bot' };
    store.save([sampleRecord({ id: 'a', channel: { provider: 'slack', settings: slack, settingsByProvider: { slack } } })]);
    await store.flush();

    const text = window.localStorage.getItem(INSTANCE_RECORDS_KEY) ?? '';
    const [record] = JSON.parse(text) as { channel: { settingsByProvider: { slack: Record<string, unknown> } } }[];
    expect(text).not.toContain('hook-secret-value');
    expect(text).not.toContain('ops-bot');
    expect(record.channel.settingsByProvider.slack.mode).toBe('socket');
    expect(fake.credentials.get(credentialReference('a', ['channel', 'settingsByProvider', 'slack', 'webhookUrl']))).toBe(hook);
  });
});
