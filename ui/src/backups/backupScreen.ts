// The backup section's state for the open instance and what its buttons do:
// list, create, restore, delete. Every change goes through the section's
// `setState`, which the dashboard drops once another instance was opened, so
// a late answer never lands on the instance shown by then.
import { errorText, type RemoteQuorvaneConnectionRequest, runCommand } from '../bridge';
import type { InstanceRecord } from '../instanceRecords';
import { NO_TEXT, type ShownText } from '../i18n';
import {
  type BackupListEntry,
  backupRowKey,
  backupScopeOf,
  sortBackupEntries,
  taggedEntries,
} from './backupList';
import { backupProgress } from './backupProgress';

export type BackupListStatus = 'idle' | 'loading' | 'error';
export type BackupStatus = 'idle' | 'running' | 'success' | 'error';

export interface BackupSectionState {
  entries: BackupListEntry[];
  remoteDir: string;
  localDir: string;
  list: { status: BackupListStatus; message: ShownText };
  /** A list has been shown for this instance; until then the panel says it is loading. */
  loaded: boolean;
  /** The number of the newest list request; an older one's answer is dropped. */
  listRequest: number;
  backupStatus: BackupStatus;
  /** The one message of create, restore and delete. */
  operation: { message: ShownText; tone: 'info' | 'warning' | 'error' };
  restoringKey: string | null;
  deletingKey: string | null;
  /** The row whose delete dialog is open. */
  confirmDelete: BackupListEntry | null;
}

export const INITIAL_BACKUP_STATE: BackupSectionState = {
  entries: [],
  remoteDir: '',
  localDir: '',
  list: { status: 'idle', message: NO_TEXT },
  loaded: false,
  listRequest: 0,
  backupStatus: 'idle',
  operation: { message: NO_TEXT, tone: 'info' },
  restoringKey: null,
  deletingKey: null,
  confirmDelete: null,
};

/** What the operations need of the dashboard's section context. */
export interface BackupContext {
  record: InstanceRecord | undefined;
  remote: RemoteQuorvaneConnectionRequest | undefined;
  setState(change: (current: BackupSectionState | undefined) => BackupSectionState): void;
}

const stateOf = (current: BackupSectionState | undefined) => current ?? INITIAL_BACKUP_STATE;

/** Whether a backup is being made or a row is being restored or deleted: every action waits then. */
export function backupBusy(state: BackupSectionState): boolean {
  return state.backupStatus === 'running' || state.restoringKey !== null || state.deletingKey !== null;
}

/** Restore is offered for a row only where it can reach the machine the row belongs to. */
export function canRestore(record: InstanceRecord | undefined, entry: BackupListEntry): boolean {
  // On a remote instance a "Local" row is this machine's copy of a host
  // archive; restoring it without `remote` would replace this machine's
  // gateway data, and there is no command to send it up to the host.
  return !(record?.installType === 'vps' && entry.source === 'local');
}

function settledText(result: PromiseSettledResult<unknown>): string {
  return result.status === 'rejected' ? errorText(result.reason).trim() : '';
}

interface ListAnswer {
  backupDir?: unknown;
  backups?: unknown;
}

const dirOf = (answer: ListAnswer) => (typeof answer.backupDir === 'string' ? answer.backupDir.trim() : '');

/**
 * Loads the list of the instance's archives: for a remote instance the host's
 * folder and this machine's mirror folder at once, merged; for a local one
 * this machine's folder, in the native order. The first load of an instance
 * is never silent, so the panel never says "No backups yet." before it knows.
 */
export async function loadBackupList(
  context: BackupContext,
  { silent = true, markLoaded }: { silent?: boolean; markLoaded?: () => void } = {},
): Promise<void> {
  const { record, remote } = context;
  if (record === undefined) {
    return;
  }
  let request = 0;
  context.setState((current) => {
    const state = stateOf(current);
    request = state.listRequest + 1;
    const loud = !silent || !state.loaded;
    return { ...state, listRequest: request, list: loud ? { status: 'loading', message: NO_TEXT } : state.list };
  });
  if (request === 0) {
    return;
  }
  const scope = backupScopeOf(record);
  const localCall = runCommand('list_quorvane_backups', scope === undefined ? {} : { backupScope: scope });
  const remoteCall = remote === undefined ? undefined : runCommand('list_quorvane_backups', { remote });
  const [localResult, remoteResult] = await Promise.allSettled([localCall, remoteCall ?? Promise.resolve(undefined)]);

  const failures = [...new Set([settledText(remoteResult), settledText(localResult)].filter((text) => text !== ''))];
  let complete = false;
  context.setState((current) => {
    const state = stateOf(current);
    if (state.listRequest !== request) {
      return state;
    }
    let { entries, remoteDir, localDir } = state;
    if (remoteCall === undefined) {
      if (localResult.status === 'fulfilled') {
        entries = taggedEntries(localResult.value.backups, 'local');
        localDir = dirOf(localResult.value);
        remoteDir = '';
      }
    } else if (localResult.status === 'fulfilled' || remoteResult.status === 'fulfilled') {
      // One place failing keeps that place's earlier rows and shows the other's new ones.
      let remoteEntries = state.entries.filter((entry) => entry.source === 'remote');
      let localEntries = state.entries.filter((entry) => entry.source === 'local');
      if (remoteResult.status === 'fulfilled' && remoteResult.value !== undefined) {
        remoteEntries = taggedEntries(remoteResult.value.backups, 'remote');
        remoteDir = dirOf(remoteResult.value);
      }
      if (localResult.status === 'fulfilled') {
        localEntries = taggedEntries(localResult.value.backups, 'local');
        localDir = dirOf(localResult.value);
      }
      entries = sortBackupEntries([...remoteEntries, ...localEntries]);
    }
    complete = failures.length === 0;
    const anyAnswer = localResult.status === 'fulfilled' || remoteResult.status === 'fulfilled';
    return {
      ...state,
      entries,
      remoteDir,
      localDir,
      loaded: state.loaded || anyAnswer,
      list: complete
        ? { status: 'idle', message: NO_TEXT }
        : { status: 'error', message: { key: 'app.failed_to_load_backup_list', text: failures.join(' | ') } },
    };
  });
  if (complete) {
    markLoaded?.();
  }
}

/** "Backup now": makes an archive (on the host for a remote instance, with its copy here), then lists again. */
export async function createBackup(context: BackupContext): Promise<void> {
  const { record, remote } = context;
  if (record === undefined) {
    return;
  }
  let started = false;
  context.setState((current) => {
    const state = stateOf(current);
    if (backupBusy(state)) {
      return state;
    }
    started = true;
    return { ...state, backupStatus: 'running', operation: { message: NO_TEXT, tone: 'info' } };
  });
  if (!started) {
    return;
  }
  backupProgress.open({ key: 'app.backup_in_progress', text: '' }, () =>
    context.setState((current) => ({ ...stateOf(current), backupStatus: 'idle' })),
  );
  const scope = backupScopeOf(record);
  try {
    const answer = await runCommand('create_quorvane_backup', {
      ...(remote === undefined ? {} : { remote }),
      ...(scope === undefined ? {} : { backupScope: scope }),
    });
    const message = typeof answer.message === 'string' ? answer.message.trim() : '';
    // A remote archive without its copy here is made, but not where the
    // "Local" rows and a later restore on this machine would look for it.
    const mirrorMissing = remote !== undefined && (answer.localMirrorPath === null || answer.localMirrorPath === undefined);
    const shown: ShownText = message === '' ? { key: 'app.backup_completed_successfully', text: '' } : { text: message };
    context.setState((current) => ({
      ...stateOf(current),
      backupStatus: 'success',
      operation: mirrorMissing ? { message: shown, tone: 'warning' } : stateOf(current).operation,
    }));
    backupProgress.settle(mirrorMissing ? 'warning' : 'success', shown);
    await loadBackupList(context, { silent: false });
  } catch (error) {
    const shown: ShownText = { key: 'app.failed_to_create_backup', text: errorText(error).trim() };
    context.setState((current) => ({ ...stateOf(current), backupStatus: 'error', operation: { message: shown, tone: 'error' } }));
    backupProgress.settle('error', shown);
  }
}

/** The request of an operation on one archive: `remote` only for a host archive of a remote instance. */
/**
 * The archive a row names, as the list gave it: the native side lists only
 * names its restore and delete take, and it alone holds that rule.
 */
function archiveRequest(context: BackupContext, entry: BackupListEntry) {
  const scope = context.record === undefined ? undefined : backupScopeOf(context.record);
  return {
    fileName: entry.fileName,
    ...(entry.source === 'remote' && context.remote !== undefined ? { remote: context.remote } : {}),
    ...(scope === undefined ? {} : { backupScope: scope }),
  };
}

/** Claims the one operation slot for a row; false when another operation holds it. */
function claimRow(context: BackupContext, mark: 'restoringKey' | 'deletingKey', key: string): boolean {
  let claimed = false;
  context.setState((current) => {
    const state = stateOf(current);
    if (backupBusy(state)) {
      return state;
    }
    claimed = true;
    return { ...state, [mark]: key, confirmDelete: null, operation: { message: NO_TEXT, tone: 'info' } };
  });
  return claimed;
}

function failOperation(context: BackupContext, key: string, text: string): void {
  context.setState((current) => ({ ...stateOf(current), operation: { message: { key, text }, tone: 'error' } }));
}

/**
 * Restores a row after the web view's confirmation box, which names the
 * file and the machine whose data it replaces.
 */
export async function restoreBackup(
  context: BackupContext,
  entry: BackupListEntry,
  confirm: (entry: BackupListEntry) => boolean,
): Promise<void> {
  if (context.record === undefined || !canRestore(context.record, entry)) {
    return;
  }
  if (!confirm(entry) || !claimRow(context, 'restoringKey', backupRowKey(entry))) {
    return;
  }
  try {
    const answer = await runCommand('restore_quorvane_backup', archiveRequest(context, entry));
    const message = typeof answer.message === 'string' ? answer.message.trim() : '';
    context.setState((current) => ({
      ...stateOf(current),
      operation: { message: message === '' ? { key: 'app.restore_completed', text: '' } : { text: message }, tone: 'info' },
    }));
    await loadBackupList(context, { silent: false });
  } catch (error) {
    failOperation(context, 'app.failed_to_restore_backup', errorText(error).trim());
  } finally {
    context.setState((current) => ({ ...stateOf(current), restoringKey: null }));
  }
}

/** The row's Delete: opens the delete dialog. */
export function askToDelete(context: BackupContext, entry: BackupListEntry): void {
  context.setState((current) => (backupBusy(stateOf(current)) ? stateOf(current) : { ...stateOf(current), confirmDelete: entry }));
}

/** Cancel, or a click outside the delete dialog. */
export function cancelDelete(context: BackupContext): void {
  context.setState((current) => ({ ...stateOf(current), confirmDelete: null }));
}

/** The delete dialog's Delete: removes the archive the dialog names, then lists again. */
export async function deleteBackup(context: BackupContext, entry: BackupListEntry): Promise<void> {
  if (context.record === undefined) {
    return;
  }
  if (!claimRow(context, 'deletingKey', backupRowKey(entry))) {
    return;
  }
  try {
    const answer = await runCommand('delete_quorvane_backup', archiveRequest(context, entry));
    const message = typeof answer.message === 'string' ? answer.message.trim() : '';
    context.setState((current) => ({
      ...stateOf(current),
      operation: { message: message === '' ? { key: 'app.backup_deleted_successfully', text: '' } : { text: message }, tone: 'info' },
    }));
    await loadBackupList(context, { silent: false });
  } catch (error) {
    failOperation(context, 'app.failed_to_delete_backup', errorText(error).trim());
  } finally {
    context.setState((current) => ({ ...stateOf(current), deletingKey: null }));
  }
}
