import type { DashboardSectionProps, DashboardSectionSlot } from '../../dashboard/sectionSlots';
import { type InstanceCard, type InstanceRecordsState, remoteFromRecord, useInstanceRecordsState } from '../../instanceRecords';
import { dashboardConfigForms, syncConfigSection } from '../dashboardForms';
import type { ConfigFormsStore } from '../formsStore';
import { recordsById } from '../readBackSync';
import { ToolsPanel } from './ToolsPanel';
import { createToolsScreen, type ToolsScreen } from './toolsScreen';

type Props = DashboardSectionProps<'tools'>;

// One screen for the open instance: a new opening (a new copy of the card)
// disposes the one before, so nothing it still waits for reaches the new one.
let dashboardScreen: { card: InstanceCard; forms: ConfigFormsStore; screen: ToolsScreen } | undefined;

function screenFor(props: Props, records: InstanceRecordsState | null) {
  if (dashboardScreen?.card === props.card) {
    return dashboardScreen;
  }
  dashboardScreen?.screen.dispose();
  const cardId = props.card.id;
  const forms = dashboardConfigForms(props.card, props.record);
  const screen = createToolsScreen({
    forms,
    target: () => {
      const record = records?.snapshot().records.find((candidate) => candidate.card?.id === cardId);
      return {
        installType: record?.installType === 'vps' ? 'vps' : 'local',
        remote: record === undefined ? undefined : remoteFromRecord(record),
        recordId: record?.id,
      };
    },
    records: recordsById(records),
  });
  dashboardScreen = { card: props.card, forms, screen };
  return dashboardScreen;
}

/** The dashboard's web-tools section: the wizard's step 6 layout over the instance's record. */
function ToolsSectionContent(props: Props) {
  const { screen, forms } = screenFor(props, useInstanceRecordsState());
  return <ToolsPanel screen={screen} store={forms} />;
}

/** The web-tools section's slot in the dashboard. */
export const TOOLS_SECTION_SLOT: DashboardSectionSlot<'tools'> = {
  Content: ToolsSectionContent,
  sync: syncConfigSection,
};
