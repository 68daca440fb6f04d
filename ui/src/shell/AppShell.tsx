import './shell.css';

import { useEffect, useState } from 'react';

import { AboutView } from '../about/AboutView';
import { LanguageProvider, readUiLanguage, storeUiLanguage, translate, type UiLanguage } from '../i18n';
import { InstancesTab } from '../instances/InstancesTab';
import { SkillHubPage, type SkillHubProbe } from '../skill-hub/SkillHubPage';
import { useAppVersion } from './appVersion';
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
}

/** The frame of the single-page front end: top bar with tabs and language, and the active tab's content. */
export function AppShell({ skillHubProbe }: AppShellProps) {
  const [activeTab, setActiveTab] = useState<ShellTab>('instances');
  const [uiLanguage, setUiLanguage] = useState<UiLanguage>(readUiLanguage);
  const [skillHubFrameFailed, setSkillHubFrameFailed] = useState(false);
  const appVersion = useAppVersion();
  const t = (text: string) => translate(text, uiLanguage);

  // Also runs once at start-up, which replaces an unknown stored value by the one in use.
  useEffect(() => storeUiLanguage(uiLanguage), [uiLanguage]);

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
                onClick={() => setActiveTab(tab)}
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
                onChange={(event) => setUiLanguage(event.target.value as UiLanguage)}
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

        <main className="content" role="tabpanel">
          {activeTab === 'instances' && <InstancesTab />}
          {activeTab === 'logs' && (
            <SkillHubPage
              failed={skillHubFrameFailed}
              onFailedChange={setSkillHubFrameFailed}
              probe={skillHubProbe}
            />
          )}
          {activeTab === 'about' && <AboutView appVersion={appVersion} />}
        </main>
      </div>
    </LanguageProvider>
  );
}
