// The uninstall's progress dialog. Like the backup's, it outlives the open
// instance: after "Keep record" or "Delete record" it still stands over the
// instance list until its own Confirm.
import { useSyncExternalStore } from 'react';

import type { ShownText } from '../skills/skillsScreen';
import { UNINSTALL_TIMINGS } from './timings';

export type UninstallProgressState = 'running' | 'success' | 'error';

export interface UninstallProgressDialog {
  open: boolean;
  state: UninstallProgressState;
  /** 0 to 100; while running a simulated rise, since the script reports nothing until it ends. */
  progress: number;
  message: ShownText;
  /** Moved aside while the keep-or-delete choice stands beside it, so that both can be read and closed. */
  beside: boolean;
  onClose?: () => void;
}

const CLOSED: UninstallProgressDialog = { open: false, state: 'running', progress: 0, message: { text: '' }, beside: false };

let dialog: UninstallProgressDialog = CLOSED;
let ticker: ReturnType<typeof setInterval> | undefined;
const listeners = new Set<() => void>();

function publish(next: UninstallProgressDialog): void {
  dialog = next;
  for (const listener of listeners) {
    listener();
  }
}

function stopTicker(): void {
  if (ticker !== undefined) {
    clearInterval(ticker);
    ticker = undefined;
  }
}

export const uninstallProgress = {
  snapshot: (): UninstallProgressDialog => dialog,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
  /** Opens at the first step and starts the rise, which never reaches the end by itself. */
  open(message: ShownText, onClose: () => void): void {
    stopTicker();
    publish({ open: true, state: 'running', progress: UNINSTALL_TIMINGS.firstProgress, message, beside: false, onClose });
    ticker = setInterval(() => {
      if (dialog.state === 'running') {
        publish({ ...dialog, progress: Math.min(UNINSTALL_TIMINGS.progressCap, dialog.progress + UNINSTALL_TIMINGS.progressStep) });
      }
    }, UNINSTALL_TIMINGS.progressTickMs);
  },
  /** The command answered: the rise stops and the bar is full, whichever way it went. */
  settle(state: Exclude<UninstallProgressState, 'running'>, message: ShownText): void {
    stopTicker();
    if (dialog.open) {
      publish({ ...dialog, state, progress: 100, message });
    }
  },
  setBeside(beside: boolean): void {
    if (dialog.open && dialog.beside !== beside) {
      publish({ ...dialog, beside });
    }
  },
  /** Confirm, or a click outside; refused while the uninstall runs. */
  close(): void {
    if (!dialog.open || dialog.state === 'running') {
      return;
    }
    const { onClose } = dialog;
    publish(CLOSED);
    onClose?.();
  },
};

export function useUninstallProgress(): UninstallProgressDialog {
  return useSyncExternalStore(uninstallProgress.subscribe, uninstallProgress.snapshot);
}
