// Keyboard behaviour of every modal dialog: the focus stays inside while it
// is shown, and Escape closes it where closing is allowed.
import { createFocusTrap } from 'focus-trap';
import { type ReactNode, useEffect, useRef } from 'react';

interface ModalDialogProps {
  className: string;
  /** The id of the dialog's title, or else its label. */
  labelledBy?: string;
  label?: string;
  busy?: boolean;
  /** Closes the dialog where that is allowed; without it Escape does nothing. */
  onEscape?(): void;
  children: ReactNode;
}

/**
 * The box of a modal dialog, inside its mask (a click in the box never
 * reaches the mask). While it is shown, Tab and Shift+Tab cycle through its
 * controls and never reach the page behind; focus moves to the box when it opens and
 * back to where it was when it closes. Escape calls `onEscape`. A dialog
 * opened over another holds the focus until it closes, and the one below
 * takes it back.
 */
export function ModalDialog({ className, labelledBy, label, busy, onEscape, children }: ModalDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const element = box.current;
    if (element === null) {
      return undefined;
    }
    const trap = createFocusTrap(element, {
      // The box itself first, so that Enter never answers a question that was
      // not read yet (a Delete, the wizard's close); Tab goes on to its controls.
      // A dialog whose one thing left to do is harmless (Confirm once a backup
      // has ended) marks that button, and it gets the focus, whether it is
      // there when the box opens or comes later (its autoFocus).
      initialFocus: () => element.querySelector<HTMLElement>('[data-initial-focus]') ?? element,
      fallbackFocus: element,
      escapeDeactivates: () => {
        escape.current?.();
        // The dialog closes by its own state, which unmounts it and ends the trap.
        return false;
      },
      // Clicks are for the dialog's mask to judge: a click outside closes some dialogs, others it blocks.
      allowOutsideClick: true,
      returnFocusOnDeactivate: true,
    });
    trap.activate();
    return () => {
      trap.deactivate();
    };
  }, []);
  return (
    <div
      ref={box}
      tabIndex={-1}
      className={className}
      role="dialog"
      aria-modal="true"
      aria-labelledby={labelledBy}
      aria-label={label}
      aria-busy={busy}
      // Focus rests on the box only to start from; it is no control to ring.
      style={{ outline: 'none' }}
      onClick={(event) => event.stopPropagation()}
    >
      {children}
    </div>
  );
}
