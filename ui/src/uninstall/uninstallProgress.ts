// The uninstall's progress dialog. Like the backup's, it outlives the open
// instance and stands over whatever is shown until its own Confirm; the
// keep-or-delete question of a successful uninstall waits for it to close, so
// that one dialog at a time holds the keyboard.
import { createProgressDialog, type ProgressDialogBase } from '../common/progressDialog';
import type { ShownText } from '../i18n';
import { UNINSTALL_TIMINGS } from './timings';

export type UninstallProgressState = 'running' | 'success' | 'error';

export interface UninstallProgressDialog extends ProgressDialogBase<UninstallProgressState> {
  /** 0 to 100; while running a simulated rise, since the script reports nothing until it ends. */
  progress: number;
}

const dialog = createProgressDialog<UninstallProgressDialog>({
  open: false,
  state: 'running',
  progress: 0,
  message: { text: '' },
});
let ticker: ReturnType<typeof setInterval> | undefined;

function stopTicker(): void {
  if (ticker !== undefined) {
    clearInterval(ticker);
    ticker = undefined;
  }
}

export const uninstallProgress = {
  snapshot: dialog.snapshot,
  subscribe: dialog.subscribe,
  /** Opens at the first step and starts the rise, which never reaches the end by itself. */
  open(message: ShownText, onClose: () => void): void {
    stopTicker();
    dialog.publish({ open: true, state: 'running', progress: UNINSTALL_TIMINGS.firstProgress, message, onClose });
    ticker = setInterval(() => {
      const current = dialog.snapshot();
      if (current.state === 'running') {
        dialog.publish({ ...current, progress: Math.min(UNINSTALL_TIMINGS.progressCap, current.progress + UNINSTALL_TIMINGS.progressStep) });
      }
    }, UNINSTALL_TIMINGS.progressTickMs);
  },
  /** The command answered: the rise stops and the bar is full, whichever way it went. */
  settle(state: Exclude<UninstallProgressState, 'running'>, message: ShownText): void {
    stopTicker();
    if (dialog.snapshot().open) {
      dialog.publish({ ...dialog.snapshot(), state, progress: 100, message });
    }
  },
  /** Confirm, or a click outside; refused while the uninstall runs. */
  close: dialog.close,
};

export function useUninstallProgress(): UninstallProgressDialog {
  return dialog.useSnapshot();
}
