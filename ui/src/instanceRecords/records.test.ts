import { describe, expect, it, vi } from 'vitest';

import { sampleRecord } from '../testing/instanceRecordFixtures';
import {
  activeRemoteTarget,
  buildInstanceRecord,
  createInstanceId,
  type InstanceRecordDraft,
  remoteFromRecord,
  replaceByCardId,
  type WizardRemoteFields,
} from '.';

describe('remoteFromRecord', () => {
  const bothSecrets = { password: ' pw ', sshPrivateKey: '-----BEGIN KEY-----' };

  it.each([
    [
      'a password login sends the password only',
      { authMethod: 'password' as const, ...bothSecrets },
      { host: '203.0.113.5', port: 22, username: 'root', authMethod: 'password', password: ' pw ' },
    ],
    [
      'a key login sends the private key only',
      { authMethod: 'ssh' as const, ...bothSecrets },
      { host: '203.0.113.5', port: 22, username: 'root', authMethod: 'ssh', sshPrivateKey: '-----BEGIN KEY-----' },
    ],
    [
      'an absent secret is left out',
      { authMethod: 'ssh' as const, password: 'pw', sshPrivateKey: undefined },
      { host: '203.0.113.5', port: 22, username: 'root', authMethod: 'ssh' },
    ],
    [
      'values go as stored, untrimmed, with the SSH port',
      { host: ' h ', username: ' u ', sshPort: 2222, port: 2222 },
      { host: ' h ', port: 2222, username: ' u ', authMethod: 'password', password: 'ssh-password-of-rec-1' },
    ],
  ])('%s', (_, connection, expected) => {
    const remote = remoteFromRecord(sampleRecord({ connection }));
    expect(JSON.parse(JSON.stringify(remote))).toEqual(expected);
  });

  it('gives no remote object for a local record', () => {
    expect(remoteFromRecord(sampleRecord({ installType: 'local' }))).toBeUndefined();
  });
});

describe('activeRemoteTarget', () => {
  const wizard: WizardRemoteFields = {
    type: 'vps',
    host: '198.51.100.7',
    sshPort: '2222',
    username: 'admin',
    authMethod: 'password',
    password: 'typed-pw',
    sshPrivateKey: 'typed-key',
  };

  it('is the open remote instance before anything the wizard holds', () => {
    const record = sampleRecord();
    expect(activeRemoteTarget(record, wizard)).toEqual(remoteFromRecord(record));
  });

  it.each<[string, Partial<WizardRemoteFields>, object | undefined]>([
    ['the wizard fields as typed', {}, { host: '198.51.100.7', port: 2222, username: 'admin', authMethod: 'password', password: 'typed-pw' }],
    ['a key login sends the key only', { authMethod: 'ssh' }, { host: '198.51.100.7', port: 2222, username: 'admin', authMethod: 'ssh', sshPrivateKey: 'typed-key' }],
    ['an SSH port that is no number is left out', { sshPort: 'abc' }, { host: '198.51.100.7', username: 'admin', authMethod: 'password', password: 'typed-pw' }],
    ['an SSH port of 0 is left out', { sshPort: '0' }, { host: '198.51.100.7', username: 'admin', authMethod: 'password', password: 'typed-pw' }],
    ['a local wizard has none', { type: 'local' }, undefined],
  ])('without an open remote instance: %s', (_, change, expected) => {
    expect(activeRemoteTarget(sampleRecord({ installType: 'local' }), { ...wizard, ...change })).toEqual(expected);
  });
});

describe('buildInstanceRecord', () => {
  const { id: _id, createdAt: _c, updatedAt: _u, status: _s, agents: _a, ...rest } = sampleRecord();
  const draft: InstanceRecordDraft = { ...rest, install: { currentStep: 2, progress: 100, tasks: [], logs: [] } };
  const now = new Date('2025-06-07T08:09:10.123Z');

  it('writes a running record with the fields in their stored order', () => {
    const record = buildInstanceRecord({ ...draft, id: 'kept-id' }, now);

    expect(Object.keys(record)).toEqual([
      'id', 'createdAt', 'updatedAt', 'status', 'tessik', 'installType', 'card', 'systemInfo',
      'connection', 'install', 'models', 'channel', 'skills', 'tools', 'role', 'agents',
    ]);
    expect(record).toMatchObject({
      id: 'kept-id',
      createdAt: '2025-06-07T08:09:10.123Z',
      updatedAt: '2025-06-07T08:09:10.123Z',
      status: 'running',
      install: { currentStep: 2, completedAt: '2025-06-07T08:09:10.123Z' },
      agents: [],
    });
  });

  it('gives a new record a new id and normalised ports', () => {
    const record = buildInstanceRecord({ ...draft, connection: { ...draft.connection, sshPort: 0, port: 2200 } }, now);

    expect(record.id).not.toBe('');
    expect(record.connection).toMatchObject({ sshPort: 2200, port: 2200 });
  });
});

describe('replaceByCardId', () => {
  const now = new Date('2025-06-07T08:09:10.000Z');

  it('rewrites every record of that card id, stamps it and keeps the order', () => {
    const records = [sampleRecord({ id: 'a' }), sampleRecord({ id: 'b', card: { ...sampleRecord().card, id: '#CV-002' } })];

    const next = replaceByCardId(records, '#CV-002', (record) => ({ ...record, status: 'offline' }), now);

    expect(next.map((record) => [record.id, record.status, record.updatedAt])).toEqual([
      ['a', 'running', '2025-01-02T03:04:05.000Z'],
      ['b', 'offline', '2025-06-07T08:09:10.000Z'],
    ]);
  });

  it('hands back the same list when no record has the card id', () => {
    const records = [sampleRecord()];
    expect(replaceByCardId(records, '#LC-404', (record) => record)).toBe(records);
  });
});

describe('createInstanceId', () => {
  it('is a random UUID where the web view offers one', () => {
    vi.stubGlobal('crypto', { randomUUID: () => '0b6c2b0e-8f0a-4c1e-9d3a-7f1e2d3c4b5a' });
    expect(createInstanceId()).toBe('0b6c2b0e-8f0a-4c1e-9d3a-7f1e2d3c4b5a');
  });

  it('falls back to the time and random base-36 characters', () => {
    vi.stubGlobal('crypto', {});
    expect(createInstanceId()).toMatch(/^inst_\d+_[0-9a-z]{1,7}$/);
  });
});
