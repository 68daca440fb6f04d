// The uninstall section's state for the open instance and its steps: the
// confirmation, the uninstall itself, marking the record, and the choice to
// keep or delete it afterwards.
import { errorText, runCommand } from '../bridge';
import { type InstanceCard, type InstanceRecord, type InstanceRecordsState, remoteFromRecord } from '../instanceRecords';
import { recordOfCard } from '../instanceRecords/cardPresentation';
import { deleteInstanceRecord } from '../instanceRecords/deleteInstanceRecord';
import { NO_TEXT, type ShownText } from '../i18n';
import { uninstallProgress } from './uninstallProgress';

export type UninstallStatus = 'idle' | 'running' | 'success' | 'error';

export interface UninstallSectionState {
  status: UninstallStatus;
  message: ShownText;
  confirmOpen: boolean;
  /** The record whose gateway was removed, while the user has not chosen to keep or delete it. */
  awaiting: InstanceRecord | null;
}

export const INITIAL_UNINSTALL_STATE: UninstallSectionState = { status: 'idle', message: NO_TEXT, confirmOpen: false, awaiting: null };

export interface UninstallContext {
  card: InstanceCard;
  setState(change: (current: UninstallSectionState | undefined) => UninstallSectionState): void;
  /** Back to the instance list, no instance open. */
  closeInstance(): void;
}

type RecordsPort = Pick<InstanceRecordsState, 'snapshot' | 'setRecords'>;

const stateOf = (current: UninstallSectionState | undefined) => current ?? INITIAL_UNINSTALL_STATE;
const NOT_FOUND: ShownText = { key: 'app.failed_to_locate_current_instance_record', text: '' };

function currentRecord(records: RecordsPort, card: InstanceCard): InstanceRecord | undefined {
  return recordOfCard(records.snapshot().records, card);
}

/**
 * The record keeps its connection, configuration and agents, so that it can
 * be installed again later; only its status and its card say that the
 * gateway is gone.
 */
export function markInstanceUninstalled(records: Pick<InstanceRecordsState, 'setRecords'>, record: InstanceRecord, now: Date = new Date()): void {
  records.setRecords((list) =>
    list.map((candidate) =>
      candidate.id === record.id
        ? {
            ...candidate,
            status: 'uninstalled',
            updatedAt: now.toISOString(),
            card: { ...candidate.card, status: 'OFFLINE', metricLabel: 'STATUS', metricValue: 'UNINSTALLED' },
          }
        : candidate,
    ),
  );
}

/** "Uninstall Quorvane": the confirmation, once there is a record to act on. */
export function askToUninstall(context: UninstallContext, records: RecordsPort): void {
  if (currentRecord(records, context.card) === undefined) {
    context.setState((current) => ({ ...stateOf(current), status: 'error', message: NOT_FOUND }));
    return;
  }
  context.setState((current) => ({ ...stateOf(current), confirmOpen: true }));
}

export function cancelUninstall(context: UninstallContext): void {
  context.setState((current) => ({ ...stateOf(current), confirmOpen: false }));
}

/** The confirmation's button: removes the gateway from the record's machine, with the progress dialog meanwhile. */
export async function uninstallInstance(context: UninstallContext, records: RecordsPort): Promise<void> {
  const record = currentRecord(records, context.card);
  if (record === undefined) {
    context.setState((current) => ({ ...stateOf(current), confirmOpen: false, status: 'error', message: NOT_FOUND }));
    return;
  }
  context.setState((current) => ({ ...stateOf(current), confirmOpen: false, status: 'running', message: NO_TEXT }));
  uninstallProgress.open({ key: 'app.uninstalling_quorvane', text: '' }, () =>
    context.setState((current) => (stateOf(current).awaiting === null ? { ...stateOf(current), status: 'idle' } : stateOf(current))),
  );
  const remote = remoteFromRecord(record);
  try {
    const answer =
      remote === undefined ? await runCommand('uninstall_quorvane_local') : await runCommand('uninstall_quorvane_remote', { ...remote, targetOs: 'linux' });
    const message = typeof answer.message === 'string' ? answer.message.trim() : '';
    markInstanceUninstalled(records, record);
    context.setState((current) => ({
      ...stateOf(current),
      status: 'success',
      message: message === '' ? { key: 'app.quorvane_uninstalled_successfully', text: '' } : { text: message },
      awaiting: record,
    }));
    uninstallProgress.settle('success', message === '' ? { key: 'app.uninstall_completed', text: '' } : { text: message });
  } catch (error) {
    const shown: ShownText = { key: 'app.failed_to_uninstall_quorvane', text: errorText(error).trim() };
    context.setState((current) => ({ ...stateOf(current), status: 'error', message: shown }));
    uninstallProgress.settle('error', shown);
  }
}

/** "Keep record" or "Delete record" after a successful uninstall; either returns to the instance list. */
export function chooseRecordFate(context: UninstallContext, records: RecordsPort, fate: 'keep' | 'delete'): void {
  let awaiting: InstanceRecord | null = null;
  context.setState((current) => {
    awaiting = stateOf(current).awaiting;
    return { ...stateOf(current), awaiting: null, status: 'idle' };
  });
  if (fate === 'delete' && awaiting !== null) {
    deleteInstanceRecord(records, (awaiting as InstanceRecord).card.id);
  }
  context.closeInstance();
}
