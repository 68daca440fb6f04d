import type { DashboardSectionProps, DashboardSectionSlot } from '../../common/dashboardSection';
import { dashboardSectionScreen, dashboardTargetOf, syncConfigSection } from '../dashboardForms';
import { ToolsPanel } from './ToolsPanel';
import { createToolsScreen } from './toolsScreen';

type Props = DashboardSectionProps<'tools'>;

// One screen for the open instance, disposed with its opening.
const toolsScreen = dashboardSectionScreen((host) =>
  createToolsScreen({ forms: host.forms, target: () => dashboardTargetOf(host.record()), records: host.records }),
);

/** The dashboard's web-tools section: the wizard's step 6 layout over the instance's record. */
function ToolsSectionContent(props: Props) {
  const { screen, forms } = toolsScreen.useScreen(props);
  return <ToolsPanel screen={screen} store={forms} />;
}

/** The web-tools section's slot in the dashboard. */
export const TOOLS_SECTION_SLOT: DashboardSectionSlot<'tools'> = {
  Content: ToolsSectionContent,
  sync: syncConfigSection,
};
