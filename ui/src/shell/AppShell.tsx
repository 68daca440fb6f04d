import './shell.css';

import { useEffect, useRef, useState } from 'react';

import { AboutView } from '../about/AboutView';
import { tellPageLanguage } from '../bridge/pageLanguage';
import { BackupProgressDialog } from '../backups/BackupSection';
import type { DashboardSection } from '../dashboard/InstanceDashboard';
import { LanguageProvider, readUiLanguage, storeUiLanguage, translate, type UiLanguage } from '../i18n';
import { type InstanceCard, useInstanceRecords, useInstanceRecordsState } from '../instanceRecords';
import { InstancesTab } from '../instances/InstancesTab';
import { createStatusChecker, scheduleStatusChecks, type StatusChecker } from '../instances/statusChecks';
import { SkillHubPage, type SkillHubProbe } from '../skill-hub/SkillHubPage';
import { UninstallProgressDialog } from '../uninstall/UninstallSection';
import { SetupWizard } from '../wizard/SetupWizard';
import type { WizardOpening } from '../wizard/useSetupWizard';
import { readWizardDraft } from '../wizard/wizardDraft';
import { useAppVersion } from '../common/appVersion';
import { CredentialWarning } from './CredentialWarning';

export type ShellTab = 'instances' | 'logs' | 'about';

const TABS: readonly { tab: ShellTab; label: string }[] = [
  { tab: 'instances', label: 'app.all_tessiks' },
  { tab: 'logs', label: 'app.skills' },
  { tab: 'about', label: 'app.about' },
];

// Each option names its language in that language, so it is never translated.
const LANGUAGE_OPTIONS: readonly { value: UiLanguage; label: string }[] = [
  { value: 'zh-CN', label: '简体中文' },
  { value: 'en-US', label: 'English' },
];

interface AppShellProps {
  /** How the skill-hub page learns whether the hub answers; tests replace it. */
  skillHubProbe?: SkillHubProbe;
  /** The page was loaded again after its web process ended (the window host says so). */
  viewRestarted?: boolean;
}

interface OpenWizard {
  opening: WizardOpening;
  sessionId: number;
}

/**
 * The status checks of the instance list run while the "instances" tab is
 * shown, no wizard is open and there is a record; each change of these, or of
 * the number of records, sets the schedule up afresh.
 */
function useInstanceStatusChecks(active: boolean, recordCount: number): void {
  const recordsState = useInstanceRecordsState();
  const checker = useRef<StatusChecker | null>(null);
  useEffect(() => {
    if (!active || recordsState === null) {
      return undefined;
    }
    checker.current ??= createStatusChecker(recordsState);
    return scheduleStatusChecks(checker.current);
  }, [active, recordCount, recordsState]);
}

/** The frame of the single-page front end: top bar with tabs and language, and the active tab's content. */
export function AppShell({ skillHubProbe, viewRestarted = false }: AppShellProps) {
  const [activeTab, setActiveTab] = useState<ShellTab>('instances');
  const [uiLanguage, setUiLanguage] = useState<UiLanguage>(readUiLanguage);
  const [skillHubFrameFailed, setSkillHubFrameFailed] = useState(false);
  const [openInstance, setOpenInstance] = useState<InstanceCard | null>(null);
  const [dashboardSection, setDashboardSection] = useState<DashboardSection>('dashboard');
  // A wizard that was under way when the page went comes back where it was; it says so itself.
  const [wizard, setWizard] = useState<OpenWizard | null>(() => {
    const draft = readWizardDraft();
    return draft === undefined ? null : { opening: { kind: 'restored', draft }, sessionId: 1 };
  });
  const wizardSessions = useRef(wizard === null ? 0 : 1);
  const [restartNotice, setRestartNotice] = useState(viewRestarted && wizard === null);
  const appVersion = useAppVersion();
  const { records } = useInstanceRecords();
  const t = (text: string) => translate(text, uiLanguage);

  useInstanceStatusChecks(wizard === null && activeTab === 'instances' && records.length > 0, records.length);

  function openWizard(opening: WizardOpening) {
    wizardSessions.current += 1;
    setWizard({ opening, sessionId: wizardSessions.current });
  }

  function showInstance(card: InstanceCard | null) {
    setActiveTab('instances');
    setOpenInstance(card);
    setDashboardSection('dashboard');
  }

  function chooseTab(tab: ShellTab) {
    if (tab === 'instances' && activeTab === 'instances' && openInstance !== null) {
      setOpenInstance(null);
      return;
    }
    setActiveTab(tab);
  }

  // Also runs once at start-up, which replaces an unknown stored value by the one in use.
  useEffect(() => {
    storeUiLanguage(uiLanguage);
    tellPageLanguage(uiLanguage);
  }, [uiLanguage]);

  return (
    <LanguageProvider value={uiLanguage}>
      <div className="page" lang={uiLanguage}>
        <header className="topbar">
          <div className="brand">
            <img className="brand-icon" src="/favicon.svg" alt="" />
            <span className="brand-name">{t('app.quorvane')}</span>
          </div>
          <nav className="nav-tabs" role="tablist">
            {TABS.map(({ tab, label }) => (
              <button
                key={tab}
                type="button"
                role="tab"
                aria-selected={activeTab === tab}
                className={activeTab === tab ? 'active' : undefined}
                onClick={() => chooseTab(tab)}
              >
                {t(label)}
              </button>
            ))}
          </nav>
          <div className="topbar-actions">
            <label className="lang-select-wrap">
              <span>{t('app.language')}</span>
              <select
                className="lang-select"
                value={uiLanguage}
                onChange={(event) => {
                  const chosen = event.target.value as UiLanguage;
                  // At once, not after the render: a box the page raises next already speaks it.
                  tellPageLanguage(chosen);
                  setUiLanguage(chosen);
                }}
              >
                {LANGUAGE_OPTIONS.map(({ value, label }) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
          </div>
        </header>

        <CredentialWarning />
        {restartNotice && (
          <div className="view-restarted-notice" role="alert">
            <span>{t('app.the_view_stopped_unexpectedly_and_was_restarted')}</span>
            <button type="button" onClick={() => setRestartNotice(false)}>
              {t('app.close')}
            </button>
          </div>
        )}

        <main className={`content${activeTab === 'instances' && openInstance !== null ? ' content-wide' : ''}`} role="tabpanel">
          {activeTab === 'instances' && (
            <InstancesTab
              openInstance={openInstance}
              dashboardSection={dashboardSection}
              onDashboardSectionChange={setDashboardSection}
              onOpenInstance={showInstance}
              onCloseInstance={() => showInstance(null)}
              wizardOpen={wizard !== null}
              onOpenWizard={openWizard}
            />
          )}
          {activeTab === 'logs' && (
            <SkillHubPage
              failed={skillHubFrameFailed}
              onFailedChange={setSkillHubFrameFailed}
              probe={skillHubProbe}
            />
          )}
          {activeTab === 'about' && <AboutView appVersion={appVersion} />}
        </main>

        {/* They belong to a backup or an uninstall in progress, not to the instance shown. */}
        <BackupProgressDialog />
        <UninstallProgressDialog />

        {wizard !== null && (
          <SetupWizard
            key={wizard.sessionId}
            opening={wizard.opening}
            sessionId={wizard.sessionId}
            onClose={() => setWizard(null)}
            onFinished={(card) => {
              setWizard(null);
              // The dashboard opens once the closing wizard is gone.
              setTimeout(() => showInstance({ ...card }), 0);
            }}
          />
        )}
      </div>
    </LanguageProvider>
  );
}
