import { describe, expect, it } from 'vitest';

import { humanizeSettingKey, maskSettingValue, maskTokenValue } from '.';

describe('maskSettingValue', () => {
  it.each([
    ['blank', '   ', 'N/A'],
    ['four characters', 'abcd', '••••'],
    ['six characters: their ends would be most of it', 'abcdef', '••••'],
    ['seven characters', 'abcdefg', '••••'],
    ['eight characters: half stays hidden', 'abcdefgh', 'ab••••gh'],
    ['a long secret, trimmed', '  s3cr3t-value-xyz  ', 's3••••yz'],
    ['characters beyond the basic plane are never cut in half', '🔑🔑abcd🔒🔒', '🔑🔑••••🔒🔒'],
  ])('%s', (_, value, expected) => {
    expect(maskSettingValue(value)).toBe(expected);
  });
});

describe('maskTokenValue', () => {
  it.each([
    ['blank', '', 'N/A'],
    ['eight characters', '12345678', '••••'],
    ['nine characters: their ends would be nearly all of it', '123456789', '••••'],
    ['fifteen characters', '123456789012345', '••••'],
    ['sixteen characters: half stays hidden', '1234567890abcdef', '1234...cdef'],
    ['a 46-character bot token', '1234567890:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw', '1234...Dsaw'],
  ])('%s', (_, value, expected) => {
    expect(maskTokenValue(value)).toBe(expected);
  });
});

describe('humanizeSettingKey', () => {
  it.each([
    ['a dotted account key', 'accounts.main.bot_token', 'Accounts / Main / Bot Token'],
    ['dashes and underscores in runs', 'signal--cli__path', 'Signal Cli Path'],
    ['an empty part', 'accounts..token', 'Accounts / N/A / Token'],
    ['a camel-case key keeps its case', 'botToken', 'BotToken'],
    ['blanks around a part', ' tls ', 'Tls'],
  ])('%s', (_, key, expected) => {
    expect(humanizeSettingKey(key)).toBe(expected);
  });
});
