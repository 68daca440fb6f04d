// The progress dialog of a backup being made. It is not part of the open
// instance's state: it stays until its own Confirm, whatever is opened meanwhile.
import { useSyncExternalStore } from 'react';

import type { ShownText } from '../skills/skillsScreen';

/** "warning": the archive was made, but something the user counts on (the local mirror) was not. */
export type BackupProgressState = 'running' | 'success' | 'warning' | 'error';

export interface BackupProgressDialog {
  open: boolean;
  state: BackupProgressState;
  message: ShownText;
  /** What closing does besides hiding the dialog (the section's status back to idle). */
  onClose?: () => void;
}

const CLOSED: BackupProgressDialog = { open: false, state: 'running', message: { text: '' } };

let dialog: BackupProgressDialog = CLOSED;
const listeners = new Set<() => void>();

function publish(next: BackupProgressDialog): void {
  dialog = next;
  for (const listener of listeners) {
    listener();
  }
}

export const backupProgress = {
  snapshot: (): BackupProgressDialog => dialog,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  },
  open(message: ShownText, onClose: () => void): void {
    publish({ open: true, state: 'running', message, onClose });
  },
  settle(state: Exclude<BackupProgressState, 'running'>, message: ShownText): void {
    if (dialog.open) {
      publish({ ...dialog, state, message });
    }
  },
  /** Confirm, or a click outside; refused while the backup runs. */
  close(): void {
    if (!dialog.open || dialog.state === 'running') {
      return;
    }
    const { onClose } = dialog;
    publish(CLOSED);
    onClose?.();
  },
};

export function useBackupProgress(): BackupProgressDialog {
  return useSyncExternalStore(backupProgress.subscribe, backupProgress.snapshot);
}
