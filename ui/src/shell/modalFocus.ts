// Keyboard behaviour of every modal dialog: the focus stays inside while it
// is shown, and Escape closes it where closing is allowed.
import { createFocusTrap } from 'focus-trap';
import { type RefObject, useEffect, useRef } from 'react';

/**
 * Returns the ref for a modal dialog's element (give it `tabIndex={-1}`, the
 * place focus goes when it holds no control). While it is mounted, Tab and
 * Shift+Tab cycle through its controls and never reach the page behind, focus
 * moves in when it opens and back to where it was when it closes. Escape calls
 * `onEscape`, which closes the dialog where that is allowed; without it
 * Escape does nothing. A dialog opened over another holds the focus until it
 * closes, and the one below takes it back.
 */
export function useModalFocus<T extends HTMLElement>(onEscape?: () => void): RefObject<T | null> {
  const ref = useRef<T>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const element = ref.current;
    if (element === null) {
      return undefined;
    }
    const trap = createFocusTrap(element, {
      fallbackFocus: element,
      escapeDeactivates: () => {
        escape.current?.();
        // The dialog closes by its own state, which unmounts it and ends the trap.
        return false;
      },
      // Clicks are for the dialog's mask to judge (a click outside closes some dialogs, others it blocks).
      allowOutsideClick: true,
      returnFocusOnDeactivate: true,
    });
    trap.activate();
    return () => {
      trap.deactivate();
    };
  }, []);
  return ref;
}
