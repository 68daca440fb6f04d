// The progress dialog of a section's long action (a backup, an uninstall).
// It is not part of the open instance's state: it stays over whatever is
// shown meanwhile until its own Confirm, so it lives in a store of its own.
import type { ShownText } from '../i18n';
import { createListeners, useObserved } from './observable';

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
  const listeners = createListeners();
  const store: ProgressDialogStore<D> = {
    snapshot: () => dialog,
    subscribe: listeners.subscribe,
    publish(next) {
      dialog = next;
      listeners.notify();
    },
    close() {
      if (!dialog.open || dialog.state === 'running') {
        return;
      }
      const { onClose } = dialog;
      store.publish(closed);
      onClose?.();
    },
    useSnapshot: () => useObserved(store),
  };
  return store;
}
