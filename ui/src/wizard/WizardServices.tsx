import { createContext, useContext, useSyncExternalStore } from 'react';

import { useObserved } from '../common/observable';
import { type InstallRuns, installRuns } from './installRuns';
import type { InstallRunState } from './installRun';
import { type LocalSystemInfo, type LocalSystemInfoSnapshot, localSystemInfo, type PagePlatform, pagePlatform } from '../common/systemInfo';

/** What the wizard needs from outside itself; the window's own by default, tests give their own. */
export interface WizardServices {
  installRuns: InstallRuns;
  systemInfo: LocalSystemInfo;
  page: () => PagePlatform;
}

const WizardServicesContext = createContext<WizardServices>({ installRuns, systemInfo: localSystemInfo, page: pagePlatform });

export const WizardServicesProvider = WizardServicesContext.Provider;

export function useWizardServices(): WizardServices {
  return useContext(WizardServicesContext);
}

export function useLocalSystemInfo(): LocalSystemInfoSnapshot {
  const { systemInfo } = useWizardServices();
  return useObserved(systemInfo);
}

export function useInstallRun(ticket: number | undefined): InstallRunState {
  const { installRuns: runs } = useWizardServices();
  return useSyncExternalStore(runs.subscribe, () => runs.state(ticket));
}
