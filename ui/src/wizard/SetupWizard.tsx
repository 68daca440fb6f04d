import './wizard.css';

import { type ComponentType, useCallback, useEffect, useEffectEvent, useId, useMemo, useRef, useState } from 'react';

import { RoleStep } from '../agents/RoleStep';
import { runCommand } from '../bridge';
import { type TargetOs } from '../catalogs';
import { InstanceDialog } from '../common/InstanceDialog';
import { ModalDialog } from '../common/ModalDialog';
import { localTargetOs } from '../common/systemInfo';
import type { WizardSlotStep, WizardStepSlotProps } from '../common/wizardStep';
import { WizardChannelStep } from '../config/channels/WizardChannelStep';
import { WizardModelsStep } from '../config/models/WizardModelsStep';
import { WizardToolsStep } from '../config/tools/WizardToolsStep';
import { useWizardConfigReadBack } from '../config/wizardReadBack';
import { createConfigFormsStore, useConfigForms } from '../configForms/formsStore';
import { freshWizardSelections, type WizardSelections } from '../configForms/selections';
import { translate, type UiLanguage, useTranslate, useUiLanguage } from '../i18n';
import {
  DEFAULT_GATEWAY_PORT,
  DEFAULT_SSH_PORT,
  type InstanceCard,
  type InstanceRecord,
  rememberCardId,
  useInstanceRecords,
  useInstanceRecordsState,
} from '../instanceRecords';
import { WizardSkillsStep } from '../skills/WizardSkillsStep';
import {
  connectionProblems,
  type ConnectionField,
  DEFAULT_USERNAME,
  installTargetKey,
  remoteConnection,
  type WizardInstallType,
} from './connection';
import { existingRecordFor, finishRecords, firstLocalRecord, type WizardFields } from './finish';
import type { InstallRunState } from './installRun';
import { InstallStep } from './InstallStep';
import { secretsToMask } from './redact';
import { WIZARD_TIMINGS } from './timings';
import { useInstallRun, useLocalSystemInfo, useWizardServices } from './WizardServices';
import { clearWizardDraft, saveWizardDraft, type WizardDraft } from './wizardDraft';

/** The screen of each of steps 3 to 7. */
const STEP_SCREENS: Readonly<Record<WizardSlotStep, ComponentType<WizardStepSlotProps>>> = {
  3: WizardModelsStep,
  4: WizardChannelStep,
  5: WizardSkillsStep,
  6: WizardToolsStep,
  7: RoleStep,
};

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

export interface SetupWizardProps {
  opening: WizardOpening;
  /** Distinct for each opening; the shell remounts the wizard with a new one. */
  sessionId: number;
  onClose(): void;
  /** The wizard wrote its record; the shell closes it and opens the card on the dashboard. */
  onFinished(card: InstanceCard): void;
}

const DEFAULTS: Record<UiLanguage, { name: string; description: string }> = {
  'en-US': { name: 'My New Tessik', description: 'A reusable Quorvane assistant setup.' },
  'zh-CN': { name: '我的新 Tessik', description: '一个可复用的 Quorvane 助手配置。' },
};

const STEPS: readonly { label: string; title: string; description: string }[] = [
  { label: '', title: '', description: '' },
  { label: 'Type', title: 'How do you want to install?', description: 'Choose an installation mode and review the required settings.' },
  { label: 'Install', title: 'Installing Quorvane...', description: 'Please keep this window open until all installation steps complete.' },
  { label: 'Models', title: 'Configure Models', description: 'Set provider credentials and choose available model versions.' },
  { label: 'Channel', title: 'Configure Messaging Channel', description: 'Connect your assistant to your preferred communication platform.' },
  { label: 'Skills', title: 'Select Skills', description: 'Search and enable the skills you want for this tessik.' },
  { label: 'Web Tools', title: 'Configure Tools', description: 'Configure external tools and runtime options.' },
  { label: 'Role', title: 'Role Setup', description: 'Define role identity, responsibilities, and personality.' },
];

// The installation step's head once its run has ended, so that it never reads "Installing" at 100 %.
const INSTALL_ENDED: Readonly<Record<'done' | 'error', { title: string; description: string }>> = {
  done: { title: 'Quorvane Installed', description: 'All installation steps are complete.' },
  error: { title: 'Installation Failed', description: 'Go Back to step 1, then Continue to try again.' },
};

const INSTALL_STEP = 2;
const LAST_STEP = 7;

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

function stripLabel(label: string, language: UiLanguage): string {
  return language === 'en-US' ? label.toUpperCase() : translate(label, language);
}

/** The dialog in which an instance is added or reinstalled: name, target, installation, then steps 3 to 7. */
export function SetupWizard({ opening, sessionId, onClose, onFinished }: SetupWizardProps) {
  const t = useTranslate();
  const language = useUiLanguage();
  const services = useWizardServices();
  const systemInfo = useLocalSystemInfo();
  const recordsState = useInstanceRecordsState();
  const { records } = useInstanceRecords();
  const ids = useId();

  const draft = opening.kind === 'restored' ? opening.draft : undefined;
  const [fields, setFields] = useState<WizardFields>(() => initialFields(opening, language));
  // A run that was going on when the view restarted is followed again by its id; one that
  // had not answered its start yet has none, and its wizard comes back on step 1.
  const [reattachRun] = useState(() => {
    const state = draft?.run?.state;
    return draft?.step === INSTALL_STEP && state?.installState === 'running' && state.runId !== null
      ? { targetKey: draft.run!.targetKey, runId: state.runId }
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
  const [tick, setTick] = useState(0);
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
      // The native run went on while the view was down: its later events find it again by its id.
      const { runId, targetKey } = reattachRun;
      const attached = services.installRuns.startOrAttach(targetKey, () =>
        Promise.resolve({ runId, targetOs: 'linux', mode: 'real', scriptPath: '' }),
      );
      setTicket(attached.ticket);
      setReattachedTicket(attached.ticket);
    } else if (step === INSTALL_STEP && ticket === undefined && draft === undefined) {
      startInstallation(fields);
    }
  });
  useEffect(() => {
    startOnOpening();
  }, []);

  // The "Installing..." label's full stops.
  const running = step === INSTALL_STEP && run.installState === 'running';
  useEffect(() => {
    if (!running) {
      setTick(0);
      return undefined;
    }
    const timer = setInterval(() => setTick((value) => value + 1), WIZARD_TIMINGS.installTickMs);
    return () => clearInterval(timer);
  }, [running]);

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

  // What the wizard keeps as it goes (see wizardDraft.ts). The run is kept when its state
  // changes, not with each of its lines: an ended run carries its whole log, a running one its id.
  const keptRun = run.installState === 'idle' ? null : { targetKey: installTargetKey(fields), state: run };
  const keepDraft = useEffectEvent(() => {
    saveWizardDraft({
      version: 1,
      editingRecordId,
      step,
      fields,
      installed,
      run: keptRun,
      forms,
      other: otherSelections,
      readBack: { sync, snapshot, snapshotApplied },
    });
  });
  useEffect(() => {
    keepDraft();
  }, [step, fields, installed, run.installState, run.runId, forms, otherSelections, sync, snapshot, snapshotApplied]);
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
      setContinueBlocked(false);
      setStep(step - 1);
      // Every entry into the installation step starts a run, from either side.
      if (step - 1 === INSTALL_STEP) {
        startInstallation(fields);
      }
    }
  }

  const restoredNoteShown = restoredNote !== undefined && restoredNote.step === step && (
    <p className="wizard-restored-note" role="status">
      {t('app.the_view_stopped_unexpectedly_and_was_restarted')} {t('app.your_setup_was_restored_at_the_step_it_had_reached')}
      {restoredNote.reattached && ` ${t('app.the_installation_goes_on_lines_it_printed_while_the_view_was_down_are_not_shown')}`}
    </p>
  );

  /** ✕, Escape: once the gateway is installed, nothing the user set up goes without a question. */
  function requestClose() {
    if (installed) {
      setCloseQuestion(true);
    } else {
      onClose();
    }
  }

  const nextLabel =
    step === INSTALL_STEP && run.installState === 'running'
      ? `${t('app.installing').replace(/[.。…]+$/u, '')}${'.'.repeat((tick % 3) + 1)}`
      : step === LAST_STEP
        ? t('app.finish')
        : t('app.continue');

  const head = step === INSTALL_STEP && (run.installState === 'done' || run.installState === 'error') ? INSTALL_ENDED[run.installState] : STEPS[step];
  const StepScreen = step >= 3 && step <= LAST_STEP ? STEP_SCREENS[step as WizardSlotStep] : undefined;
  const showProblem = (field: ConnectionField) => (touched.has(field) ? problems[field] : undefined);
  const touch = (field: ConnectionField) => setTouched((current) => new Set(current).add(field));

  return (
    <>
      {/* Escape closes the wizard like its ✕, at every step, asking first once the gateway is installed; a click beside it does not. */}
      <ModalDialog className="instance-modal" maskClassName="instance-modal-mask" labelledBy={`${ids}-title`} onDismiss={requestClose} keepOnMaskClick>
        <header className="instance-modal-header">
          <div className="instance-modal-brand">
            <img src="/favicon.svg" alt="" />
            <h2 id={`${ids}-title`}>{t('app.add_new_tessik')}</h2>
          </div>
          <button type="button" className="close-btn" aria-label={t('app.close')} onClick={requestClose}>
            ✕
          </button>
        </header>

        <div className={`instance-modal-body${step >= 3 && step <= 6 ? ' split-scroll-body' : ''}`}>
          {step === 0 ? (
            <div className="tessik-seed-step">
              {restoredNoteShown}
              <h3>{t('app.add_a_new_tessik')}</h3>
              <label className="wizard-field">
                <span>{t('app.tessik_name')}</span>
                <input
                  type="text"
                  value={fields.name}
                  placeholder={t('app.my_new_tessik')}
                  onChange={(event) => update('name', event.target.value)}
                />
              </label>
              <label className="wizard-field">
                <span>{t('app.tessik_description')}</span>
                <textarea
                  rows={4}
                  value={fields.description}
                  placeholder={t('app.describe_this_tessik')}
                  onChange={(event) => update('description', event.target.value)}
                />
              </label>
              <p className="wizard-note">{t('app.a_short_name_and_description_help_you_manage_multiple_tessiks')}</p>
            </div>
          ) : (
            <>
              <nav className="wizard-strip">
                <ol className="wizard-steps" aria-label={t('app.add_instance_steps')}>
                  {STEPS.slice(1).map(({ label }, index) => {
                    const n = index + 1;
                    const state = n < step ? 'step-done' : n === step ? 'step-active' : 'step-pending';
                    return (
                      <li key={label} className={state} aria-current={n === step ? 'step' : undefined}>
                        {`${n}. ${stripLabel(label, language)}`}
                      </li>
                    );
                  })}
                </ol>
              </nav>
              {restoredNoteShown}
              <div className="wizard-step-head">
                <h3 className="wizard-step-title">{t(head.title)}</h3>
                <p className="wizard-step-description">{t(head.description)}</p>
              </div>

              {step === 1 && (
                <TypeStep
                  ids={ids}
                  fields={fields}
                  update={update}
                  keyRevealed={keyRevealed}
                  onToggleKey={() => setKeyRevealed((shown) => !shown)}
                  systemInfoLoading={systemInfo.loading}
                  systemInfo={systemInfo.info}
                  problemOf={showProblem}
                  touch={touch}
                />
              )}
              {step === INSTALL_STEP && (
                <InstallStep
                  run={run}
                  installType={fields.type}
                  host={fields.host}
                  syncState={sync.state}
                  syncMessage={sync.message}
                  secrets={secrets}
                />
              )}
              {StepScreen !== undefined && (
                <StepScreen
                  step={step as WizardSlotStep}
                  installType={fields.type}
                  remote={remote}
                  targetOs={targetOs}
                  existingRecord={existingRecord}
                  snapshot={snapshot}
                  selections={selections}
                  onSelectionsChange={changeSelections}
                  configForms={configForms}
                  setContinueBlocked={setContinueBlocked}
                  sessionId={sessionId}
                />
              )}
            </>
          )}
        </div>

        <footer className="instance-modal-footer">
          <span className="instance-modal-hint">{step === 3 ? t('app.your_api_keys_are_stored_locally_and_never_shared') : ''}</span>
          <div className="instance-modal-actions">
            {step >= 1 && (
              <button type="button" className="btn-back" disabled={running && ticket !== reattachedTicket} onClick={back}>
                {t('app.back')}
              </button>
            )}
            <button type="button" className="btn-continue" disabled={nextDisabled} onClick={next}>
              {nextLabel}
            </button>
          </div>
        </footer>
      </ModalDialog>
      {closeQuestion && (
        <InstanceDialog
          title={t('app.close_the_setup')}
          className="wizard-close-question"
          onCancel={() => setCloseQuestion(false)}
          actions={
            <>
              <button type="button" className="dialog-cancel" onClick={() => setCloseQuestion(false)}>
                {t('app.continue_setup')}
              </button>
              <button type="button" className="dialog-cancel" onClick={onClose}>
                {t('app.close_without_card')}
              </button>
              <button
                type="button"
                className="dialog-primary"
                onClick={() => {
                  setCloseQuestion(false);
                  finish();
                }}
              >
                {t('app.keep_as_card')}
              </button>
            </>
          }
        >
          <p>
            {t(
              'app.quorvane_is_already_installed_on_the_target_keep_this_tessik_as_a_card_with_what_has_been_set_so_far_you_can_finish_its_settings_later_on_its_dashboard',
            )}
          </p>
        </InstanceDialog>
      )}
    </>
  );
}

interface TypeStepProps {
  ids: string;
  fields: WizardFields;
  update<K extends keyof WizardFields>(key: K, value: WizardFields[K]): void;
  keyRevealed: boolean;
  onToggleKey(): void;
  systemInfoLoading: boolean;
  systemInfo: { computerName: string; operatingSystem: string; cpu: string; memory: string; availableStorage: string };
  problemOf(field: ConnectionField): string | undefined;
  touch(field: ConnectionField): void;
}

const TYPE_CARDS: readonly { type: WizardInstallType; icon: string; title: string; text: string }[] = [
  {
    type: 'local',
    icon: '💻',
    title: 'app.local_installation',
    text: 'app.install_directly_on_this_machine_for_development_or_testing',
  },
  {
    type: 'vps',
    icon: '🗄️',
    title: 'app.cloud_server_install',
    text: 'app.connect_to_an_existing_cloud_server_via_ssh_aws_digitalocean_etc',
  },
];

/** Step 1: where to install, with this machine's information or the remote host's connection fields. */
function TypeStep({ ids, fields, update, keyRevealed, onToggleKey, systemInfoLoading, systemInfo, problemOf, touch }: TypeStepProps) {
  const t = useTranslate();

  const fieldProblem = (field: ConnectionField) => {
    const problem = problemOf(field);
    return problem === undefined ? null : (
      <p className="field-error" id={`${ids}-${field}-error`} role="alert">
        {t(problem)}
      </p>
    );
  };
  const describedBy = (field: ConnectionField) => (problemOf(field) === undefined ? undefined : `${ids}-${field}-error`);

  const usernameField = (
    <div className="wizard-field">
      <label htmlFor={`${ids}-username`}>{t('app.username')}</label>
      <input
        id={`${ids}-username`}
        type="text"
        value={fields.username}
        autoComplete="off"
        spellCheck={false}
        aria-invalid={problemOf('username') !== undefined}
        aria-describedby={describedBy('username')}
        onChange={(event) => update('username', event.target.value)}
        onBlur={() => touch('username')}
      />
      {fieldProblem('username')}
    </div>
  );

  return (
    <div className="type-step">
      <div className="type-cards">
        {TYPE_CARDS.map((card) => (
          <button
            key={card.type}
            type="button"
            className={`type-card${fields.type === card.type ? ' selected' : ''}`}
            aria-pressed={fields.type === card.type}
            onClick={() => update('type', card.type)}
          >
            <span className="type-card-icon" aria-hidden="true">
              {card.icon}
            </span>
            <strong>{t(card.title)}</strong>
            <span className="type-card-text">{t(card.text)}</span>
          </button>
        ))}
      </div>

      {fields.type === 'local' ? (
        <section className="system-info-box" aria-label={t('app.system_info')}>
          <h4>{t('app.system_info')}</h4>
          <dl className="system-info-list">
            {(
              [
                ['app.computer_name', systemInfo.computerName],
                ['app.operating_system', systemInfo.operatingSystem],
                ['app.processor', systemInfo.cpu],
                ['app.memory', systemInfo.memory],
                ['app.available_storage', systemInfo.availableStorage],
              ] as const
            ).map(([label, value]) => (
              <div key={label} className="system-info-row">
                <dt>{t(label)}</dt>
                <dd>{t(value)}</dd>
              </div>
            ))}
          </dl>
          <p className="wizard-note">
            {systemInfoLoading ? t('app.reading_local_system_information') : t('app.this_information_is_detected_from_your_current_device')}
          </p>
        </section>
      ) : (
        <>
          <section className="vps-box" aria-label={t('app.vps_connection_details')}>
            <h4>{t('app.vps_connection_details')}</h4>
            <div className="wizard-row host-row">
              <div className="wizard-field">
                <label htmlFor={`${ids}-host`}>{t('app.ip_address_or_hostname')}</label>
                <input
                  id={`${ids}-host`}
                  type="text"
                  value={fields.host}
                  placeholder="192.168.1.10 / server.example.com"
                  autoComplete="off"
                  spellCheck={false}
                  aria-invalid={problemOf('host') !== undefined}
                  aria-describedby={describedBy('host')}
                  onChange={(event) => update('host', event.target.value)}
                  onBlur={() => touch('host')}
                />
                {fieldProblem('host')}
              </div>
              <div className="wizard-field port-field">
                <label htmlFor={`${ids}-port`}>{t('app.ssh_port')}</label>
                <input
                  id={`${ids}-port`}
                  type="text"
                  inputMode="numeric"
                  value={fields.sshPort}
                  autoComplete="off"
                  aria-invalid={problemOf('sshPort') !== undefined}
                  aria-describedby={describedBy('sshPort')}
                  onChange={(event) => update('sshPort', event.target.value)}
                  onBlur={() => touch('sshPort')}
                />
                {fieldProblem('sshPort')}
              </div>
            </div>
            <label className="wizard-field">
              <span>{t('app.authentication_method')}</span>
              <select
                value={fields.authMethod}
                onChange={(event) => update('authMethod', event.target.value === 'ssh' ? 'ssh' : 'password')}
              >
                <option value="ssh">{t('app.ssh_key')}</option>
                <option value="password">{t('app.password')}</option>
              </select>
            </label>
            {fields.authMethod === 'password' ? (
              <div className="wizard-row">
                {usernameField}
                <label className="wizard-field">
                  <span>{t('app.password')}</span>
                  <input
                    type="password"
                    value={fields.password}
                    placeholder={t('app.enter_password')}
                    autoComplete="new-password"
                    onChange={(event) => update('password', event.target.value)}
                  />
                </label>
              </div>
            ) : (
              <>
                <div className="wizard-row">{usernameField}</div>
                <div className="wizard-field">
                  <label htmlFor={`${ids}-key`}>{t('app.ssh_private_key')}</label>
                  <div className="key-input">
                    <textarea
                      id={`${ids}-key`}
                      rows={4}
                      className={keyRevealed ? undefined : 'masked-textarea'}
                      value={fields.privateKey}
                      placeholder="-----BEGIN RSA PRIVATE KEY-----"
                      autoComplete="off"
                      spellCheck={false}
                      onChange={(event) => update('privateKey', event.target.value)}
                    />
                    <button
                      type="button"
                      className="key-toggle"
                      aria-label={t('app.toggle_key_visibility')}
                      aria-pressed={keyRevealed}
                      onClick={onToggleKey}
                    >
                      ◉
                    </button>
                  </div>
                </div>
              </>
            )}
          </section>
          <p className="wizard-note">
            {fields.authMethod === 'ssh'
              ? t('app.your_ssh_private_key_is_encrypted_and_stored_securely')
              : t('app.use_a_dedicated_low_privilege_account_whenever_possible')}
          </p>
        </>
      )}
    </div>
  );
}
