// Whether the user is moving about with the keyboard, for the focus ring.
//
// WebKitGTK matches :focus-visible only when a key itself moved the focus. A
// dialog keeps Tab inside by moving the focus from script at its first and
// last control, and opens on a button the same way, so its ring would be lost
// there. The page notes instead how the user last moved: a key marks the
// document, the pointer clears the mark, and the stylesheet rings the focused
// control while the mark is there.

/** The attribute on the root element, and its value while the keyboard leads. */
export const FOCUS_BY_ATTRIBUTE = 'data-focus-by';

const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock']);

/** Follows the keyboard and the pointer on the document for the rest of the page's life. */
export function followFocusModality(target: Document = document): void {
  const root = target.documentElement;
  target.addEventListener(
    'keydown',
    (event) => {
      // A shortcut with Control or Command is no walk through the controls.
      if (!MODIFIERS.has(event.key) && !event.ctrlKey && !event.metaKey) {
        root.setAttribute(FOCUS_BY_ATTRIBUTE, 'keyboard');
      }
    },
    true,
  );
  target.addEventListener('pointerdown', () => root.removeAttribute(FOCUS_BY_ATTRIBUTE), true);
}
