import { describe, expect, it } from 'vitest';

import { formatRelativeTime, type UiLanguage } from '.';

const NOW = Date.UTC(2026, 0, 15, 12, 0, 0);
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

describe('formatRelativeTime', () => {
  it.each<[string, number | undefined, UiLanguage, string]>([
    ['no moment at all', undefined, 'en-US', 'Just now'],
    ['no moment at all, in Chinese', undefined, 'zh-CN', '刚刚'],
    ['a moment that is no number', Number.NaN, 'en-US', 'Just now'],
    ['a moment in the future (a clock ahead)', NOW + 5 * MINUTE, 'en-US', 'Just now'],
    ['59 seconds ago', NOW - 59 * SECOND, 'en-US', 'Just now'],
    ['one minute ago', NOW - MINUTE, 'en-US', '1m ago'],
    ['one minute ago, in Chinese', NOW - MINUTE, 'zh-CN', '1 分钟前'],
    ['59 minutes and 59 seconds ago', NOW - HOUR + SECOND, 'en-US', '59m ago'],
    ['one hour ago', NOW - HOUR, 'en-US', '1h ago'],
    ['23 hours ago, in Chinese', NOW - 23 * HOUR, 'zh-CN', '23 小时前'],
    ['one day ago', NOW - DAY, 'en-US', '1d ago'],
    ['ten and a half days ago, in Chinese', NOW - 10.5 * DAY, 'zh-CN', '10 天前'],
  ])('%s', (_, timestamp, language, expected) => {
    expect(formatRelativeTime(timestamp, language, NOW)).toBe(expected);
  });
});
