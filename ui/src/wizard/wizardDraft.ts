// What the setup wizard keeps as it goes, so that a page loaded again after
// its web process ended (the window host reloads it) brings the wizard back
// at the step it had reached instead of losing an instance whose gateway is
// already installed.
//
// It lives in session storage: that outlives the page's process but not the
// application's window, and is never written to disk, so the secrets typed
// into the wizard (the SSH password or key, the keys of steps 3 to 6) stay
// out of the stored files, as they stay out of local storage.
import type { SetupSnapshotResponse } from '../bridge';
import type { WizardSync } from '../config/wizardReadBack';
import type { ConfigForms } from '../configForms/forms';
import type { WizardSelections } from '../configForms/selections';
import type { InstallRunState } from './installRun';
import type { WizardFields } from './finish';

export const WIZARD_DRAFT_KEY = 'quorvane.wizardDraft.v1';

export interface WizardDraft {
  version: 1;
  /** How the wizard was opened; a reinstall keeps updating the record it was opened for. */
  editingRecordId: string | undefined;
  step: number;
  fields: WizardFields;
  /** The installation of step 2 has succeeded for this wizard (the gateway is on the target). */
  installed: boolean;
  /**
   * The run step 2 last showed: a running one by its id (its events go on
   * reaching the page), an ended one as it ended (its log goes into the record).
   */
  run: { targetKey: string; state: InstallRunState } | null;
  forms: ConfigForms;
  other: Pick<WizardSelections, 'skills' | 'role'>;
  readBack: { sync: WizardSync; snapshot: SetupSnapshotResponse | undefined; snapshotApplied: boolean };
}

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

/** Keeps the draft; a storage that refuses (full, unavailable) only costs the restore. */
export function saveWizardDraft(draft: WizardDraft): void {
  try {
    storage()?.setItem(WIZARD_DRAFT_KEY, JSON.stringify(draft));
  } catch {
    // Nothing to do: the wizard itself goes on as before.
  }
}

export function clearWizardDraft(): void {
  try {
    storage()?.removeItem(WIZARD_DRAFT_KEY);
  } catch {
    // As above.
  }
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

/** The draft of a wizard that was under way when the page went, if one was kept and reads as one. */
export function readWizardDraft(): WizardDraft | undefined {
  let text: string | null;
  try {
    text = storage()?.getItem(WIZARD_DRAFT_KEY) ?? null;
  } catch {
    return undefined;
  }
  if (text === null) {
    return undefined;
  }
  let draft: unknown;
  try {
    draft = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (
    !isObject(draft) ||
    draft.version !== 1 ||
    typeof draft.step !== 'number' ||
    !Number.isInteger(draft.step) ||
    draft.step < 0 ||
    draft.step > 7 ||
    !isObject(draft.fields) ||
    !isObject(draft.forms) ||
    !isObject(draft.other) ||
    !isObject(draft.readBack)
  ) {
    return undefined;
  }
  return draft as unknown as WizardDraft;
}
