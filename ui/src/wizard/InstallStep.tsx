import { memo, useLayoutEffect, useRef } from 'react';

import { useTranslate } from '../i18n';
import type { WizardInstallType } from './connection';
import { INSTALL_LOG_PLACEHOLDER, INSTALL_STEP_LABELS, type InstallRunLogLine, type InstallRunState } from './installRun';
import { redactSecrets } from './redact';

export type SyncState = 'idle' | 'loading' | 'success' | 'error';

export interface InstallStepProps {
  run: InstallRunState;
  installType: WizardInstallType;
  /** The wizard's host field as typed. */
  host: string;
  syncState: SyncState;
  syncMessage: string;
  /** Texts masked wherever they would show (the password and key of step 1). */
  secrets: readonly string[];
}

const EXISTING_NOTE = {
  local:
    'app.this_machine_already_has_quorvane_installed_initial_setup_will_be_skipped_and_you_will_enter_the_management_dashboard_directly',
  vps: 'app.cloud_server_ip_already_has_quorvane_installed_initial_setup_will_be_skipped_and_you_will_enter_the_management_dashboard_directly',
} as const;

const STEP_MARK = { pending: '○', active: '●', done: '✓' } as const;

interface LogRowProps {
  line: InstallRunLogLine;
  secrets: readonly string[];
  t: (text: string) => string;
}

// A line that stays in the log is neither built nor compared again when the
// log slides on: its line, the secrets and the language are the same.
const LogRow = memo(function LogRow({ line, secrets, t }: LogRowProps) {
  // Lines are plain text children: whatever a script prints is never read as markup.
  return (
    <div className={`log-line ${line.tone}`}>
      {line.timestamp !== undefined ? `[${line.timestamp}] ` : ''}
      {redactSecrets(t(line.text), secrets)}
      {line.detail ? ` ${redactSecrets(line.detail, secrets)}` : ''}
    </div>
  );
});

/** Step 2 of the wizard: the run's progress and checklist beside its live log. */
export function InstallStep({ run, installType, host, syncState, syncMessage, secrets }: InstallStepProps) {
  const t = useTranslate();
  const logRef = useRef<HTMLDivElement>(null);
  const progress = run.installState === 'idle' ? 0 : run.progress;
  const lines: readonly InstallRunLogLine[] = run.logs.length > 0 ? run.logs : [INSTALL_LOG_PLACEHOLDER];

  useLayoutEffect(() => {
    const panel = logRef.current;
    if (panel !== null) {
      panel.scrollTop = panel.scrollHeight;
    }
  }, [run.logs]);

  return (
    <div className="install-layout">
      <section className="progress-card" aria-label={t('app.overall_progress')}>
        <div className="progress-head">
          <span>{t('app.overall_progress')}</span>
          <strong className="progress-value">{progress}%</strong>
        </div>
        <div className="progress-track" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={progress}>
          <div className="progress-fill" style={{ width: `${Math.min(Math.max(progress, 0), 100)}%` }} />
        </div>
        <ul className="install-checklist" data-testid="install-checklist">
          {INSTALL_STEP_LABELS.map((label, index) => {
            const status = run.steps[index] ?? 'pending';
            return (
              <li key={label} className={status} data-status={status}>
                <span className="install-check-mark" aria-hidden="true">
                  {STEP_MARK[status]}
                </span>
                {t(label)}
              </li>
            );
          })}
        </ul>
        {run.existingDetected && (
          <div className={`install-existing-note ${syncState}`} role="status">
            <p>{t(EXISTING_NOTE[installType]).replace('{ip}', host.trim() || 'N/A')}</p>
            {syncMessage !== '' && <p className="install-sync-message">{t(syncMessage)}</p>}
          </div>
        )}
      </section>
      <section className="log-card" aria-label={t('app.installation_log')}>
        <div className="log-card-title">{t('app.installation_log')}</div>
        <div className="log-lines" ref={logRef} role="log">
          {lines.map((line, index) => (
            // Keyed by its number in the run: as the log slides, the rows that stay keep their elements.
            <LogRow key={run.firstLine + index} line={line} secrets={secrets} t={t} />
          ))}
        </div>
      </section>
    </div>
  );
}
