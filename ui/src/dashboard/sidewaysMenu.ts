// The section menu of a narrow window: one row above the section, which
// scrolls sideways when its entries are wider than the window.
import { useEffect, useLayoutEffect } from 'react';

/** Pixels of one notch given in lines or pages, as the engines count a line. */
const LINE_PX = 40;

/** How far a wheel event asks to move, in pixels. */
function wheelPixels(event: WheelEvent, page: number): number {
  const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
  if (event.deltaMode === WheelEvent.DOM_DELTA_LINE) {
    return delta * LINE_PX;
  }
  return event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? delta * page : delta;
}

/** Whether the menu is laid out as a row that is wider than it shows. */
const scrollsSideways = (menu: HTMLElement) => menu.scrollWidth > menu.clientWidth + 1 && menu.scrollHeight <= menu.clientHeight + 1;

/**
 * A mouse wheel turns up and down, and an engine scrolls a row only with
 * Shift held: over a menu that scrolls sideways, the wheel moves it along
 * instead. The chosen entry is kept in view, whatever chose it (a link of the
 * overview, the keyboard).
 */
export function useSidewaysMenu(element: HTMLElement | null, chosen: string): void {
  useEffect(() => {
    if (element === null) {
      return undefined;
    }
    const onWheel = (event: WheelEvent) => {
      if (!scrollsSideways(element)) {
        return;
      }
      const before = element.scrollLeft;
      element.scrollLeft = before + wheelPixels(event, element.clientWidth);
      // At either end the wheel goes on to what is around the menu.
      if (element.scrollLeft !== before) {
        event.preventDefault();
      }
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [element]);

  useLayoutEffect(() => {
    const entry = element?.querySelector<HTMLElement>('[aria-current="page"]');
    if (element === null || entry === null || entry === undefined || !scrollsSideways(element)) {
      return;
    }
    const row = element.getBoundingClientRect();
    const box = entry.getBoundingClientRect();
    // A little of the next entry stays in sight, so that the row reads as going on.
    const margin = 24;
    if (box.left < row.left + element.clientLeft) {
      element.scrollLeft -= row.left + element.clientLeft - box.left + margin;
    } else if (box.right > row.left + element.clientLeft + element.clientWidth) {
      element.scrollLeft += box.right - (row.left + element.clientLeft + element.clientWidth) + margin;
    }
  }, [element, chosen]);
}
