// The rules of the backup table: rows from both places, their order, and how
// sizes and times are shown.
import type { BackupScopeRequest, QuorvaneBackupItem } from '../bridge';
import { countText, type UiLanguage } from '../i18n';
import type { InstanceRecord } from '../instanceRecords';

/** "remote": an archive on the instance's host; "local": one in this machine's folder of the instance. */
export type BackupSource = 'remote' | 'local';

export interface BackupListEntry extends QuorvaneBackupItem {
  source: BackupSource;
}

/** The same file name may appear once per place. */
export function backupRowKey(entry: Pick<BackupListEntry, 'source' | 'fileName'>): string {
  return `${entry.source}:${entry.fileName}`;
}

const numberOr0 = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const textOf = (value: unknown) => (typeof value === 'string' ? value : '');

/** The rows of one listing, tagged with their place; a `backups` that is not a list counts as empty. */
export function taggedEntries(backups: unknown, source: BackupSource): BackupListEntry[] {
  if (!Array.isArray(backups)) {
    return [];
  }
  return backups
    .filter((item): item is Record<string, unknown> => typeof item === 'object' && item !== null)
    .map((item) => ({
      fileName: textOf(item.fileName),
      filePath: textOf(item.filePath),
      createdAtMs: numberOr0(item.createdAtMs),
      sizeBytes: numberOr0(item.sizeBytes),
      source,
    }));
}

/** Newest first, then by file name and place, as the web view compares texts. */
export function sortBackupEntries(entries: readonly BackupListEntry[]): BackupListEntry[] {
  return [...entries].sort(
    (a, b) => b.createdAtMs - a.createdAtMs || a.fileName.localeCompare(b.fileName) || a.source.localeCompare(b.source),
  );
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/** 512 gives "512 B", 1536 gives "1.5 KB", 12,582,912 gives "12 MB"; nothing usable gives "0 B". */
export function formatByteSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) {
    return '0 B';
  }
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 || value >= 10 ? 0 : 1;
  return `${value.toFixed(digits)} ${SIZE_UNITS[unit]}`;
}

/** A backup's time in the UI language, 24-hour; 0 is what the native side sends for a time it could not read. */
export function formatBackupTime(ms: unknown, language: UiLanguage): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms <= 0) {
    return 'N/A';
  }
  return new Intl.DateTimeFormat(language, {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  }).format(ms);
}

/** The local backup folder of the instance; none for a record without an id (the native side then uses "shared"). */
export function backupScopeOf(record: Pick<InstanceRecord, 'id'>): BackupScopeRequest | undefined {
  const instanceId = typeof record.id === 'string' ? record.id.trim() : '';
  return instanceId === '' ? undefined : { instanceId };
}

/** "<n> backups", the header's count. */
export function backupCount(count: number, language: UiLanguage): string {
  return countText(count, language, { one: '{n} backup', other: '{n} backups', zh: '{n} 个备份' });
}

/** "<n> files", the panel's count. */
export function backupFileCount(count: number, language: UiLanguage): string {
  return countText(count, language, { one: '{n} file', other: '{n} files', zh: '{n} 个' });
}
