import { describe, expect, it } from 'vitest';

import { createLocalSystemInfo, type LocalSystemInfoSnapshot, localTargetOs, type PagePlatform, systemInfoFromNative } from './systemInfo';

const linuxPage: PagePlatform = { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', logicalCores: 8 };
const macPage: PagePlatform = { platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)' };
const silentPage: PagePlatform = { platform: '', userAgent: '' };

function native(operatingSystem: string): LocalSystemInfoSnapshot {
  return {
    loading: false,
    source: 'native',
    info: systemInfoFromNative({ computerName: 'h', operatingSystem, cpu: '', memory: '', availableStorage: '' }),
  };
}

const unread: LocalSystemInfoSnapshot = { ...native(''), source: 'page' };

describe('the target system of a local installation', () => {
  it.each<[string, LocalSystemInfoSnapshot, PagePlatform, string | undefined]>([
    ['the system names itself', native('Debian GNU/Linux 12 (bookworm)'), macPage, 'linux'],
    ['a macOS version text', native('macOS 14.4 Sonoma'), linuxPage, 'macos'],
    ['a Darwin kernel name', native('Darwin 23.4.0'), linuxPage, 'macos'],
    ['a Windows name', native('Windows 11 Pro'), linuxPage, 'windows'],
    ['an unknown system falls back to the page', native('Unknown'), linuxPage, 'linux'],
    ['an unread system takes the page platform', unread, macPage, 'macos'],
    ['an unread system on Linux', unread, linuxPage, 'linux'],
    ['nothing known leaves the choice to the native side', unread, silentPage, undefined],
  ])('%s', (_, snapshot, page, expected) => {
    expect(localTargetOs(snapshot, page)).toBe(expected);
  });
});

describe('the system information', () => {
  it('replaces empty texts with "Unknown"', () => {
    expect(native('  ').info).toEqual({
      computerName: 'h',
      operatingSystem: 'Unknown',
      cpu: 'Unknown',
      memory: 'Unknown',
      availableStorage: 'Unknown',
    });
  });

  it('takes what the page reports when the system cannot be asked, and reads only once', async () => {
    let reads = 0;
    const info = createLocalSystemInfo(
      () => {
        reads += 1;
        return Promise.reject('get_local_system_info is not available');
      },
      () => ({ ...linuxPage, memoryGb: 8 }),
    );
    expect(info.snapshot().loading).toBe(true);
    await Promise.all([info.load(), info.load()]);

    expect(reads).toBe(1);
    expect(info.snapshot()).toEqual({
      loading: false,
      source: 'page',
      info: { computerName: 'Unknown', operatingSystem: 'Linux x86_64', cpu: '8 logical cores', memory: '8 GB', availableStorage: 'Unknown' },
    });
  });
});
