import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { sampleRecord, sampleSecrets } from '../testing/instanceRecordFixtures';
import {
  createInstanceRecordsState,
  createInstanceRecordStore,
  credentialReference,
  INSTANCE_RECORDS_KEY,
  type InstanceRecord,
  type InstanceRecordStore,
  normalizeInstanceRecord,
  remoteFromRecord,
  UNREADABLE_RECORDS_KEY_PREFIX,
} from '.';

let fake: FakeBridge;
let store: InstanceRecordStore;

beforeEach(() => {
  fake = createFakeBridge();
  fake.install();
  store = createInstanceRecordStore();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const stored = () => window.localStorage.getItem(INSTANCE_RECORDS_KEY);
const storedList = () => JSON.parse(stored() ?? 'null') as Record<string, any>[];
const refTo = (recordId: string, ...path: string[]) => ({ credentialRef: credentialReference(recordId, path) });

/** Saves through the debounce and waits until the write has ended. */
async function saveNow(records: InstanceRecord[]): Promise<void> {
  store.save(records);
  await store.flush();
}

/**
 * Holds the credential store on the secrets of the record "older" until
 * released; it then stores them or refuses. `olderUnderWay` settles once that
 * write has started, so a test can act while it is in flight.
 */
function holdOlderSecrets(outcome: 'succeed' | 'fail') {
  let started = () => {};
  const olderUnderWay = new Promise<void>((resolve) => (started = resolve));
  let release = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  fake.handle('store_instance_credential', async (args) => {
    const { reference, value } = (args as { request: { reference: string; value: string } }).request;
    if (value.includes('older')) {
      started();
      await gate;
      if (outcome === 'fail') throw 'the collection is locked';
    }
    fake.credentials.set(reference, value);
    return { reference };
  });
  return { olderUnderWay, release };
}

/** A fresh store over the same local storage and credential store: the next start of the app. */
async function restart(): Promise<InstanceRecord[]> {
  store = createInstanceRecordStore();
  return store.load();
}

describe('loading', () => {
  it.each([
    ['nothing stored', null],
    ['an empty text', ''],
    ['an empty list', '[]'],
    ['an object instead of a list', '{}'],
    ['text that is no JSON', 'not json ['],
    ['an element without connection', '[{"id":"a","installType":"local"}]'],
    ['an element that is no object', '[1]'],
  ])('gives an empty list for %s', async (_, text) => {
    if (text !== null) {
      window.localStorage.setItem(INSTANCE_RECORDS_KEY, text);
    }
    await expect(store.load()).resolves.toEqual([]);
    await store.flush();
  });

  it('gives an empty list, and saving does nothing, where the web view has no local storage', async () => {
    store = createInstanceRecordStore({ storage: () => null });

    await expect(store.load()).resolves.toEqual([]);
    await saveNow([sampleRecord()]);

    expect(fake.calls).toEqual([]);
  });

  it('gives records without an id ids of their own, so that their secrets never share an item', async () => {
    const { id: _a, ...first } = sampleRecord({ id: 'a', connection: { password: 'first-pw' } });
    const { id: _b, ...second } = sampleRecord({ id: 'b', card: { ...sampleRecord().card, id: '#CV-002' }, connection: { password: 'second-pw' } });
    window.localStorage.setItem(INSTANCE_RECORDS_KEY, JSON.stringify([first, second]));

    const loaded = await store.load();
    expect(loaded.map((record) => record.connection.password)).toEqual(['first-pw', 'second-pw']);
    expect(new Set(loaded.map((record) => record.id)).size).toBe(2);
    await store.flush();

    // The ids were stored with the list: the next start reads each record's own password under the same id.
    const again = await restart();
    expect(again.map((record) => [record.id, record.connection.password])).toEqual(loaded.map((record) => [record.id, record.connection.password]));
    expect(storedList().map((record) => record.connection.password)).toEqual(loaded.map((record) => refTo(record.id, 'connection', 'password')));
  });

  it('gives a record without a card one, of its kind and with a card id of its own', async () => {
    const local = sampleRecord({ id: 'l', installType: 'local', card: { ...sampleRecord().card, id: '#LC-001', theme: 'leaf' }, connection: { host: '127.0.0.1' } });
    const { card: _card, ...remote } = sampleRecord({ id: 'r', status: 'uninstalled', tessik: { name: 'Edge', description: '' }, connection: { host: ' 198.51.100.7 ' } });
    const { card: _other, ...secondLocal } = sampleRecord({ id: 'l2', installType: 'local', connection: { host: '127.0.0.1' } });
    window.localStorage.setItem(INSTANCE_RECORDS_KEY, JSON.stringify([local, remote, secondLocal]));

    const loaded = await store.load();
    expect(loaded.map((record) => record.card)).toEqual([
      local.card,
      { id: '#CV-001', title: 'Edge', ip: '198.51.100.7', location: 'Remote Data Center', status: 'OFFLINE', metricLabel: 'STATUS', metricValue: 'UNINSTALLED', theme: 'globe' },
      expect.objectContaining({ id: '#LC-002', ip: '127.0.0.1', location: 'This Machine', theme: 'leaf', metricValue: 'OFFLINE' }),
    ]);
    await store.flush();
    expect(storedList().map((record) => record.card.id)).toEqual(['#LC-001', '#CV-001', '#LC-002']);
  });

  it('sets aside an element that is no record, keeps the others and the stored text, and says so', async () => {
    const good = sampleRecord({ id: 'a' });
    const text = JSON.stringify([good, { id: 'broken', installType: 'vps' }, 7]);
    window.localStorage.setItem(INSTANCE_RECORDS_KEY, text);
    store = createInstanceRecordStore({ now: () => new Date('2025-03-04T05:06:07.000Z') });

    const loaded = await store.load();
    expect(loaded.map((record) => record.id)).toEqual(['a']);
    expect(store.problems()).toContain('records-set-aside');
    await store.flush();
    expect(window.localStorage.getItem(`${UNREADABLE_RECORDS_KEY_PREFIX}2025-03-04T05:06:07.000Z`)).toBe(text);
    expect(storedList().map((record) => record.id)).toEqual(['a']);
  });

  it('normalises the ports of every record it reads', async () => {
    window.localStorage.setItem(
      INSTANCE_RECORDS_KEY,
      JSON.stringify([{ id: 'x', installType: 'vps', connection: { host: 'h', sshPort: 0, port: '2222' } }]),
    );

    const [record] = await store.load();
    await store.flush();

    expect(record.connection).toEqual({ host: 'h', sshPort: 2222, port: 2222, gatewayPort: 18789 });
  });
});

describe('normalizeInstanceRecord', () => {
  it.each<[string, 'local' | 'vps', Record<string, unknown>, Record<string, unknown>]>([
    ['sshPort 0 takes port', 'vps', { sshPort: 0, port: 2222 }, { sshPort: 2222, port: 2222 }],
    ['neither port gives 22', 'vps', {}, { sshPort: 22, port: 22 }],
    ['a text that reads as a number counts', 'vps', { sshPort: '2222' }, { sshPort: 2222, port: 2222 }],
    ['a text that is no number does not', 'vps', { sshPort: 'abc', port: '2200' }, { sshPort: 2200, port: 2200 }],
    ['negative and zero ports give 22', 'vps', { sshPort: -1, port: 0 }, { sshPort: 22, port: 22 }],
    ['a blank text gives 22', 'vps', { sshPort: '  ' }, { sshPort: 22, port: 22 }],
    ['port follows sshPort', 'vps', { sshPort: 2022, port: 2222 }, { sshPort: 2022, port: 2022 }],
    ['a remote record without gatewayPort gets 18789', 'vps', {}, { gatewayPort: 18789 }],
    ['a remote record with gatewayPort 0 gets 18789', 'vps', { gatewayPort: 0 }, { gatewayPort: 18789 }],
    ['a gatewayPort text counts', 'local', { gatewayPort: '18790' }, { gatewayPort: 18790 }],
  ])('%s', (_, installType, connection, expected) => {
    const record = normalizeInstanceRecord({ installType, connection } as unknown as InstanceRecord);
    expect(record.connection).toMatchObject(expected);
  });

  it.each([[{}], [{ gatewayPort: 0 }], [{ gatewayPort: 'none' }]])(
    'a local record without a usable gatewayPort keeps none: %j',
    (connection) => {
      const record = normalizeInstanceRecord({ installType: 'local', connection } as unknown as InstanceRecord);
      expect(record.connection).not.toHaveProperty('gatewayPort');
    },
  );
});

describe('saving', () => {
  it('writes once, with the third list, when three saves come within 100 ms', async () => {
    vi.useFakeTimers();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const lists = ['first', 'second', 'third'].map((name) => [sampleRecord({ id: name })]);

    store.save(lists[0]);
    await vi.advanceTimersByTimeAsync(40);
    store.save(lists[1]);
    await vi.advanceTimersByTimeAsync(40);
    store.save(lists[2]);
    await vi.advanceTimersByTimeAsync(2000);
    await store.flush();

    const writes = setItem.mock.calls.filter(([key]) => key === INSTANCE_RECORDS_KEY);
    expect(writes).toHaveLength(1);
    expect(storedList().map((record) => record.id)).toEqual(['third']);
  });

  it('waits 120 ms, then asks for an idle callback with a 1500 ms time-out', async () => {
    vi.useFakeTimers();
    const requestIdle = vi.fn((run: IdleRequestCallback) => setTimeout(run, 1) as unknown as number);
    vi.stubGlobal('requestIdleCallback', requestIdle);
    vi.stubGlobal('cancelIdleCallback', (handle: number) => clearTimeout(handle));

    store.save([sampleRecord()]);
    await vi.advanceTimersByTimeAsync(119);
    expect(requestIdle).not.toHaveBeenCalled();

    await vi.advanceTimersByTimeAsync(1);
    expect(requestIdle).toHaveBeenCalledWith(expect.any(Function), { timeout: 1500 });
    expect(stored()).toBeNull();

    await vi.advanceTimersByTimeAsync(1);
    await store.flush();
    expect(storedList()).toHaveLength(1);
  });

  it('starts the wait again at every save', async () => {
    vi.useFakeTimers();

    store.save([sampleRecord({ id: 'first' })]);
    await vi.advanceTimersByTimeAsync(100);
    store.save([sampleRecord({ id: 'second' })]);
    await vi.advanceTimersByTimeAsync(100);
    expect(stored()).toBeNull();

    await vi.advanceTimersByTimeAsync(100);
    expect(storedList().map((record) => record.id)).toEqual(['second']);
  });

  it('gives up an idle callback that has not run yet when another save comes', async () => {
    vi.useFakeTimers();
    // A busy page runs idle callbacks late, which leaves room for another save.
    vi.stubGlobal('requestIdleCallback', (run: IdleRequestCallback) => setTimeout(run, 500) as unknown as number);
    vi.stubGlobal('cancelIdleCallback', (handle: number) => clearTimeout(handle));

    store.save([sampleRecord({ id: 'first' })]);
    await vi.advanceTimersByTimeAsync(300);
    store.save([sampleRecord({ id: 'second' })]);
    await vi.advanceTimersByTimeAsync(400);
    expect(stored()).toBeNull();

    await vi.advanceTimersByTimeAsync(300);
    expect(storedList().map((record) => record.id)).toEqual(['second']);
  });

  it('never lets an older list overwrite a newer one while the credential store is slow', async () => {
    // Only the older list's secrets are slow: were the writes to overlap, the
    // newer list would land first and the older one on top of it.
    const { olderUnderWay, release } = holdOlderSecrets('succeed');

    store.save([sampleRecord({ id: 'older' })]);
    const first = store.flush();
    // A write takes the pending list only when it starts; the newer list must
    // come while the older one is being written, not replace it before.
    await olderUnderWay;
    store.save([sampleRecord({ id: 'newer' })]);
    const second = store.flush();
    release();
    await Promise.all([first, second]);

    expect(storedList().map((record) => record.id)).toEqual(['newer']);
  });

  it('keeps a newer list pending when an older write fails to store its secrets', async () => {
    const { olderUnderWay, release: refuse } = holdOlderSecrets('fail');

    store.save([sampleRecord({ id: 'older' })]);
    const first = store.flush();
    await olderUnderWay;
    store.save([sampleRecord({ id: 'newer' })]);
    refuse();
    await first;
    await store.flush();

    expect(storedList().map((record) => record.id)).toEqual(['newer']);
  });
});

describe('secrets', () => {
  it('keeps every secret out of local storage and puts a reference in its place', async () => {
    await saveNow([sampleRecord({ id: 'a' }), sampleRecord({ id: 'b' })]);

    const text = stored() ?? '';
    for (const secret of [...sampleSecrets('a'), ...sampleSecrets('b')]) {
      expect(text).not.toContain(secret);
    }
    const [a] = storedList();
    expect(a.connection.password).toEqual(refTo('a', 'connection', 'password'));
    expect(a.models.apiKey).toEqual(refTo('a', 'models', 'apiKey'));
    expect(a.channel.settings).toEqual({
      botToken: refTo('a', 'channel', 'settings', 'botToken'),
      chatId: refTo('a', 'channel', 'settings', 'chatId'),
    });
    expect(a.channel.settingsByProvider.telegram.botToken).toEqual(
      refTo('a', 'channel', 'settingsByProvider', 'telegram', 'botToken'),
    );
    expect(a.tools.settings).toEqual({ apiKey: refTo('a', 'tools', 'settings', 'apiKey'), 'brave.mode': 'web' });
    expect(fake.credentials.get(credentialReference('a', ['connection', 'password']))).toBe('ssh-password-of-a');
    expect(new Set(fake.credentials.values())).toEqual(new Set([...sampleSecrets('a'), ...sampleSecrets('b')]));
  });

  it('names every item distinctly across records and fields', async () => {
    await saveNow([sampleRecord({ id: 'a' }), sampleRecord({ id: 'b' })]);

    // Two settings maps hold each channel and tool secret, so 8 items per record.
    expect(fake.credentials.size).toBe(16);
  });

  it('gives the secrets back after a restart', async () => {
    const record = sampleRecord({ id: 'a' });
    await saveNow([record]);

    await expect(restart()).resolves.toEqual([record]);
  });

  it('stores an absent or empty secret unchanged, without an item', async () => {
    await saveNow([
      sampleRecord({ id: 'a', connection: { password: undefined }, models: { apiKey: '' }, channel: { settings: { botToken: '' } } }),
    ]);

    const [a] = storedList();
    expect(a.connection).not.toHaveProperty('password');
    expect(a.models.apiKey).toBe('');
    expect(a.channel.settings.botToken).toBe('');
    expect(fake.credentials.has(credentialReference('a', ['models', 'apiKey']))).toBe(false);
  });

  it('moves a plain-text password into the credential store after loading', async () => {
    vi.useFakeTimers();
    const legacy = sampleRecord({ id: 'a', connection: { password: 'plain-pw' } });
    window.localStorage.setItem(INSTANCE_RECORDS_KEY, JSON.stringify([legacy]));

    const [record] = await store.load();
    await vi.advanceTimersByTimeAsync(2000);
    await store.flush();

    expect(storedList()[0].connection.password).toEqual(refTo('a', 'connection', 'password'));
    expect(fake.credentials.get(credentialReference('a', ['connection', 'password']))).toBe('plain-pw');
    expect(stored()).not.toContain('plain-pw');
    expect(remoteFromRecord(record)?.password).toBe('plain-pw');
  });

  it('leaves a secret empty when its reference has no item', async () => {
    await saveNow([sampleRecord({ id: 'a' })]);
    fake.credentials.clear();

    const [record] = await restart();

    expect(record.connection).not.toHaveProperty('password');
    expect(record.models).not.toHaveProperty('apiKey');
    expect(record.channel.settings.botToken).toBe('');
    expect(record.connection.host).toBe('203.0.113.5');
  });

  it("removes a deleted record's items at the next write, and only those", async () => {
    await saveNow([sampleRecord({ id: 'a' }), sampleRecord({ id: 'b' })]);

    await saveNow([sampleRecord({ id: 'b' })]);

    expect([...fake.credentials.keys()].filter((reference) => reference.includes('/a/'))).toEqual([]);
    expect(new Set(fake.credentials.values())).toEqual(new Set(sampleSecrets('b')));
  });

  it('tries again at the next write to remove an item whose removal failed', async () => {
    await saveNow([sampleRecord({ id: 'a' }), sampleRecord({ id: 'b' })]);
    fake.credentialFailures.remove = 'the collection is locked';
    await saveNow([sampleRecord({ id: 'b' })]);
    expect(new Set(fake.credentials.values())).toEqual(new Set([...sampleSecrets('a'), ...sampleSecrets('b')]));

    fake.credentialFailures.remove = undefined;
    await saveNow([sampleRecord({ id: 'b' })]);

    expect(new Set(fake.credentials.values())).toEqual(new Set(sampleSecrets('b')));
  });

  it('stores a secret again only when it changed', async () => {
    await saveNow([sampleRecord({ id: 'a' })]);
    const storesBefore = fake.callsOf('store_instance_credential').length;

    await saveNow([sampleRecord({ id: 'a', connection: { password: 'new-pw' } })]);

    expect(fake.callsOf('store_instance_credential').slice(storesBefore)).toEqual([
      { request: { reference: credentialReference('a', ['connection', 'password']), value: 'new-pw' } },
    ]);
  });
});

describe('a credential store that asks the user', () => {
  // A locked keyring, or one not created yet, shows the user a dialog at every
  // call; each attempt of the record store must show one.
  it.each<[string, 'store' | 'read' | 'remove', () => Promise<void>]>([
    ['a write stores', 'store', () => saveNow([sampleRecord({ id: 'a' }), sampleRecord({ id: 'b' }), sampleRecord({ id: 'c' })])],
    ['the start-up reads', 'read', () => restart().then(() => {})],
    ['a write removes', 'remove', () => saveNow([])],
  ])('%s nothing more after the first refusal, and asks once more per retry', async (_, operation, attempt) => {
    await saveNow([sampleRecord({ id: 'a' }), sampleRecord({ id: 'b' })]);
    const command = `${operation}_instance_credential`;
    const before = fake.callsOf(command).length;
    fake.credentialFailures[operation] = 'the keyring is locked';

    await attempt();
    expect(fake.callsOf(command).length - before).toBe(1);

    await attempt();
    expect(fake.callsOf(command).length - before).toBe(2);
    expect(new Set(fake.credentials.values())).toEqual(new Set([...sampleSecrets('a'), ...sampleSecrets('b')]));
  });

  it('stores the secrets of one write one after another', async () => {
    let inFlight = 0;
    let most = 0;
    fake.handle('store_instance_credential', async (args) => {
      const { reference, value } = (args as { request: { reference: string; value: string } }).request;
      most = Math.max(most, ++inFlight);
      await new Promise((resolve) => setTimeout(resolve, 1));
      inFlight -= 1;
      fake.credentials.set(reference, value);
      return { reference };
    });

    await saveNow([sampleRecord({ id: 'a' })]);

    expect(most).toBe(1);
    expect(new Set(fake.credentials.values())).toEqual(new Set(sampleSecrets('a')));
  });

  it('writes the whole list once the store answers again, after one refused attempt', async () => {
    fake.credentialFailures.store = 'the keyring is locked';
    await saveNow([sampleRecord({ id: 'a' })]);
    expect(stored()).toBeNull();

    fake.credentialFailures.store = undefined;
    await store.flush();

    expect(storedList().map((record) => record.id)).toEqual(['a']);
    expect(new Set(fake.credentials.values())).toEqual(new Set(sampleSecrets('a')));
    expect(store.problems()).toEqual([]);
  });

  it('keeps every reference of a locked store that answered no read, and removes no item', async () => {
    await saveNow([sampleRecord({ id: 'a' }), sampleRecord({ id: 'b' })]);
    const before = storedList();
    fake.credentialFailures.read = 'failed to read credential from the system keyring: the keyring is locked';

    const records = await restart();
    fake.credentialFailures.read = undefined;
    await saveNow(records);
    await saveNow([records[1]]);

    expect(store.problems()).toEqual(['read-failed']);
    expect(storedList()).toEqual([before[1]]);
    expect(fake.callsOf('remove_instance_credential')).toEqual([]);
    expect(new Set(fake.credentials.values())).toEqual(new Set([...sampleSecrets('a'), ...sampleSecrets('b')]));
  });
});

describe('plain-text secrets of an earlier version', () => {
  const legacy = () => sampleRecord({ id: 'a', connection: { password: 'plain-pw' } });
  const passwordRef = () => credentialReference('a', ['connection', 'password']);

  /** Loads a stored list that holds the password in plain text while the store refuses, and lets the move fail. */
  async function refusedMove(): Promise<InstanceRecord[]> {
    await saveNow([legacy()]);
    const list = storedList();
    list[0].connection.password = 'plain-pw';
    window.localStorage.setItem(INSTANCE_RECORDS_KEY, JSON.stringify(list));
    fake.credentials.delete(passwordRef());
    fake.credentialFailures.store = 'the keyring is locked';
    const records = await restart();
    await store.flush();
    return records;
  }

  it('stay in local storage as they were when the store refuses them, and the problem says so', async () => {
    const text = JSON.stringify((await refusedMove()) && storedList());

    expect(stored()).toBe(text);
    expect(storedList()[0].connection.password).toBe('plain-pw');
    expect(store.problems()).toEqual(['migration-failed']);
  });

  it('move into the store at the retry once it answers', async () => {
    await refusedMove();
    fake.credentialFailures.store = undefined;

    await store.flush();

    expect(storedList()[0].connection.password).toEqual({ credentialRef: passwordRef() });
    expect(fake.credentials.get(passwordRef())).toBe('plain-pw');
    expect(stored()).not.toContain('plain-pw');
    expect(store.problems()).toEqual([]);
  });

  it('move into the store with the next change that is written', async () => {
    const [record] = await refusedMove();
    fake.credentialFailures.store = undefined;

    await saveNow([{ ...record, tessik: { name: 'Renamed', description: '' } }]);

    expect(storedList()[0].tessik.name).toBe('Renamed');
    expect(fake.credentials.get(passwordRef())).toBe('plain-pw');
    expect(stored()).not.toContain('plain-pw');
    expect(store.problems()).toEqual([]);
  });

  it('give the ordinary problem back once they are moved', async () => {
    const [record] = await refusedMove();
    fake.credentialFailures.store = undefined;
    await store.flush();

    fake.credentialFailures.store = 'the keyring is locked';
    await saveNow([{ ...record, connection: { ...record.connection, password: 'new-pw' } }]);

    expect(store.problems()).toEqual(['store-failed']);
  });
});

describe('when something cannot be read or stored', () => {
  it('keeps an unreadable list under a backup key and removes no item after it', async () => {
    const unreadable = '[{"id":"old","connection":{"password":{"credentialRef":"quorvane-assistant/old/connection/password"}}}';
    window.localStorage.setItem(INSTANCE_RECORDS_KEY, unreadable);
    fake.credentials.set('quorvane-assistant/old/connection/password', 'old-pw');
    store = createInstanceRecordStore({ now: () => new Date('2025-03-04T05:06:07.000Z') });

    await expect(store.load()).resolves.toEqual([]);
    await saveNow([sampleRecord({ id: 'a' })]);
    await saveNow([]);

    expect(window.localStorage.getItem(`${UNREADABLE_RECORDS_KEY_PREFIX}2025-03-04T05:06:07.000Z`)).toBe(unreadable);
    expect(fake.credentials.get('quorvane-assistant/old/connection/password')).toBe('old-pw');
  });

  it('tells a failing credential store from a missing item: the reference stays and no item goes, even with its record', async () => {
    await saveNow([sampleRecord({ id: 'a' }), sampleRecord({ id: 'b' })]);
    const before = storedList();
    fake.credentialFailures.read = 'Secret Service is not running';

    const records = await restart();
    expect(store.problems()).toEqual(['read-failed']);
    expect(records[0].connection).not.toHaveProperty('password');

    fake.credentialFailures.read = undefined;
    await saveNow([records[0]]);

    expect(storedList()).toEqual([before[0]]);
    await saveNow([]);

    expect(fake.callsOf('store_instance_credential').filter((args) => JSON.stringify(args).includes('"value":""'))).toEqual([]);
    expect(fake.callsOf('remove_instance_credential')).toEqual([]);
    expect(new Set(fake.credentials.values())).toEqual(new Set([...sampleSecrets('a'), ...sampleSecrets('b')]));
  });

  it('takes a credential store that never answers for a failing one, and still loads', async () => {
    await saveNow([sampleRecord({ id: 'a' })]);
    const before = storedList();
    vi.useFakeTimers();
    fake.handle('read_instance_credential', () => new Promise(() => {}));

    store = createInstanceRecordStore({ credentialTimeoutMs: 5000 });
    const loading = store.load();
    await vi.advanceTimersByTimeAsync(5000);
    const [record] = await loading;

    expect(record.id).toBe('a');
    expect(store.problems()).toEqual(['read-failed']);
    await saveNow([record]);
    expect(storedList()).toEqual(before);
  });

  it('writes nothing, and never a secret in the clear, while the credential store refuses to store', async () => {
    await saveNow([sampleRecord({ id: 'a' })]);
    const before = stored();
    fake.credentialFailures.store = 'the collection is locked';

    await saveNow([sampleRecord({ id: 'a' }), sampleRecord({ id: 'b' })]);

    expect(stored()).toBe(before);
    expect(JSON.stringify({ ...window.localStorage })).not.toContain('ssh-password-of-b');
    expect(store.problems()).toEqual(['store-failed']);

    fake.credentialFailures.store = undefined;
    await store.flush();

    expect(storedList().map((record) => record.id)).toEqual(['a', 'b']);
    expect(store.problems()).toEqual([]);
  });

  it('applies a change made before the stored list has loaded to that list, instead of replacing it', async () => {
    await saveNow([sampleRecord({ id: 'a' })]);
    let answer = () => {};
    const unlocked = new Promise<void>((resolve) => (answer = resolve));
    // The keyring asks to be unlocked at start-up, so reading takes a while.
    fake.handle('read_instance_credential', async (args) => {
      await unlocked;
      const { reference } = (args as { request: { reference: string } }).request;
      return { reference, value: fake.credentials.get(reference) ?? null };
    });
    const state = createInstanceRecordsState(createInstanceRecordStore());

    const loading = state.start();
    state.setRecords((records) => [sampleRecord({ id: 'b', card: { ...sampleRecord().card, id: '#CV-002' } }), ...records]);
    answer();
    await loading;
    await state.retryWrite();

    expect(state.snapshot().records.map((record) => record.id)).toEqual(['b', 'a']);
    expect(storedList().map((record) => record.id)).toEqual(['b', 'a']);
    expect(new Set(fake.credentials.values())).toEqual(new Set([...sampleSecrets('a'), ...sampleSecrets('b')]));
  });

  it('flushes a pending write when the window closes', async () => {
    const state = createInstanceRecordsState(store);
    await state.start();

    state.setRecords(() => [sampleRecord({ id: 'a' })]);
    expect(stored()).toBeNull();
    await window.__QUORVANE_BEFORE_CLOSE__?.();

    expect(storedList().map((record) => record.id)).toEqual(['a']);
  });
});
