import type { UiLanguage } from './translate';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago a moment was, in words of the language; none, or a moment in the future, is "just now". */
export function formatRelativeTime(timestampMs: number | undefined, language: UiLanguage, nowMs: number = Date.now()): string {
  const zh = language === 'zh-CN';
  const age = timestampMs === undefined || !Number.isFinite(timestampMs) ? 0 : Math.max(0, nowMs - timestampMs);
  if (age < MINUTE) {
    return zh ? '刚刚' : 'Just now';
  }
  if (age < HOUR) {
    const minutes = Math.floor(age / MINUTE);
    return zh ? `${minutes} 分钟前` : `${minutes}m ago`;
  }
  if (age < DAY) {
    const hours = Math.floor(age / HOUR);
    return zh ? `${hours} 小时前` : `${hours}h ago`;
  }
  const days = Math.floor(age / DAY);
  return zh ? `${days} 天前` : `${days}d ago`;
}
