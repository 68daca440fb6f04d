import './wizard.css';

import { type ComponentType, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';

import { RoleStep } from '../agents/RoleStep';
import { InstanceDialog } from '../common/InstanceDialog';
import { ModalDialog } from '../common/ModalDialog';
import type { WizardSlotStep, WizardStepSlotProps } from '../common/wizardStep';
import { WizardChannelStep } from '../config/channels/WizardChannelStep';
import { WizardModelsStep } from '../config/models/WizardModelsStep';
import { WizardToolsStep } from '../config/tools/WizardToolsStep';
import { translate, type UiLanguage, useTranslate, useUiLanguage } from '../i18n';
import { WizardSkillsStep } from '../skills/WizardSkillsStep';
import { InstallStep } from './InstallStep';
import { WIZARD_TIMINGS } from './timings';
import { TypeStep } from './TypeStep';
import { INSTALL_STEP, LAST_STEP, type SetupWizardHandlers, useSetupWizard, type WizardOpening } from './useSetupWizard';

/** The screen of each of steps 3 to 7. */
const STEP_SCREENS: Readonly<Record<WizardSlotStep, ComponentType<WizardStepSlotProps>>> = {
  3: WizardModelsStep,
  4: WizardChannelStep,
  5: WizardSkillsStep,
  6: WizardToolsStep,
  7: RoleStep,
};

export interface SetupWizardProps extends SetupWizardHandlers {
  opening: WizardOpening;
  /** Distinct for each opening; the shell remounts the wizard with a new one. */
  sessionId: number;
}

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

/** How the body scrolls: by itself under the strip (steps 1, 2 and 7), by the step's own columns (3 to 6), or plainly (0). */
function bodyClass(step: number): string {
  if (step === 0) {
    return 'instance-modal-body';
  }
  return step >= 3 && step <= 6 ? 'instance-modal-body split-scroll-body' : 'instance-modal-body strip-scroll-body';
}

function stripLabel(label: string, language: UiLanguage): string {
  return language === 'en-US' ? label.toUpperCase() : translate(label, language);
}

/** The dialog in which an instance is added or reinstalled: name, target, installation, then steps 3 to 7. */
export function SetupWizard({ opening, sessionId, onClose, onFinished }: SetupWizardProps) {
  const t = useTranslate();
  const language = useUiLanguage();
  const ids = useId();
  const wizard = useSetupWizard(opening, { onClose, onFinished });
  const { step, fields, run, sync } = wizard;
  const body = useRef<HTMLDivElement>(null);

  // One body serves every step and would keep where the last one was scrolled
  // to: a step opens at its top, its title under the strip.
  useLayoutEffect(() => {
    if (body.current !== null) {
      body.current.scrollTop = 0;
    }
  }, [step]);

  // The "Installing..." label's full stops.
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!wizard.running) {
      setTick(0);
      return undefined;
    }
    const timer = setInterval(() => setTick((value) => value + 1), WIZARD_TIMINGS.installTickMs);
    return () => clearInterval(timer);
  }, [wizard.running]);

  const { restoredNote } = wizard;
  const restoredNoteShown = restoredNote !== undefined && restoredNote.step === step && (
    <p className="caution-note wizard-restored-note" role="status">
      {t('app.the_view_stopped_unexpectedly_and_was_restarted')} {t('app.your_setup_was_restored_at_the_step_it_had_reached')}
      {restoredNote.reattached && ` ${t('app.the_installation_goes_on_lines_it_printed_while_the_view_was_down_are_not_shown')}`}
    </p>
  );

  const nextLabel = wizard.running
    ? `${t('app.installing').replace(/[.。…]+$/u, '')}${'.'.repeat((tick % 3) + 1)}`
    : step === LAST_STEP
      ? t('app.finish')
      : t('app.continue');

  const head = step === INSTALL_STEP && (run.installState === 'done' || run.installState === 'error') ? INSTALL_ENDED[run.installState] : STEPS[step];
  const StepScreen = step >= 3 && step <= LAST_STEP ? STEP_SCREENS[step as WizardSlotStep] : undefined;

  return (
    <>
      {/* Escape closes the wizard like its ✕, at every step, asking first once the gateway is installed; a click beside it does not. */}
      <ModalDialog className="instance-modal" maskClassName="instance-modal-mask" labelledBy={`${ids}-title`} onDismiss={wizard.requestClose} keepOnMaskClick>
        <header className="instance-modal-header">
          <div className="instance-modal-brand">
            <img src="/favicon.svg" alt="" />
            <h2 id={`${ids}-title`}>{t('app.add_new_tessik')}</h2>
          </div>
          <button type="button" className="close-btn" aria-label={t('app.close')} onClick={wizard.requestClose}>
            ✕
          </button>
        </header>

        <div ref={body} className={bodyClass(step)}>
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
                  onChange={(event) => wizard.update('name', event.target.value)}
                />
              </label>
              <label className="wizard-field">
                <span>{t('app.tessik_description')}</span>
                <textarea
                  rows={4}
                  value={fields.description}
                  placeholder={t('app.describe_this_tessik')}
                  onChange={(event) => wizard.update('description', event.target.value)}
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
                  update={wizard.update}
                  keyRevealed={wizard.keyRevealed}
                  onToggleKey={wizard.toggleKey}
                  systemInfoLoading={wizard.systemInfo.loading}
                  systemInfo={wizard.systemInfo.info}
                  problemOf={wizard.problemOf}
                  touch={wizard.touch}
                />
              )}
              {step === INSTALL_STEP && (
                <InstallStep
                  run={run}
                  installType={fields.type}
                  host={fields.host}
                  syncState={sync.state}
                  syncMessage={sync.message}
                  secrets={wizard.secrets}
                />
              )}
              {StepScreen !== undefined && (
                <StepScreen
                  step={step as WizardSlotStep}
                  installType={fields.type}
                  remote={wizard.remote}
                  targetOs={wizard.targetOs}
                  existingRecord={wizard.existingRecord}
                  snapshot={wizard.snapshot}
                  selections={wizard.selections}
                  onSelectionsChange={wizard.changeSelections}
                  configForms={wizard.configForms}
                  setContinueBlocked={wizard.setContinueBlocked}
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
              <button type="button" className="btn-back" disabled={wizard.backDisabled} onClick={wizard.back}>
                {t('app.back')}
              </button>
            )}
            <button type="button" className="btn-continue" disabled={wizard.nextDisabled} onClick={wizard.next}>
              {nextLabel}
            </button>
          </div>
        </footer>
      </ModalDialog>
      {wizard.closeQuestion && (
        <InstanceDialog
          title={t('app.close_the_setup')}
          className="wizard-close-question"
          onCancel={wizard.continueSetup}
          actions={
            <>
              <button type="button" className="dialog-cancel" onClick={wizard.continueSetup}>
                {t('app.continue_setup')}
              </button>
              <button type="button" className="dialog-cancel" onClick={onClose}>
                {t('app.close_without_card')}
              </button>
              <button type="button" className="dialog-primary" data-initial-focus onClick={wizard.keepAsCard}>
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
