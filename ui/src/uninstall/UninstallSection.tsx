import './uninstall.css';

import { useId } from 'react';

import type { DashboardSectionProps, DashboardSectionSlot } from '../common/dashboardSection';
import { useShownText, useTranslate } from '../i18n';
import { type InstanceRecordsState, targetMachine, type TargetMachine, useInstanceRecords, useInstanceRecordsState } from '../instanceRecords';
import { recordOfCard } from '../instanceRecords/cardPresentation';
import { InstanceDialog } from '../common/InstanceDialog';
import { ModalDialog } from '../common/ModalDialog';
import { ProgressDialogConfirm } from '../common/ProgressDialogConfirm';
import { useUninstallProgress, uninstallProgress } from './uninstallProgress';
import {
  askToUninstall,
  cancelUninstall,
  chooseRecordFate,
  INITIAL_UNINSTALL_STATE,
  uninstallInstance,
  type UninstallSectionState,
} from './uninstallScreen';

type UninstallProps = DashboardSectionProps<'uninstall', UninstallSectionState>;

// Without a provider (a test of the frame alone) nothing is saved, and the record is not found.
const NO_RECORDS: Pick<InstanceRecordsState, 'snapshot' | 'setRecords'> = {
  snapshot: () => ({ loaded: false, records: [], problems: [] }),
  setRecords: () => {},
};

function TargetLines({ machine }: { machine: TargetMachine }) {
  const t = useTranslate();
  return (
    <>
      <p>
        <strong>{t(machine.name)}</strong>
      </p>
      <p>
        {t('app.target_type')}: {t(machine.place)}
      </p>
      <p>
        {t('app.target_host')}: {machine.host}
      </p>
    </>
  );
}

/** The warning, the target, and the button that removes the gateway from it. */
function UninstallContent(props: UninstallProps) {
  const t = useTranslate();
  const shown = useShownText();
  const recordsState = useInstanceRecordsState() ?? NO_RECORDS;
  const { records } = useInstanceRecords();
  const state = props.state ?? INITIAL_UNINSTALL_STATE;
  const record = recordOfCard(records, props.card);
  const machine = targetMachine(record, props.card);
  const awaitingMachine = state.awaiting === null ? undefined : targetMachine(state.awaiting, state.awaiting.card);
  const running = state.status === 'running';
  const message = shown(state.message);
  const progress = useUninstallProgress();

  return (
    <div className="uninstall-section">
      <section className="dashboard-panel uninstall-panel" aria-label={t('app.uninstall_warning')}>
        <header className="dashboard-panel-head">
          <h3>{t('app.uninstall_warning')}</h3>
        </header>
        <p className="uninstall-warning">
          <span aria-hidden="true">⚠ </span>
          {t('app.this_operation_will_permanently_delete_quorvane_and_all_user_data_on_the_target_machine_server')}
        </p>
        <dl className="uninstall-target">
          <div>
            <dt>{t('app.target_instance')}</dt>
            <dd>{t(machine.name)}</dd>
          </div>
          <div>
            <dt>{t('app.target_type')}</dt>
            <dd>{t(machine.place)}</dd>
          </div>
          <div>
            <dt>{t('app.target_host')}</dt>
            <dd>{machine.host}</dd>
          </div>
        </dl>
        <p className="uninstall-caution">{t('app.please_proceed_with_extreme_caution_this_action_cannot_be_undone')}</p>
        {message !== '' && (
          <p className={`uninstall-message${state.status === 'error' ? ' error' : ''}`} role={state.status === 'error' ? 'alert' : 'status'}>
            {message}
          </p>
        )}
        <button
          type="button"
          className="uninstall-btn"
          disabled={running || record === undefined}
          onClick={() => askToUninstall(props, recordsState)}
        >
          {running ? t('app.uninstalling') : t('app.uninstall_quorvane')}
        </button>
      </section>

      {state.confirmOpen && (
        <InstanceDialog
          title={t('app.confirm_uninstall')}
          onCancel={() => cancelUninstall(props)}
          actions={
            <>
              <button type="button" className="dialog-cancel" data-initial-focus onClick={() => cancelUninstall(props)}>
                {t('app.cancel')}
              </button>
              <button type="button" className="dialog-danger" onClick={() => void uninstallInstance(props, recordsState)}>
                {t('app.uninstall_quorvane')}
              </button>
            </>
          }
        >
          <p>{t('app.are_you_sure_you_want_to_uninstall_quorvane_from_this_target')}</p>
          <TargetLines machine={machine} />
        </InstanceDialog>
      )}

      {/* The question follows the progress dialog's end: two dialogs at once would each hold the keyboard. */}
      {awaitingMachine !== undefined && !progress.open && (
        <InstanceDialog
          title={t('app.delete_instance_record')}
          className="uninstall-choice"
          actions={
            <>
              <button type="button" className="dialog-cancel" data-initial-focus onClick={() => chooseRecordFate(props, recordsState, 'keep')}>
                {t('app.keep_record')}
              </button>
              <button type="button" className="dialog-danger" onClick={() => chooseRecordFate(props, recordsState, 'delete')}>
                {t('app.delete_record')}
              </button>
            </>
          }
        >
          <p>{t('app.quorvane_has_been_removed_from_the_target_you_can_delete_this_instance_record_or_keep_it_for_future_reinstall')}</p>
          <TargetLines machine={awaitingMachine} />
        </InstanceDialog>
      )}
    </div>
  );
}

/** The uninstall's progress, over whatever is shown, until its own Confirm. */
export function UninstallProgressDialog() {
  const t = useTranslate();
  const shown = useShownText();
  const dialog = useUninstallProgress();
  const ids = useId();
  if (!dialog.open) {
    return null;
  }
  const running = dialog.state === 'running';
  // Closing is refused while the uninstall runs.
  return (
    <ModalDialog className="instance-dialog uninstall-progress-dialog" labelledBy={`${ids}-title`} busy={running} onDismiss={() => uninstallProgress.close()}>
      <h3 id={`${ids}-title`}>{t('app.uninstall_quorvane')}</h3>
      <div className="instance-dialog-body">
        <p className={`uninstall-progress-text ${dialog.state}`} role={dialog.state === 'error' ? 'alert' : 'status'}>
          {shown(dialog.message)}
        </p>
        <div className="uninstall-progress-head">
          <span>{t('app.uninstall_progress')}</span>
          <strong className="uninstall-progress-value">{dialog.progress}%</strong>
        </div>
        <div
          className={`uninstall-progress-bar ${dialog.state}`}
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={dialog.progress}
          aria-labelledby={`${ids}-title`}
        >
          <span style={{ width: `${dialog.progress}%` }} />
        </div>
      </div>
      {!running && <ProgressDialogConfirm onConfirm={() => uninstallProgress.close()} />}
    </ModalDialog>
  );
}

export const UNINSTALL_SECTION_SLOT: DashboardSectionSlot<'uninstall', UninstallSectionState> = {
  Content: UninstallContent,
};
