import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { ModalDialog } from './ModalDialog';

function dialogs(options: { keepOnMaskClick?: boolean; dismissible?: boolean } = {}) {
  const below = vi.fn();
  const over = vi.fn();
  const page = vi.fn();
  const tree = (overShown: boolean) => (
    <div onClick={page}>
      <ModalDialog className="below" maskClassName="below-mask" label="below" onDismiss={below}>
        <button type="button">in the box</button>
        {overShown && (
          <ModalDialog
            className="over"
            label="over"
            onDismiss={options.dismissible === false ? undefined : over}
            keepOnMaskClick={options.keepOnMaskClick}
          >
            <button type="button">in the box over it</button>
          </ModalDialog>
        )}
      </ModalDialog>
    </div>
  );
  // Opened one after the other, as a user opens them.
  const { container, rerender } = render(tree(false));
  rerender(tree(true));
  const masks = [...container.querySelectorAll<HTMLElement>('.modal-mask')];
  return { below, over, page, belowMask: masks[0], overMask: masks[1] };
}

describe('ModalDialog', () => {
  it('draws its box over one mask that carries its own name besides', () => {
    const { belowMask, overMask } = dialogs();
    expect(belowMask.className).toBe('modal-mask below-mask');
    expect(overMask.className).toBe('modal-mask');
    expect(belowMask.firstElementChild?.getAttribute('role')).toBe('dialog');
  });

  it.each([
    ['a click on its mask dismisses it alone, and the page never hears it', {}, 'mask', { over: 1, below: 0, page: 0 }],
    ['a click in its box dismisses nothing', {}, 'box', { over: 0, below: 0, page: 0 }],
    ['Escape dismisses the dialog on top', {}, 'escape', { over: 1, below: 0, page: 0 }],
    ['a dialog that keeps on a mask click stays', { keepOnMaskClick: true }, 'mask', { over: 0, below: 0, page: 0 }],
    ['a dialog that keeps on a mask click still goes with Escape', { keepOnMaskClick: true }, 'escape', { over: 1, below: 0, page: 0 }],
    ['a dialog that must be answered takes the click and dismisses nothing', { dismissible: false }, 'mask', { over: 0, below: 0, page: 0 }],
    ['a dialog that must be answered ignores Escape', { dismissible: false }, 'escape', { over: 0, below: 0, page: 0 }],
  ] as const)('%s', (_, options, action, told) => {
    const { below, over, page, overMask } = dialogs(options);
    if (action === 'mask') {
      fireEvent.click(overMask);
    } else if (action === 'box') {
      fireEvent.click(overMask.querySelector('button')!);
    } else {
      fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    }
    expect({ over: over.mock.calls.length, below: below.mock.calls.length, page: page.mock.calls.length }).toEqual(told);
  });
});
