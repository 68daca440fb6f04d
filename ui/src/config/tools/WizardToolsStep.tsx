import { useEffect } from 'react';

import type { WizardStepSlotProps } from '../../wizard/steps/stepSlots';
import type { ConfigFormsStore } from '../formsStore';
import { ToolsPanel } from './ToolsPanel';
import { createToolsScreen, type ToolsScreen, type ToolsTarget } from './toolsScreen';

interface WizardScreen {
  sessionId: number;
  forms: ConfigFormsStore;
  screen: ToolsScreen;
  latest: { target: ToolsTarget; setContinueBlocked(blocked: boolean): void };
}

// The step's screen belongs to the opening of the wizard; a new opening starts a new one.
let wizardScreen: WizardScreen | undefined;

function screenFor(props: WizardStepSlotProps): WizardScreen {
  if (wizardScreen?.sessionId === props.sessionId && wizardScreen.forms === props.configForms) {
    return wizardScreen;
  }
  wizardScreen?.screen.dispose();
  const latest: WizardScreen['latest'] = {
    target: { installType: props.installType, remote: props.remote, recordId: undefined },
    setContinueBlocked: props.setContinueBlocked,
  };
  const screen = createToolsScreen({
    forms: props.configForms,
    target: () => latest.target,
    onBusyChange: (busy) => latest.setContinueBlocked(busy),
  });
  wizardScreen = { sessionId: props.sessionId, forms: props.configForms, screen, latest };
  return wizardScreen;
}

/** Step 6 of the setup wizard: the web-search providers and the chosen one's settings. */
export function WizardToolsStep(props: WizardStepSlotProps) {
  const holder = screenFor(props);
  holder.latest.target = { installType: props.installType, remote: props.remote, recordId: undefined };
  holder.latest.setContinueBlocked = props.setContinueBlocked;
  const { screen } = holder;

  // An apply that runs keeps Continue disabled on return to the step.
  useEffect(() => {
    props.setContinueBlocked(screen.snapshot().save.status === 'saving');
  }, [screen]);

  return <ToolsPanel screen={screen} store={holder.forms} step={props.step} />;
}
