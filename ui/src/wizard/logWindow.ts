// Which lines of the installation log are drawn. Laying out 500 wrapped rows
// costs the real window a few hundred milliseconds, and a chatty run replaces
// them all every frame; only the rows in view, and a margin around them, are
// built. The rest stand as empty space of their measured (or estimated) height.

export interface LogWindow {
  /** The first drawn row. */
  start: number;
  /** One past the last drawn row. */
  end: number;
  /** Pixels of the rows before `start`. */
  before: number;
  /** Pixels of the rows from `end` on. */
  after: number;
}

export interface LogViewport {
  /** The panel's scroll position. */
  top: number;
  /** The panel's visible height; 0 where it is not known (not laid out yet). */
  height: number;
  /** The panel follows the end of the log (it shows the newest lines). */
  atEnd: boolean;
}

/**
 * The rows to draw for rows of `heights` pixels seen through `viewport`, with
 * `margin` pixels drawn beyond each side of it. Where the height of the
 * panel is unknown every row is drawn.
 */
export function logWindow(heights: readonly number[], viewport: LogViewport, margin: number): LogWindow {
  const count = heights.length;
  if (viewport.height <= 0) {
    return { start: 0, end: count, before: 0, after: 0 };
  }
  const total = heights.reduce((sum, height) => sum + height, 0);
  if (viewport.atEnd) {
    let start = count;
    let drawn = 0;
    while (start > 0 && drawn < viewport.height + margin) {
      start -= 1;
      drawn += heights[start];
    }
    return { start, end: count, before: total - drawn, after: 0 };
  }
  const from = Math.max(0, viewport.top - margin);
  const to = viewport.top + viewport.height + margin;
  let start = 0;
  let before = 0;
  while (start < count && before + heights[start] <= from) {
    before += heights[start];
    start += 1;
  }
  let end = start;
  let bottom = before;
  while (end < count && bottom < to) {
    bottom += heights[end];
    end += 1;
  }
  return { start, end, before, after: total - bottom };
}
