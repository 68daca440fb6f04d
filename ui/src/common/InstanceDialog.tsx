import { type ReactNode, useId } from 'react';

import { ModalDialog } from './ModalDialog';

interface InstanceDialogProps {
  title: string;
  children: ReactNode;
  /** The buttons, right-aligned. */
  actions: ReactNode;
  /** A click on the dimmed mask around the dialog, or Escape; a dialog that must be answered passes nothing. */
  onCancel?(): void;
  /** A name of the mask, for the screen's styles and tests to find it by. */
  className?: string;
}

/**
 * The small dialog of the instance list (delete, reinstall) and of the
 * dashboard's sections: a title, its text and its buttons.
 */
export function InstanceDialog({ title, children, actions, onCancel, className }: InstanceDialogProps) {
  const titleId = useId();
  return (
    <ModalDialog className="instance-dialog" maskClassName={className} labelledBy={titleId} onDismiss={onCancel}>
      <h3 id={titleId}>{title}</h3>
      <div className="instance-dialog-body">{children}</div>
      <div className="instance-dialog-actions">{actions}</div>
    </ModalDialog>
  );
}
