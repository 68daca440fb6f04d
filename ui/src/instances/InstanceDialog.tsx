import { type ReactNode, useId } from 'react';

import { ModalDialog } from '../shell/ModalDialog';

interface InstanceDialogProps {
  title: string;
  children: ReactNode;
  /** The buttons, right-aligned. */
  actions: ReactNode;
  /** A click on the dimmed mask around the dialog, or Escape; a dialog that must be answered passes nothing. */
  onCancel?(): void;
  /** A class of the mask besides its own, for a dialog that must stand over another. */
  className?: string;
}

/**
 * The small dialog of the instance list (delete, reinstall) and of the
 * dashboard's sections, over a mask that cancels it when clicked; the
 * keyboard stays inside it, and Escape cancels it too.
 */
export function InstanceDialog({ title, children, actions, onCancel, className }: InstanceDialogProps) {
  const titleId = useId();
  return (
    <div className={className === undefined ? 'instance-dialog-mask' : `instance-dialog-mask ${className}`} onClick={onCancel}>
      <ModalDialog className="instance-dialog" labelledBy={titleId} onEscape={onCancel}>
        <h3 id={titleId}>{title}</h3>
        <div className="instance-dialog-body">{children}</div>
        <div className="instance-dialog-actions">{actions}</div>
      </ModalDialog>
    </div>
  );
}
