import { describe, expect, it } from 'vitest';

import { modifierKeyNames } from './keyNames';

describe('modifierKeyNames', () => {
  it.each([
    ['Linux', { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' }, { command: 'Ctrl', meta: 'Super', option: 'Alt' }],
    ['macOS', { platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)' }, { command: 'Command', meta: 'Command', option: 'Option' }],
    ['Windows', { platform: 'Win32', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)' }, { command: 'Ctrl', meta: 'Windows', option: 'Alt' }],
    ['an empty platform on Linux', { platform: '', userAgent: 'Mozilla/5.0 (X11; Linux aarch64)' }, { command: 'Ctrl', meta: 'Super', option: 'Alt' }],
  ])('names the keys of %s', (_, hints, expected) => {
    expect(modifierKeyNames(hints)).toEqual(expected);
  });
});
