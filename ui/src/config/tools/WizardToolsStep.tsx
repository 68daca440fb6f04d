import { useEffect } from 'react';

import type { WizardStepSlotProps } from '../../common/wizardStep';
import { wizardStepScreen } from '../wizardStepScreen';
import { ToolsPanel } from './ToolsPanel';
import { createToolsScreen, type ToolsTarget } from './toolsScreen';

// The step's screen belongs to the opening of the wizard; a new opening starts a new one.
const screenFor = wizardStepScreen(createToolsScreen, (props): ToolsTarget => ({ installType: props.installType, remote: props.remote, recordId: undefined }));

/** Step 6 of the setup wizard: the web-search providers and the chosen one's settings. */
export function WizardToolsStep(props: WizardStepSlotProps) {
  const { screen } = screenFor(props);
  const { setContinueBlocked } = props;

  // An apply that runs keeps Continue disabled on return to the step.
  useEffect(() => {
    setContinueBlocked(screen.snapshot().save.status === 'saving');
  }, [screen, setContinueBlocked]);

  return <ToolsPanel screen={screen} store={props.configForms} step={props.step} />;
}
