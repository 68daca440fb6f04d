// This machine's system information, read once when the front end starts:
// the wizard shows it on step 1, stores it with a new record, and takes the
// target system of a local installation from it.
import { type LocalSystemInfoPayload, runCommand } from '../bridge';
import { targetOsOf } from '../catalogs';
import { createListeners } from './observable';

export type WizardSystemInfo = LocalSystemInfoPayload;

export interface LocalSystemInfoSnapshot {
  loading: boolean;
  info: WizardSystemInfo;
  /** "native" when the system answered, "page" when the texts came from the web view instead. */
  source: 'pending' | 'native' | 'page';
}

export interface LocalSystemInfo {
  snapshot(): LocalSystemInfoSnapshot;
  subscribe(listener: () => void): () => void;
  /** Reads the information; later calls wait for the same read. */
  load(): Promise<void>;
}

/** What the web view tells about the machine it runs on. */
export interface PagePlatform {
  platform: string;
  userAgent: string;
  logicalCores?: number;
  memoryGb?: number;
}

const UNKNOWN = 'Unknown';

export function pagePlatform(): PagePlatform {
  if (typeof navigator === 'undefined') {
    return { platform: '', userAgent: '' };
  }
  const hints = navigator as Navigator & { userAgentData?: { platform?: string }; deviceMemory?: number };
  return {
    platform: hints.userAgentData?.platform || hints.platform || '',
    userAgent: hints.userAgent || '',
    logicalCores: hints.hardwareConcurrency || undefined,
    memoryGb: hints.deviceMemory || undefined,
  };
}

function known(text: unknown): string {
  const trimmed = typeof text === 'string' ? text.trim() : '';
  return trimmed === '' ? UNKNOWN : trimmed;
}

/** The system's answer with every empty text as "Unknown". */
export function systemInfoFromNative(payload: LocalSystemInfoPayload): WizardSystemInfo {
  return {
    computerName: known(payload.computerName),
    operatingSystem: known(payload.operatingSystem),
    cpu: known(payload.cpu),
    memory: known(payload.memory),
    availableStorage: known(payload.availableStorage),
  };
}

/** The texts the web view can give when the system cannot be asked. */
export function systemInfoFromPage(page: PagePlatform): WizardSystemInfo {
  return {
    computerName: UNKNOWN,
    operatingSystem: known(page.platform),
    cpu: page.logicalCores ? `${page.logicalCores} logical cores` : UNKNOWN,
    memory: page.memoryGb ? `${page.memoryGb} GB` : UNKNOWN,
    availableStorage: UNKNOWN,
  };
}

/**
 * The target system of an installation on this machine: the system's own
 * name for itself, else what the web view reports. Never a guess: when
 * neither names a known system the request carries none, and the native side
 * installs for the system it runs on.
 */
export function localTargetOs(snapshot: LocalSystemInfoSnapshot, page: PagePlatform): 'macos' | 'linux' | 'windows' | undefined {
  const candidates = [
    snapshot.source === 'native' ? snapshot.info.operatingSystem : '',
    page.platform,
    page.userAgent,
  ];
  for (const candidate of candidates) {
    const os = targetOsOf(candidate);
    if (os !== 'unknown') {
      return os;
    }
  }
  return undefined;
}

export function createLocalSystemInfo(
  read: () => Promise<LocalSystemInfoPayload> = () => runCommand('get_local_system_info'),
  page: () => PagePlatform = pagePlatform,
): LocalSystemInfo {
  let current: LocalSystemInfoSnapshot = { loading: true, info: systemInfoFromPage(page()), source: 'pending' };
  const listeners = createListeners();
  let loading: Promise<void> | undefined;

  function publish(next: LocalSystemInfoSnapshot): void {
    current = next;
    listeners.notify();
  }

  return {
    snapshot: () => current,
    subscribe: listeners.subscribe,
    load() {
      loading ??= read().then(
        (payload) => publish({ loading: false, info: systemInfoFromNative(payload), source: 'native' }),
        () => publish({ loading: false, info: systemInfoFromPage(page()), source: 'page' }),
      );
      return loading;
    },
  };
}

export const localSystemInfo: LocalSystemInfo = createLocalSystemInfo();
