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
/**
 * The run apart from the rest: an ended run carries its whole log, which is
 * written when the run changes, not again with each key the user presses.
 */
export const WIZARD_DRAFT_RUN_KEY = 'quorvane.wizardDraft.run.v1';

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

export type KeptInstallRun = WizardDraft['run'];

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

/** A storage that refuses (full, unavailable) only costs the restore: the wizard itself goes on as before. */
function keep(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // Nothing to do.
  }
}

/** Keeps the draft but its run, which `saveWizardDraftRun` keeps. */
export function saveWizardDraft(draft: Omit<WizardDraft, 'run'>): void {
  keep(WIZARD_DRAFT_KEY, draft);
}

export function saveWizardDraftRun(run: KeptInstallRun): void {
  keep(WIZARD_DRAFT_RUN_KEY, run);
}

export function clearWizardDraft(): void {
  try {
    storage()?.removeItem(WIZARD_DRAFT_KEY);
    storage()?.removeItem(WIZARD_DRAFT_RUN_KEY);
  } catch {
    // As above.
  }
}

function readJson(key: string): unknown {
  let text: string | null;
  try {
    text = storage()?.getItem(key) ?? null;
  } catch {
    return undefined;
  }
  if (text === null) {
    return undefined;
  }
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

/** The draft of a wizard that was under way when the page went, if one was kept and reads as one. */
export function readWizardDraft(): WizardDraft | undefined {
  const draft = readJson(WIZARD_DRAFT_KEY);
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
  // A draft kept before the run had a key of its own carries it inside.
  const run = readJson(WIZARD_DRAFT_RUN_KEY);
  const keptRun = isObject(run) && typeof run.targetKey === 'string' && isObject(run.state) ? run : (draft.run ?? null);
  return { ...draft, run: keptRun } as unknown as WizardDraft;
}
