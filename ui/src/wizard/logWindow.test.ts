import { describe, expect, it } from 'vitest';

import { logWindow } from './logWindow';

const rows = (count: number, height = 18) => Array.from({ length: count }, () => height);

describe('logWindow', () => {
  it.each([
    ['a panel not laid out draws every row', rows(500), { top: 0, height: 0, atEnd: true }, { start: 0, end: 500, before: 0, after: 0 }],
    ['at the end it draws the last rows that fill the panel and its margin', rows(500), { top: 0, height: 180, atEnd: true }, { start: 480, end: 500, before: 480 * 18, after: 0 }],
    ['a log shorter than the panel is drawn whole', rows(5), { top: 0, height: 180, atEnd: true }, { start: 0, end: 5, before: 0, after: 0 }],
    ['at the top it draws the first rows', rows(500), { top: 0, height: 180, atEnd: false }, { start: 0, end: 20, before: 0, after: 480 * 18 }],
    ['in the middle it draws what is in view and the margin on both sides', rows(500), { top: 1800, height: 180, atEnd: false }, { start: 90, end: 120, before: 90 * 18, after: 380 * 18 }],
    ['a position beyond the end draws no row, the whole log standing as space before it', rows(10), { top: 5000, height: 180, atEnd: false }, { start: 10, end: 10, before: 180, after: 0 }],
  ])('%s', (_, heights, viewport, expected) => {
    expect(logWindow(heights, viewport, 180)).toEqual(expected);
  });

  it('counts wrapped rows at their measured height', () => {
    // Row 2 wraps to five lines: the panel's 90 px at the end hold it and the two after it.
    const heights = [18, 18, 90, 18, 18];
    expect(logWindow(heights, { top: 0, height: 90, atEnd: true }, 0)).toEqual({ start: 2, end: 5, before: 36, after: 0 });
    expect(logWindow(heights, { top: 40, height: 20, atEnd: false }, 0)).toEqual({ start: 2, end: 3, before: 36, after: 36 });
  });
});
