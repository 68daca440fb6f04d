import { type ReactNode, useId } from 'react';

interface InstanceDialogProps {
  title: string;
  children: ReactNode;
  /** The buttons, right-aligned. */
  actions: ReactNode;
  /** A click on the dimmed mask around the dialog. */
  onCancel(): void;
  /** A class of the mask besides its own, for a dialog that must stand over another. */
  className?: string;
}

/** The small dialog of the instance list (delete, reinstall), over a mask that cancels it when clicked. */
export function InstanceDialog({ title, children, actions, onCancel, className }: InstanceDialogProps) {
  const titleId = useId();
  return (
    <div className={className === undefined ? 'instance-dialog-mask' : `instance-dialog-mask ${className}`} onClick={onCancel}>
      <div
        className="instance-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onClick={(event) => event.stopPropagation()}
      >
        <h3 id={titleId}>{title}</h3>
        <div className="instance-dialog-body">{children}</div>
        <div className="instance-dialog-actions">{actions}</div>
      </div>
    </div>
  );
}
