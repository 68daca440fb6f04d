// The setup wizard's reads of an existing configuration: the sync after an
// installation that found the gateway already there, the forms filled from
// this machine's configuration on steps 3 to 6, and the provider badges of
// steps 3, 4 and 6. Each read drops its answer when the wizard, its step,
// its type or its run changed meanwhile; each kind runs one at a time, and a
// read asked for meanwhile runs when the one before has ended.
import { useEffect, useRef, useState } from 'react';

import { type RemoteQuorvaneConnectionRequest, runCommand, type SetupSnapshotResponse } from '../bridge';
import type { ConfigFormsStore } from '../configForms/formsStore';
import { providerIdLists } from '../configForms/readBack';
import { createReadGuard, loadSetupSnapshot } from './readBackSync';

export type WizardSyncState = 'idle' | 'loading' | 'success' | 'error';

export const WIZARD_SYNC_MESSAGES = {
  loading: 'Syncing existing Quorvane configuration...',
  synced: 'Existing Quorvane configuration synced.',
  noConfig: 'Quorvane is installed but config was not found. You can continue to apply fresh settings.',
  failed: 'Failed to sync existing Quorvane configuration. You can still continue with default settings.',
} as const;

export interface WizardSync {
  state: WizardSyncState;
  /** An English phrase for the translation lookup. */
  message: string;
  /** The sync after an existing installation has answered (in any way) for this run. */
  attempted: boolean;
}

export interface WizardReadBackInput {
  step: number;
  type: 'local' | 'vps';
  /** The wizard's remote host as its commands send it; none for this machine. */
  remote: RemoteQuorvaneConnectionRequest | undefined;
  /** The installation run the wizard shows; a new run starts a new sync. */
  ticket: number | undefined;
  installDone: boolean;
  existingDetected: boolean;
  forms: ConfigFormsStore;
  /** Where a wizard brought back after a restart of the view had got to (its forms hold what was read then). */
  initial?: WizardReadBack;
}

export interface WizardReadBack {
  sync: WizardSync;
  /** The configuration read back from an existing installation, already applied to the forms. */
  snapshot: SetupSnapshotResponse | undefined;
  /** Whether the forms were filled from the configuration. */
  snapshotApplied: boolean;
}

const INSTALL_STEP = 2;
const IDLE_SYNC: WizardSync = { state: 'idle', message: '', attempted: false };

export function useWizardConfigReadBack(input: WizardReadBackInput): WizardReadBack {
  const { step, type, remote, ticket, installDone, existingDetected, forms, initial } = input;
  const [sync, setSync] = useState<WizardSync & { ticket: number | undefined }>({ ...(initial?.sync ?? IDLE_SYNC), ticket });
  const [snapshot, setSnapshot] = useState<SetupSnapshotResponse | undefined>(initial?.snapshot);
  const [snapshotApplied, setSnapshotApplied] = useState(initial?.snapshotApplied ?? false);
  const [guards] = useState(() => ({ forms: createReadGuard(), status: createReadGuard() }));

  // What the wizard shows now; an answer compares it with what it was started for.
  const live = useRef({ step, type, ticket, remote, installDone, snapshotApplied, mounted: true });
  live.current = { ...live.current, step, type, ticket, remote, installDone, snapshotApplied };
  useEffect(() => {
    live.current.mounted = true;
    return () => {
      live.current.mounted = false;
    };
  }, []);

  // A new installation run starts its sync afresh.
  const currentSync: WizardSync = sync.ticket === ticket ? sync : IDLE_SYNC;

  // After an installation that found the gateway already there, once per run.
  const syncedTicket = useRef<number | undefined>(undefined);
  useEffect(() => {
    if (step !== INSTALL_STEP || !installDone || !existingDetected || currentSync.attempted) {
      return;
    }
    if (ticket === undefined || syncedTicket.current === ticket) {
      return;
    }
    syncedTicket.current = ticket;
    setSync({ state: 'loading', message: WIZARD_SYNC_MESSAGES.loading, attempted: false, ticket });
    const startedFor = { step, type, ticket };
    const stillWanted = () =>
      live.current.mounted && live.current.step === startedFor.step && live.current.type === startedFor.type && live.current.ticket === startedFor.ticket;
    loadSetupSnapshot(type === 'vps' ? remote : undefined).then(
      (answer) => {
        if (!stillWanted()) {
          return;
        }
        setSnapshotApplied(true);
        if (answer.configExists === true) {
          setSnapshot(answer);
          forms.applySnapshot(answer);
          setSync({ state: 'success', message: WIZARD_SYNC_MESSAGES.synced, attempted: true, ticket });
        } else {
          setSync({ state: 'error', message: WIZARD_SYNC_MESSAGES.noConfig, attempted: true, ticket });
        }
      },
      () => {
        if (stillWanted()) {
          setSync({ state: 'error', message: WIZARD_SYNC_MESSAGES.failed, attempted: true, ticket });
        }
      },
    );
  }, [step, installDone, existingDetected, currentSync.attempted, ticket, type, remote, forms]);

  // Steps 3 to 6 of a local target read the existing configuration until it has been applied once.
  useEffect(() => {
    if (step < 3 || step > 6 || type !== 'local' || !installDone || snapshotApplied) {
      return;
    }
    void guards.forms(async () => {
      const startedFor = { step, type };
      const wanted = () => live.current.mounted && live.current.step === startedFor.step && live.current.type === startedFor.type;
      if (!wanted() || live.current.snapshotApplied || !live.current.installDone) {
        return;
      }
      const answer = await loadSetupSnapshot(undefined);
      if (wanted() && answer.configExists === true) {
        live.current.snapshotApplied = true;
        setSnapshotApplied(true);
        setSnapshot(answer);
        forms.applySnapshot(answer);
      }
    });
  }, [step, type, installDone, snapshotApplied, guards, forms]);

  // The provider badges of steps 3, 4 and 6 on a local target.
  useEffect(() => {
    if ((step !== 3 && step !== 4 && step !== 6) || type !== 'local') {
      return;
    }
    void guards.status(async () => {
      const startedFor = { step, type };
      const wanted = () => live.current.mounted && live.current.step === startedFor.step && live.current.type === startedFor.type;
      if (!wanted()) {
        return;
      }
      const answer = await runCommand('load_quorvane_local_provider_status', providerIdLists());
      if (wanted()) {
        forms.applyProviderStatus(answer);
      }
    });
  }, [step, type, guards, forms]);

  return { sync: currentSync, snapshot, snapshotApplied };
}
