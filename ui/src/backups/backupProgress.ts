// The progress dialog of a backup being made. It is not part of the open
// instance's state: it stays until its own Confirm, whatever is opened meanwhile.
import { createProgressDialog, type ProgressDialogBase } from '../common/progressDialog';
import type { ShownText } from '../i18n';

/** "warning": the archive was made, but something the user counts on (the local mirror) was not. */
export type BackupProgressState = 'running' | 'success' | 'warning' | 'error';

export type BackupProgressDialog = ProgressDialogBase<BackupProgressState>;

const dialog = createProgressDialog<BackupProgressDialog>({ open: false, state: 'running', message: { text: '' } });

export const backupProgress = {
  snapshot: dialog.snapshot,
  subscribe: dialog.subscribe,
  open(message: ShownText, onClose: () => void): void {
    dialog.publish({ open: true, state: 'running', message, onClose });
  },
  settle(state: Exclude<BackupProgressState, 'running'>, message: ShownText): void {
    if (dialog.snapshot().open) {
      dialog.publish({ ...dialog.snapshot(), state, message });
    }
  },
  /** Confirm, or a click outside; refused while the backup runs. */
  close: dialog.close,
};

export function useBackupProgress(): BackupProgressDialog {
  return dialog.useSnapshot();
}
