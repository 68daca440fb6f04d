import { createContext, useContext } from 'react';

import { useObserved } from '../common/observable';
import { createDashboardSession, type DashboardSession, type DashboardSessionState } from './dashboardSession';
import { DASHBOARD_SECTION_SLOTS, type DashboardSectionSlots } from './sectionSlots';

// One session for the window: the open instance is one at a time, and its
// state must outlive the dashboard's components while another tab is shown.
const windowSession = createDashboardSession();

export interface DashboardServices {
  session: DashboardSession;
  slots: DashboardSectionSlots;
}

const DashboardServicesContext = createContext<DashboardServices>({ session: windowSession, slots: DASHBOARD_SECTION_SLOTS });

/** Tests give the dashboard a session and slots of their own. */
export const DashboardServicesProvider = DashboardServicesContext.Provider;

export function useDashboardServices(): DashboardServices {
  return useContext(DashboardServicesContext);
}

export function useDashboardState(session: DashboardSession): DashboardSessionState {
  return useObserved(session);
}
