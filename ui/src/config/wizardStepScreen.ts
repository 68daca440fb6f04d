// The screen of a configuration step of the setup wizard lives as long as the
// opening of the wizard: going to another step and back keeps its messages
// and a running save; a new opening (or new forms) disposes it and starts
// afresh. It lives outside React, so each rendering hands over its target and
// its Continue switch, and an answer that arrives after the step re-rendered
// uses the newest ones.
import type { WizardStepSlotProps } from '../common/wizardStep';
import type { ConfigFormsStore } from '../configForms/formsStore';

export interface WizardStepScreenHost<T> {
  forms: ConfigFormsStore;
  target(): T;
  /** Keeps Continue disabled while the screen is busy (an apply, a sign-in). */
  onBusyChange(busy: boolean): void;
}

export interface WizardStepScreen<S, T> {
  screen: S;
  /** The target the latest rendering handed over. */
  target: T;
}

/** The holder of one step's screen: call it on every rendering of the step. */
export function wizardStepScreen<S extends { dispose(): void }, T>(
  create: (host: WizardStepScreenHost<T>) => S,
  targetOf: (props: WizardStepSlotProps) => T,
): (props: WizardStepSlotProps) => WizardStepScreen<S, T> {
  let held:
    | { sessionId: number; forms: ConfigFormsStore; screen: S; latest: { target: T; setContinueBlocked(blocked: boolean): void } }
    | undefined;
  return (props) => {
    if (held === undefined || held.sessionId !== props.sessionId || held.forms !== props.configForms) {
      held?.screen.dispose();
      const latest = { target: targetOf(props), setContinueBlocked: props.setContinueBlocked };
      const screen = create({
        forms: props.configForms,
        target: () => latest.target,
        onBusyChange: (busy) => latest.setContinueBlocked(busy),
      });
      held = { sessionId: props.sessionId, forms: props.configForms, screen, latest };
    } else {
      held.latest.target = targetOf(props);
      held.latest.setContinueBlocked = props.setContinueBlocked;
    }
    return { screen: held.screen, target: held.latest.target };
  };
}
