import { describe, expect, it } from 'vitest';

import { type BackupListEntry, formatBackupTime, formatByteSize, sortBackupEntries } from './backupList';

describe('formatByteSize', () => {
  it.each<[unknown, string]>([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    ['1024', '0 B'],
    [1, '1 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [10_485_760, '10 MB'],
    [12_582_912, '12 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [3 * 1024 ** 4, '3.0 TB'],
    // Past the largest unit the number just grows.
    [2048 * 1024 ** 4, '2048 TB'],
  ])('%s gives %s', (bytes, expected) => {
    expect(formatByteSize(bytes)).toBe(expected);
  });
});

const entry = (fileName: string, createdAtMs: number, source: BackupListEntry['source']): BackupListEntry => ({
  fileName,
  filePath: `/b/${fileName}`,
  createdAtMs,
  sizeBytes: 1,
  source,
});
const keys = (entries: BackupListEntry[]) => entries.map((item) => `${item.source}:${item.fileName}`);

describe('sortBackupEntries', () => {
  it.each<[string, BackupListEntry[], string[]]>([
    ['newest first', [entry('a.tar.gz', 1, 'local'), entry('b.tar.gz', 3, 'remote'), entry('c.tar.gz', 2, 'local')], ['remote:b.tar.gz', 'local:c.tar.gz', 'local:a.tar.gz']],
    ['equal times by file name ascending', [entry('b.tar.gz', 5, 'local'), entry('a.tar.gz', 5, 'local')], ['local:a.tar.gz', 'local:b.tar.gz']],
    ['the same archive in both places: the local copy first', [entry('x.tar.gz', 5, 'remote'), entry('x.tar.gz', 5, 'local')], ['local:x.tar.gz', 'remote:x.tar.gz']],
    ['a time that could not be read sorts last', [entry('z.tar.gz', 0, 'remote'), entry('y.tar.gz', 9, 'remote')], ['remote:y.tar.gz', 'remote:z.tar.gz']],
  ])('%s', (_, entries, expected) => {
    expect(keys(sortBackupEntries(entries))).toEqual(expected);
  });
});

describe('formatBackupTime', () => {
  it.each<[unknown, string]>([
    [0, 'N/A'],
    [undefined, 'N/A'],
    [Number.NaN, 'N/A'],
  ])('%s shows N/A', (ms, expected) => {
    expect(formatBackupTime(ms, 'en-US')).toBe(expected);
  });

  it('writes hours on a 24-hour clock in both languages', () => {
    const afternoon = new Date(2026, 1, 3, 15, 4, 5).getTime();
    expect(formatBackupTime(afternoon, 'en-US')).toContain('15:04:05');
    expect(formatBackupTime(afternoon, 'zh-CN')).toContain('15:04:05');
  });
});
