// The setup wizard's state and what its buttons do: the fields of steps 0
// and 1, the step shown, the installation run it follows, the selections of
// steps 3 to 7, what it keeps as it goes (wizardDraft.ts), and finishing
// into a record. SetupWizard.tsx draws it.
import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState } from 'react';

import { runCommand } from '../bridge';
import { type TargetOs } from '../catalogs';
import { localTargetOs } from '../common/systemInfo';
import { useWizardConfigReadBack } from '../config/wizardReadBack';
import { createConfigFormsStore, useConfigForms } from '../configForms/formsStore';
import { freshWizardSelections, type WizardSelections } from '../configForms/selections';
import { type UiLanguage, useTranslate, useUiLanguage } from '../i18n';
import {
  DEFAULT_GATEWAY_PORT,
  DEFAULT_SSH_PORT,
  type InstanceCard,
  type InstanceRecord,
  rememberCardId,
  useInstanceRecords,
  useInstanceRecordsState,
} from '../instanceRecords';
import { connectionProblems, type ConnectionField, DEFAULT_USERNAME, installTargetKey, remoteConnection } from './connection';
import { existingRecordFor, finishRecords, firstLocalRecord, type WizardFields } from './finish';
import type { InstallRunState } from './installRun';
import { secretsToMask } from './redact';
import { useInstallRun, useLocalSystemInfo, useWizardServices } from './WizardServices';
import { clearWizardDraft, type KeptInstallRun, saveWizardDraft, saveWizardDraftRun, type WizardDraft } from './wizardDraft';

/**
 * How the wizard was opened: fresh, to reinstall a record, on the
 * installation step for a card without one, or brought back from what it
 * kept as it went after the view was restarted.
 */
export type WizardOpening =
  | { kind: 'fresh' }
  | { kind: 'reinstall'; record: InstanceRecord }
  | { kind: 'install-card'; card: InstanceCard }
  | { kind: 'restored'; draft: WizardDraft };

const DEFAULTS: Record<UiLanguage, { name: string; description: string }> = {
  'en-US': { name: 'My New Tessik', description: 'A reusable Quorvane assistant setup.' },
  'zh-CN': { name: '我的新 Tessik', description: '一个可复用的 Quorvane 助手配置。' },
};

export const INSTALL_STEP = 2;
export const LAST_STEP = 7;

function initialFields(opening: WizardOpening, language: UiLanguage): WizardFields {
  const defaults = DEFAULTS[language];
  if (opening.kind === 'restored') {
    return opening.draft.fields;
  }
  const fresh: WizardFields = {
    name: defaults.name,
    description: defaults.description,
    type: 'local',
    host: '',
    sshPort: String(DEFAULT_SSH_PORT),
    gatewayPort: String(DEFAULT_GATEWAY_PORT),
    authMethod: 'password',
    username: DEFAULT_USERNAME,
    password: '',
    privateKey: '',
  };
  if (opening.kind === 'install-card') {
    return { ...fresh, name: opening.card.title || defaults.name, description: '', type: opening.card.ip === '127.0.0.1' ? 'local' : 'vps' };
  }
  if (opening.kind !== 'reinstall') {
    return fresh;
  }
  const { record } = opening;
  const connection = (record.connection ?? {}) as Partial<InstanceRecord['connection']>;
  const portText = (value: unknown) => ((typeof value === 'number' || typeof value === 'string') && value !== '' ? String(value) : undefined);
  return {
    ...fresh,
    name: record.tessik?.name || defaults.name,
    description: record.tessik?.description || defaults.description,
    type: record.installType === 'vps' ? 'vps' : 'local',
    authMethod: connection.authMethod === 'ssh' ? 'ssh' : 'password',
    host: connection.host ?? '',
    sshPort: portText(connection.sshPort) ?? portText(connection.port) ?? String(DEFAULT_SSH_PORT),
    gatewayPort: portText(connection.gatewayPort) ?? String(DEFAULT_GATEWAY_PORT),
    username: connection.username || DEFAULT_USERNAME,
    password: connection.password ?? '',
    privateKey: connection.sshPrivateKey ?? '',
  };
}

export interface SetupWizardHandlers {
  onClose(): void;
  /** The wizard wrote its record; the shell closes it and opens the card on the dashboard. */
  onFinished(card: InstanceCard): void;
}

/** The wizard of one opening; its state starts from `opening` and lives as long as the component. */
export function useSetupWizard(opening: WizardOpening, { onClose, onFinished }: SetupWizardHandlers) {
  const t = useTranslate();
  const language = useUiLanguage();
  const services = useWizardServices();
  const systemInfo = useLocalSystemInfo();
  const recordsState = useInstanceRecordsState();
  const { records } = useInstanceRecords();

  const draft = opening.kind === 'restored' ? opening.draft : undefined;
  const [fields, setFields] = useState<WizardFields>(() => initialFields(opening, language));
  // A run that was going on when the view restarted is followed again by its id; one that
  // had not answered its start yet has none, and its wizard comes back on step 1.
  const [reattachRun] = useState(() => {
    const state = draft?.run?.state;
    return draft?.step === INSTALL_STEP && state?.installState === 'running' && state.runId !== null
      ? { targetKey: draft.run!.targetKey, runId: state.runId, state }
      : undefined;
  });
  // A target that cannot be used opens on step 1, where its fields say what is wrong.
  const [step, setStep] = useState(() => {
    if (draft !== undefined) {
      return draft.step === INSTALL_STEP && draft.run?.state.installState === 'running' && reattachRun === undefined ? 1 : draft.step;
    }
    return opening.kind === 'fresh' ? 0 : Object.keys(connectionProblems(fields)).length === 0 ? INSTALL_STEP : 1;
  });
  const [editingRecordId] = useState(
    opening.kind === 'reinstall' ? opening.record.id : opening.kind === 'restored' ? opening.draft.editingRecordId : undefined,
  );
  const [keyRevealed, setKeyRevealed] = useState(false);
  const [touched, setTouched] = useState<ReadonlySet<ConnectionField>>(() =>
    opening.kind === 'fresh' ? new Set() : new Set(['host', 'sshPort', 'username']),
  );
  // Steps 3, 4 and 6 keep their forms in a store of this opening; skills and role stay here.
  const [configForms] = useState(() => createConfigFormsStore(draft?.forms));
  const forms = useConfigForms(configForms);
  const [otherSelections, setOtherSelections] = useState<Pick<WizardSelections, 'skills' | 'role'>>(() => {
    if (draft !== undefined) {
      return draft.other;
    }
    const { skills, role } = freshWizardSelections();
    return { skills, role };
  });
  const latestOtherSelections = useRef(otherSelections);
  const selections: WizardSelections = { ...otherSelections, ...forms };
  const [ticket, setTicket] = useState<number | undefined>(undefined);
  // The run followed again by its id after a restart: it may have ended unseen, so Back stays open on it.
  const [reattachedTicket, setReattachedTicket] = useState<number | undefined>(undefined);
  const [continueBlocked, setContinueBlocked] = useState(false);
  const liveRun = useInstallRun(ticket);
  // A run that had ended when the view restarted is shown as it ended, until step 2 starts a new one.
  const [restoredRun] = useState<InstallRunState | undefined>(() =>
    draft?.run !== null && draft?.run !== undefined && draft.run.state.installState !== 'running' ? draft.run.state : undefined,
  );
  const run = ticket === undefined && restoredRun !== undefined ? restoredRun : liveRun;
  // Once the gateway is on the target, closing the wizard would leave it without a card: closing asks first.
  const [installed, setInstalled] = useState(draft?.installed ?? false);
  const [closeQuestion, setCloseQuestion] = useState(false);
  // The note of a wizard brought back after a restart of the view, shown on the step it came back to.
  const [restoredNote] = useState(() => (draft === undefined ? undefined : { step, reattached: reattachRun !== undefined }));
  useEffect(() => {
    if (run.installState === 'done') {
      setInstalled(true);
    }
  }, [run.installState]);

  // Default texts follow the language; what the user typed stays.
  const previousLanguage = useRef(language);
  useEffect(() => {
    const before = DEFAULTS[previousLanguage.current];
    const after = DEFAULTS[language];
    previousLanguage.current = language;
    setFields((current) => ({
      ...current,
      name: current.name === before.name ? after.name : current.name,
      description: current.description === before.description ? after.description : current.description,
    }));
  }, [language]);

  const problems = connectionProblems(fields);
  const secrets = useMemo(() => secretsToMask(fields.password, fields.privateKey), [fields.password, fields.privateKey]);
  const existingRecord = existingRecordFor(records, fields.type, editingRecordId);
  const targetOs: TargetOs = fields.type === 'vps' ? 'linux' : (localTargetOs(systemInfo, services.page()) ?? 'unknown');

  const update = <K extends keyof WizardFields>(key: K, value: WizardFields[K]) =>
    setFields((current) => ({ ...current, [key]: value }));

  const startInstallation = useCallback(
    (target: WizardFields) => {
      const localOs = localTargetOs(services.systemInfo.snapshot(), services.page());
      const start =
        target.type === 'local'
          ? () => runCommand('start_install', localOs === undefined ? { mode: 'real' } : { targetOs: localOs, mode: 'real' })
          : () => runCommand('start_remote_install', { targetOs: 'linux', ...remoteConnection(target) });
      const started = services.installRuns.startOrAttach(installTargetKey(target), start);
      setTicket(started.ticket);
      // A run followed again after a restart, handed to this wizard, keeps its way out too.
      setReattachedTicket(started.reattached === true ? started.ticket : undefined);
    },
    [services],
  );

  // Only the opening straight onto the installation step starts here; Continue starts every later run.
  const startedOnOpening = useRef(false);
  const startOnOpening = useEffectEvent(() => {
    if (startedOnOpening.current) {
      return;
    }
    startedOnOpening.current = true;
    if (reattachRun !== undefined) {
      // The native run went on while the view was down: it goes on from where it was
      // kept, and its later events find it again by its id.
      const { runId, targetKey, state } = reattachRun;
      const attached = services.installRuns.attach(targetKey, runId, state);
      setTicket(attached);
      setReattachedTicket(attached);
    } else if (step === INSTALL_STEP && ticket === undefined && draft === undefined) {
      startInstallation(fields);
    }
  });
  useEffect(() => {
    startOnOpening();
  }, []);

  const running = step === INSTALL_STEP && run.installState === 'running';

  const remote = fields.type === 'vps' ? remoteConnection(fields) : undefined;
  const { sync, snapshot, snapshotApplied } = useWizardConfigReadBack({
    step,
    type: fields.type,
    remote,
    ticket,
    installDone: run.installState === 'done',
    existingDetected: run.existingDetected,
    forms: configForms,
    initial: draft?.readBack,
  });

  // What the wizard keeps as it goes (see wizardDraft.ts). The run is kept apart, when its
  // state changes, not with each of its lines nor with each key pressed: an ended run
  // carries its whole log, a running one its id and how far it had come.
  const keepDraft = useEffectEvent(() => {
    saveWizardDraft({
      version: 1,
      editingRecordId,
      step,
      fields,
      installed,
      forms,
      other: otherSelections,
      readBack: { sync, snapshot, snapshotApplied },
    });
  });
  useEffect(() => {
    keepDraft();
  }, [step, fields, installed, forms, otherSelections, sync, snapshot, snapshotApplied]);
  const runTargetKey = installTargetKey(fields);
  const keepRun = useEffectEvent(() => {
    const kept: KeptInstallRun = run.installState === 'idle' ? null : { targetKey: runTargetKey, state: run };
    saveWizardDraftRun(kept);
  });
  useEffect(() => {
    keepRun();
  }, [runTargetKey, run.installState, run.runId, run.progress, run.steps, run.existingDetected]);
  // A wizard that closes or finishes leaves nothing to bring back.
  useEffect(() => () => clearWizardDraft(), []);

  /** Changes to the selections of steps 3 to 7: the forms go to their store, skills and role stay here. */
  function changeSelections(change: (current: WizardSelections) => WizardSelections): void {
    const next = change({ ...latestOtherSelections.current, ...configForms.snapshot() });
    latestOtherSelections.current = { skills: next.skills, role: next.role };
    setOtherSelections(latestOtherSelections.current);
    configForms.update((current) =>
      next.models === current.models && next.channel === current.channel && next.tools === current.tools
        ? current
        : { models: next.models, channel: next.channel, tools: next.tools },
    );
  }

  // Until the read-back after an existing installation has answered, finishing would write defaults over the configuration.
  const awaitingReadBack = run.existingDetected && run.installState === 'done' && !sync.attempted;
  const nextDisabled =
    (step === 0 && fields.name.trim() === '') ||
    (step === INSTALL_STEP && run.installState !== 'done') ||
    (step === INSTALL_STEP && awaitingReadBack) ||
    (step > INSTALL_STEP && continueBlocked);

  function finish() {
    if (recordsState === null) {
      return;
    }
    const current = recordsState.snapshot().records;
    const local = fields.type === 'local' ? firstLocalRecord(current) : undefined;
    let title = fields.name.trim();
    if (local !== undefined && editingRecordId === undefined) {
      window.alert(t('app.a_local_tessik_instance_already_exists_the_existing_instance_will_be_updated_instead_of_creating_a_new_one'));
      const existingTitle = String(local.card?.title ?? '').trim();
      if (title !== existingTitle) {
        const question = [
          // Named as its card shows it ("本地节点 01" for "Local Node 01").
          t('A local tessik named "{existing}" already exists.').replace('{existing}', t(existingTitle)),
          '',
          t('Select OK to rename it to "{next}".').replace('{next}', title),
          t('Select Cancel to keep the original name and update other settings.'),
        ].join('\n');
        if (!window.confirm(question)) {
          title = existingTitle;
        }
      }
    }
    const input = {
      fields,
      title,
      editingRecordId,
      systemInfo: systemInfo.info,
      step,
      run,
      selections: { ...latestOtherSelections.current, ...configForms.snapshot() },
      now: new Date(),
    };
    recordsState.setRecords((list) => {
      const finished = finishRecords({ ...input, records: list });
      rememberCardId(finished.record.card.id);
      onFinished(finished.record.card);
      return finished.records;
    });
  }

  function next() {
    if (nextDisabled) {
      return;
    }
    if (step === 0) {
      setStep(1);
    } else if (step === 1) {
      if (Object.keys(problems).length > 0) {
        setTouched(new Set(['host', 'sshPort', 'username']));
        return;
      }
      setStep(INSTALL_STEP);
      startInstallation(fields);
    } else if (step === INSTALL_STEP) {
      if (run.existingDetected) {
        finish();
      } else {
        setStep(3);
      }
    } else if (step < LAST_STEP) {
      setContinueBlocked(false);
      setStep(step + 1);
    } else {
      finish();
    }
  }

  function back() {
    if (step >= 1) {
      if (step === INSTALL_STEP && ticket !== undefined && ticket === reattachedTicket) {
        // Its end may have come unseen: the next Continue starts a run instead of finding this one.
        services.installRuns.release(ticket);
        setReattachedTicket(undefined);
      }
      setContinueBlocked(false);
      setStep(step - 1);
      // Every entry into the installation step starts a run, from either side.
      if (step - 1 === INSTALL_STEP) {
        startInstallation(fields);
      }
    }
  }

  /** ✕, Escape: once the gateway is installed, nothing the user set up goes without a question. */
  function requestClose() {
    if (installed) {
      setCloseQuestion(true);
    } else {
      onClose();
    }
  }

  return {
    step,
    fields,
    update,
    /** A field's problem, once the field was left or Continue was tried. */
    problemOf: (field: ConnectionField) => (touched.has(field) ? problems[field] : undefined),
    touch: (field: ConnectionField) => setTouched((current) => new Set(current).add(field)),
    keyRevealed,
    toggleKey: () => setKeyRevealed((shown) => !shown),
    systemInfo,
    run,
    /** Step 2's run is going on. */
    running,
    secrets,
    sync,
    snapshot,
    remote,
    targetOs,
    existingRecord,
    configForms,
    selections,
    changeSelections,
    setContinueBlocked,
    restoredNote,
    nextDisabled,
    backDisabled: running && ticket !== reattachedTicket,
    next,
    back,
    closeQuestion,
    requestClose,
    continueSetup: () => setCloseQuestion(false),
    keepAsCard() {
      setCloseQuestion(false);
      finish();
    },
  };
}
