import { useSyncExternalStore } from 'react';

import { useObserved } from '../common/observable';
import { type InstallRuns, installRuns } from './installRuns';
import type { InstallRunState } from './installRun';
import { type LocalSystemInfo, type LocalSystemInfoSnapshot, localSystemInfo, type PagePlatform, pagePlatform } from '../common/systemInfo';

/** What the wizard needs from outside itself: the window's own runs, system information and page. */
interface WizardServices {
  installRuns: InstallRuns;
  systemInfo: LocalSystemInfo;
  page: () => PagePlatform;
}

const windowServices: WizardServices = { installRuns, systemInfo: localSystemInfo, page: pagePlatform };

export function useWizardServices(): WizardServices {
  return windowServices;
}

export function useLocalSystemInfo(): LocalSystemInfoSnapshot {
  const { systemInfo } = useWizardServices();
  return useObserved(systemInfo);
}

export function useInstallRun(ticket: number | undefined): InstallRunState {
  const { installRuns: runs } = useWizardServices();
  return useSyncExternalStore(runs.subscribe, () => runs.state(ticket));
}
