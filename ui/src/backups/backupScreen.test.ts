import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { remoteFromRecord } from '../instanceRecords';
import { createFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { recordingSectionContext } from '../testing/recordingSectionContext';
import type { BackupListEntry } from './backupList';
import { backupProgress } from './backupProgress';
import { type BackupSectionState, createBackup, deleteBackup, loadBackupList, restoreBackup } from './backupScreen';

const item = (fileName: string, createdAtMs: number) => ({ fileName, filePath: `/x/${fileName}`, createdAtMs, sizeBytes: 10 });

/** A command answered later by the test, in call order. */
function held(fake: FakeBridge, command: string) {
  const waiting: { resolve(value: unknown): void; reject(error: unknown): void; args: unknown }[] = [];
  fake.handle(command, (args) => new Promise((resolve, reject) => waiting.push({ resolve, reject, args })));
  return waiting;
}

let fake: FakeBridge;
let uninstall: () => void;
beforeEach(() => {
  fake = createFakeBridge();
  uninstall = fake.install();
});
afterEach(() => {
  backupProgress.settle('success', { text: '' });
  backupProgress.close();
  uninstall();
});

const rows = (state: BackupSectionState) => state.entries.map((entry) => `${entry.source}:${entry.fileName}`);

describe('the backup list of a remote instance', () => {
  it('asks the host and this machine at once and shows both, merged', async () => {
    fake.handle('list_quorvane_backups', (args) => {
      const request = (args as { request: Record<string, unknown> }).request;
      return request.remote === undefined
        ? { backupDir: ' /data/backups/rec-1 ', backups: [item('b.tar.gz', 5), item('old.tar.gz', 1)] }
        : { backupDir: '~/.quorvane/backups', backups: [item('b.tar.gz', 5), item('a.tar.gz', 5)] };
    });
    const context = recordingSectionContext<BackupSectionState>(sampleRecord());
    await loadBackupList(context);

    expect(fake.callsOf('list_quorvane_backups')).toEqual([
      { request: { backupScope: { instanceId: 'rec-1' } } },
      { request: { remote: remoteFromRecord(sampleRecord()) } },
    ]);
    expect(rows(context.state())).toEqual(['remote:a.tar.gz', 'local:b.tar.gz', 'remote:b.tar.gz', 'local:old.tar.gz']);
    expect(context.state()).toMatchObject({ remoteDir: '~/.quorvane/backups', localDir: '/data/backups/rec-1', list: { status: 'idle' } });
  });

  it('still shows what one place answered when the other fails, with the failure', async () => {
    const context = recordingSectionContext<BackupSectionState>(sampleRecord());
    fake.handle('list_quorvane_backups', () => ({ backupDir: 'd', backups: [item('host.tar.gz', 3)] }));
    await loadBackupList(context);
    fake.handle('list_quorvane_backups', (args) => {
      if ((args as { request: Record<string, unknown> }).request.remote !== undefined) {
        throw 'failed to connect to 203.0.113.5:22: timed out';
      }
      return { backupDir: 'here', backups: [item('mirror.tar.gz', 4)] };
    });
    await loadBackupList(context, { silent: false });

    expect(rows(context.state())).toEqual(['local:mirror.tar.gz', 'remote:host.tar.gz']);
    expect(context.state().list).toEqual({
      status: 'error',
      message: { key: 'app.failed_to_load_backup_list', text: 'failed to connect to 203.0.113.5:22: timed out' },
    });
  });

  it('applies only the newest request, and says it is loading until the first answer', async () => {
    const calls = held(fake, 'list_quorvane_backups');
    const context = recordingSectionContext<BackupSectionState>(sampleRecord({ installType: 'local' }));
    const first = loadBackupList(context);
    expect(context.state().list.status).toBe('loading');
    const second = loadBackupList(context, { silent: false });
    calls[1].resolve({ backupDir: 'd', backups: [item('new.tar.gz', 2)] });
    await second;
    calls[0].resolve({ backupDir: 'd', backups: [item('stale.tar.gz', 1)] });
    await first;
    expect(rows(context.state())).toEqual(['local:new.tar.gz']);
  });
});

describe('backup actions', () => {
  const mirrorRow: BackupListEntry = { ...item('m.tar.gz', 1), source: 'local' };

  it('never restores a remote instance from its local copy, and never asks', async () => {
    const context = recordingSectionContext<BackupSectionState>(sampleRecord());
    let asked = false;
    await restoreBackup(context, mirrorRow, () => (asked = true));
    expect(asked).toBe(false);
    expect(fake.callsOf('restore_quorvane_backup')).toEqual([]);
  });

  it('sends the name of a row exactly as it was listed, blanks and backslashes included', async () => {
    fake.handle('restore_quorvane_backup', () => ({ success: true, restoredFileName: ' lead.tar.gz', message: 'Remote backup restored successfully.' }));
    fake.handle('delete_quorvane_backup', () => ({ success: true, deletedFileName: 'back\\slash.tar.gz', message: 'Remote backup deleted successfully.' }));
    fake.handle('list_quorvane_backups', () => ({ backupDir: 'd', backups: [] }));
    const context = recordingSectionContext<BackupSectionState>(sampleRecord());
    await restoreBackup(context, { ...item(' lead.tar.gz', 1), source: 'remote' }, () => true);
    await deleteBackup(context, { ...item('back\\slash.tar.gz', 1), source: 'remote' });

    const remote = remoteFromRecord(sampleRecord());
    expect(fake.callsOf('restore_quorvane_backup')).toEqual([
      { request: { fileName: ' lead.tar.gz', remote, backupScope: { instanceId: 'rec-1' } } },
    ]);
    expect(fake.callsOf('delete_quorvane_backup')).toEqual([
      { request: { fileName: 'back\\slash.tar.gz', remote, backupScope: { instanceId: 'rec-1' } } },
    ]);
  });

  it('shows the refusal of a name by the native side', async () => {
    fake.handle('restore_quorvane_backup', () => {
      throw 'invalid backup file name';
    });
    const context = recordingSectionContext<BackupSectionState>(sampleRecord());
    await restoreBackup(context, { ...item('../../etc.tar.gz', 1), source: 'remote' }, () => true);
    expect(context.state().operation).toEqual({
      message: { key: 'app.failed_to_restore_backup', text: 'invalid backup file name' },
      tone: 'error',
    });
  });

  it('shows a remote backup whose copy here failed as a warning', async () => {
    const message = "Remote backup completed successfully, but downloading the local mirror failed: failed to download remote backup 'x': timeout";
    fake.handle('create_quorvane_backup', () => ({ backupDir: '~/.quorvane/backups', backup: item('x.tar.gz', 1), message, localMirrorPath: null }));
    fake.handle('list_quorvane_backups', () => ({ backupDir: 'd', backups: [] }));
    const context = recordingSectionContext<BackupSectionState>(sampleRecord());
    await createBackup(context);

    expect(fake.callsOf('create_quorvane_backup')).toEqual([
      { request: { remote: remoteFromRecord(sampleRecord()), backupScope: { instanceId: 'rec-1' } } },
    ]);
    expect(backupProgress.snapshot()).toMatchObject({ open: true, state: 'warning', message: { text: message } });
    expect(context.state().operation).toEqual({ message: { text: message }, tone: 'warning' });
  });
});
