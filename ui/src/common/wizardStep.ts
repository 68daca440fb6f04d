// What the wizard frame hands the screens of its steps 3 to 7 (models,
// channel, skills, web tools, role): the frame draws the step's title,
// description, strip and buttons, and renders the step's screen as its
// content with these props.
import type { RemoteQuorvaneConnectionRequest, SetupSnapshotResponse } from '../bridge';
import type { TargetOs } from '../catalogs';
import type { ConfigFormsStore } from '../configForms/formsStore';
import type { WizardSelections } from '../configForms/selections';
import type { InstallType, InstanceRecord } from '../instanceRecords';

export type WizardSlotStep = 3 | 4 | 5 | 6 | 7;

export interface WizardStepSlotProps {
  step: WizardSlotStep;
  /** "local" (this machine) or "vps", as chosen on step 1. */
  installType: InstallType;
  /**
   * The remote host of the target, formed from step 1 as every wizard command
   * sends it (host and user trimmed, "root" for a blank user, only the chosen
   * method's secret); none for a local target.
   */
  remote: RemoteQuorvaneConnectionRequest | undefined;
  /** The system the gateway runs on: "linux" for a remote host, this machine's otherwise. */
  targetOs: TargetOs;
  /**
   * The record that finishing will rewrite (the one being reinstalled, or the
   * existing local record for a local target); its per-provider settings are
   * kept beside the step's choice.
   */
  existingRecord: InstanceRecord | undefined;
  /** The configuration read back from an existing installation, already applied to `selections`. */
  snapshot: SetupSnapshotResponse | undefined;
  /**
   * What steps 3 to 7 chose so far. Fresh at each opening of the wizard,
   * filled from an existing configuration, and written into the record by
   * finishing (`recordPartsFromSelections`). A step's screen reads and
   * changes only its own part; transient states (applying, signing in) stay
   * in the screen.
   */
  selections: WizardSelections;
  onSelectionsChange(change: (current: WizardSelections) => WizardSelections): void;
  /**
   * The store that holds the forms of steps 3, 4 and 6 (`selections.models`,
   * `.channel`, `.tools`) for this opening: the model, channel and web-tool
   * screens edit through it (see configForms/formsStore.ts), and the wizard fills
   * it from an existing configuration.
   */
  configForms: ConfigFormsStore;
  /** Keeps Continue (Finish on step 7) disabled while true, e.g. while the step applies its settings. */
  setContinueBlocked(blocked: boolean): void;
  /**
   * An id of this opening of the wizard: a late answer started under another
   * id belongs to a wizard that was closed or reopened and must be dropped.
   */
  sessionId: number;
}
