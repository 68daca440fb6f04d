import './backups.css';

import { useId } from 'react';

import type { DashboardSectionContext, DashboardSectionProps, DashboardSectionSlot } from '../common/dashboardSection';
import { useShownText, useTranslate, useUiLanguage } from '../i18n';
import { InstanceDialog } from '../common/InstanceDialog';
import { ModalDialog } from '../common/ModalDialog';
import { ProgressDialogConfirm } from '../common/ProgressDialogConfirm';
import { targetMachine } from '../instanceRecords';
import {
  type BackupListEntry,
  backupCount,
  backupFileCount,
  backupRowKey,
  formatBackupTime,
  formatByteSize,
} from './backupList';
import { backupProgress, useBackupProgress } from './backupProgress';
import {
  askToDelete,
  backupBusy,
  type BackupSectionState,
  canRestore,
  cancelDelete,
  createBackup,
  deleteBackup,
  INITIAL_BACKUP_STATE,
  loadBackupList,
  restoreBackup,
} from './backupScreen';

type BackupProps = DashboardSectionProps<'backup', BackupSectionState>;

/** The header's "Backup now". */
function BackupHeaderAction(props: BackupProps) {
  const t = useTranslate();
  const state = props.state ?? INITIAL_BACKUP_STATE;
  const creating = state.backupStatus === 'running';
  return (
    <button
      type="button"
      className="dashboard-main-action backup-now-btn"
      disabled={props.record === undefined || backupBusy(state)}
      onClick={() => void createBackup(props)}
    >
      {creating ? t('app.backing_up') : t('app.backup_now')}
    </button>
  );
}

/** The archives of the open instance, here and on its host, with their actions. */
function BackupContent(props: BackupProps) {
  const t = useTranslate();
  const language = useUiLanguage();
  const shown = useShownText();
  const state = props.state ?? INITIAL_BACKUP_STATE;
  const { entries, list, operation } = state;
  const busy = backupBusy(state);
  const operationText = shown(operation.message);
  const machine = targetMachine(props.record, props.card);

  const confirmRestore = (entry: BackupListEntry) =>
    window.confirm(
      [
        t('app.restore_this_backup_current_quorvane_data_will_be_replaced'),
        entry.fileName,
        `${t('app.target_type')}: ${t(machine.place)}`,
        `${t('app.target_host')}: ${machine.host}`,
      ].join('\n'),
    );

  let body;
  if (entries.length === 0 && (list.status === 'loading' || (!state.loaded && list.status !== 'error'))) {
    body = <p className="backup-centred">{t('app.refreshing_backup_list')}</p>;
  } else if (entries.length === 0) {
    body = <p className="backup-centred">{state.loaded ? t('app.no_backups_yet') : 'N/A'}</p>;
  } else {
    body = (
      <div className="backup-table-wrap">
        <table className="backup-table">
          <thead>
            <tr>
              <th>{t('app.file_name')}</th>
              <th>{t('app.source')}</th>
              <th>{t('app.backup_time')}</th>
              <th>{t('app.backup_size')}</th>
              <th>{t('app.actions')}</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((entry) => {
              const key = backupRowKey(entry);
              return (
                <tr key={key} data-row-key={key}>
                  <td className="backup-file-name" title={entry.filePath}>
                    {entry.fileName}
                  </td>
                  <td>
                    <span className={`backup-source ${entry.source}`}>{t(entry.source === 'remote' ? 'app.remote' : 'app.local')}</span>
                  </td>
                  <td className="backup-time">{formatBackupTime(entry.createdAtMs, language)}</td>
                  <td className="backup-size">{formatByteSize(entry.sizeBytes)}</td>
                  <td>
                    <div className="backup-actions">
                      {canRestore(props.record, entry) && (
                        <button
                          type="button"
                          className="backup-restore-btn"
                          disabled={busy}
                          onClick={() => void restoreBackup(props, entry, confirmRestore)}
                        >
                          {state.restoringKey === key ? t('app.restoring') : t('app.restore')}
                        </button>
                      )}
                      <button type="button" className="backup-delete-btn" disabled={busy} onClick={() => askToDelete(props, entry)}>
                        {state.deletingKey === key ? t('app.deleting') : t('app.delete')}
                      </button>
                    </div>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    );
  }

  const deleting = state.confirmDelete;
  return (
    <div className="backup-section">
      {list.status === 'error' && (
        <p className="backup-list-message error" role="alert">
          {shown(list.message)}
        </p>
      )}
      {state.backupStatus !== 'running' && operationText !== '' && (
        <p className={`backup-operation-message ${operation.tone}`} role={operation.tone === 'error' ? 'alert' : 'status'}>
          {operationText}
        </p>
      )}
      <section className="dashboard-panel backup-panel" aria-label={t('app.backup_files')}>
        <header className="dashboard-panel-head">
          <h3>{t('app.backup_files')}</h3>
          <span className="backup-file-count">{backupFileCount(entries.length, language)}</span>
        </header>
        {body}
      </section>
      {props.record?.installType === 'vps' && entries.some((entry) => entry.source === 'local') && (
        <p className="backup-mirror-note">{t('app.local_rows_are_copies_on_this_machine_restore_the_server_from_its_remote_rows')}</p>
      )}
      {state.remoteDir !== '' && (
        <p className="backup-dir remote">
          {t('app.remote_backup_directory')}: <code>{state.remoteDir}</code>
        </p>
      )}
      {state.localDir !== '' && (
        <p className="backup-dir local">
          {t('app.local_backup_directory')}: <code>{state.localDir}</code>
        </p>
      )}

      {deleting !== null && (
        <InstanceDialog
          title={t('app.delete')}
          onCancel={() => cancelDelete(props)}
          actions={
            <>
              <button type="button" className="dialog-cancel" data-initial-focus onClick={() => cancelDelete(props)}>
                {t('app.cancel')}
              </button>
              <button type="button" className="dialog-danger" onClick={() => void deleteBackup(props, deleting)}>
                {t('app.delete')}
              </button>
            </>
          }
        >
          <p>{t('app.delete_this_backup_file')}</p>
          <p>
            <strong className="backup-delete-name">{deleting.fileName}</strong>
          </p>
          <p className="dialog-note">{t('app.this_backup_file_will_be_permanently_removed')}</p>
        </InstanceDialog>
      )}
    </div>
  );
}

/**
 * The progress of "Backup now", over whatever is shown: it belongs to the
 * backup being made, not to the open instance, and stays until its Confirm.
 */
export function BackupProgressDialog() {
  const t = useTranslate();
  const shown = useShownText();
  const dialog = useBackupProgress();
  const ids = useId();
  if (!dialog.open) {
    return null;
  }
  const running = dialog.state === 'running';
  // Closing is refused while the backup runs.
  return (
    <ModalDialog className="instance-dialog backup-progress-dialog" labelledBy={`${ids}-title`} busy={running} onDismiss={() => backupProgress.close()}>
      <h3 id={`${ids}-title`}>{running ? t('app.backup_in_progress') : t('app.backup')}</h3>
      <div className="instance-dialog-body">
        {running && <span className="backup-spinner" aria-hidden="true" />}
        <p className={`backup-progress-text ${dialog.state}`} role={dialog.state === 'error' ? 'alert' : 'status'}>
          {shown(dialog.message)}
        </p>
      </div>
      {!running && <ProgressDialogConfirm onConfirm={() => backupProgress.close()} />}
    </ModalDialog>
  );
}

export const BACKUP_SECTION_SLOT: DashboardSectionSlot<'backup', BackupSectionState> = {
  Content: BackupContent,
  HeaderAction: BackupHeaderAction,
  countBadge: (state: BackupSectionState | undefined, _record, language) =>
    state?.loaded ? backupCount(state.entries.length, language) : undefined,
  sync: (context: DashboardSectionContext<'backup', BackupSectionState>, { silent, markLoaded }) => loadBackupList(context, { silent, markLoaded }),
};
