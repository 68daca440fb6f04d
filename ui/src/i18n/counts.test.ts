import { describe, expect, it } from 'vitest';

import { countText } from './counts';

const BACKUPS = { one: '{n} backup', other: '{n} backups', zh: '{n} 个备份' };

describe('countText', () => {
  it.each([
    [0, 'en-US', '0 backups'],
    [1, 'en-US', '1 backup'],
    [2, 'en-US', '2 backups'],
    [21, 'en-US', '21 backups'],
    [1, 'zh-CN', '1 个备份'],
    [2, 'zh-CN', '2 个备份'],
  ] as const)('writes %i in %s as "%s"', (count, language, expected) => {
    expect(countText(count, language, BACKUPS)).toBe(expected);
  });
});
