// The progress dialog of a section's long action (a backup, an uninstall).
// It is not part of the open instance's state: it stays over whatever is
// shown meanwhile until its own Confirm, so it lives in a store of its own.
import { useSyncExternalStore } from 'react';

import type { ShownText } from '../i18n';

export interface ProgressDialogBase<S extends string> {
  open: boolean;
  state: S | 'running';
  message: ShownText;
  /** What closing does besides hiding the dialog (the section's status back to idle). */
  onClose?: () => void;
}

export interface ProgressDialogStore<D extends ProgressDialogBase<string>> {
  snapshot(): D;
  subscribe(listener: () => void): () => void;
  publish(next: D): void;
  /** Back to the closed dialog, then the opener's `onClose`; refused while the action runs. */
  close(): void;
  useSnapshot(): D;
}

export function createProgressDialog<D extends ProgressDialogBase<string>>(closed: D): ProgressDialogStore<D> {
  let dialog = closed;
  const listeners = new Set<() => void>();
  const store: ProgressDialogStore<D> = {
    snapshot: () => dialog,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    publish(next) {
      dialog = next;
      for (const listener of listeners) {
        listener();
      }
    },
    close() {
      if (!dialog.open || dialog.state === 'running') {
        return;
      }
      const { onClose } = dialog;
      store.publish(closed);
      onClose?.();
    },
    useSnapshot: () => useSyncExternalStore(store.subscribe, store.snapshot),
  };
  return store;
}
