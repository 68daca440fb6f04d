import { type ReactNode, useId } from 'react';

import { useModalFocus } from '../shell/modalFocus';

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
  const dialog = useModalFocus<HTMLDivElement>(onCancel);
  return (
    <div className={className === undefined ? 'instance-dialog-mask' : `instance-dialog-mask ${className}`} onClick={onCancel}>
      <div
        ref={dialog}
        className="instance-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
      >
        <h3 id={titleId}>{title}</h3>
        <div className="instance-dialog-body">{children}</div>
        <div className="instance-dialog-actions">{actions}</div>
      </div>
    </div>
  );
}
