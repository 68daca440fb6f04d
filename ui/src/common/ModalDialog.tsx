// Every modal dialog: its dimmed mask, and the keyboard's behaviour. The
// focus stays inside while it is shown, and Escape or a click on the mask
// dismisses it where that is allowed.
import './dialogs.css';

import { createFocusTrap } from 'focus-trap';
import { type ReactNode, useEffect, useRef } from 'react';

interface ModalDialogProps {
  /** The box's class. */
  className: string;
  /** A name of the mask besides `modal-mask`, for the screen's styles and tests to find it by. */
  maskClassName?: string;
  /** The id of the dialog's title, or else its label. */
  labelledBy?: string;
  label?: string;
  busy?: boolean;
  /**
   * Escape and a click on the mask. It closes the dialog where that is allowed
   * (a dialog whose action runs refuses in it); without it the dialog must be
   * answered, and the mask takes every click.
   */
  onDismiss?(): void;
  /** The mask takes clicks without dismissing: a stray click must not lose what the dialog holds (the wizard). */
  keepOnMaskClick?: boolean;
  children: ReactNode;
}

/**
 * The box of a modal dialog over its mask. While it is shown, Tab and
 * Shift+Tab cycle through its controls and never reach the page behind;
 * focus moves to the box when it opens and back to where it was when it
 * closes. A dialog opened over another stands later in the page, inside it
 * or after it, so that its mask covers the other one; it holds the focus
 * until it closes, and the one below takes it back.
 */
export function ModalDialog({ className, maskClassName, labelledBy, label, busy, onDismiss, keepOnMaskClick = false, children }: ModalDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;
  useEffect(() => {
    const element = box.current;
    if (element === null) {
      return undefined;
    }
    const trap = createFocusTrap(element, {
      // The button the dialog marks, so that Return answers it: its main action
      // where that is harmless (Confirm of a repair, Keep as card, Confirm once
      // a backup has ended), Cancel where the main action removes something,
      // so that a Return meant for the page never deletes. It gets the focus
      // whether it is there when the box opens or comes later (its autoFocus).
      // A dialog that marks none starts on the box; Tab goes on to its controls.
      initialFocus: () => element.querySelector<HTMLElement>('[data-initial-focus]') ?? element,
      fallbackFocus: element,
      escapeDeactivates: () => {
        dismiss.current?.();
        // The dialog closes by its own state, which unmounts it and ends the trap.
        return false;
      },
      // A click on the mask is for the mask to judge.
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
      className={maskClassName === undefined ? 'modal-mask' : `modal-mask ${maskClassName}`}
      onClick={(event) => {
        // Neither a dialog below nor the page hears a click on this one.
        event.stopPropagation();
        if (event.target === event.currentTarget && !keepOnMaskClick) {
          dismiss.current?.();
        }
      }}
    >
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
      >
        {children}
      </div>
    </div>
  );
}
