import { formatRelativeTime, useShownText, useTranslate, useUiLanguage } from '../i18n';
import { InstanceDialog } from '../common/InstanceDialog';
import { type DashboardSessionState, failedToLoadDashboard, type RepairStatus } from './dashboardSession';
import { shownError } from './overview';
import { alertTone, securityAlertCount, securityAlertsView } from './OverviewSection';

// A repair whose remaining findings could not be read asks for care, not for relief.
const REPAIR_LOOK: Readonly<Record<RepairStatus, string>> = { idle: '', running: '', success: ' success', unread: ' caution-note', error: ' error' };

export type RepairDialogState = { mode: 'auto-fix'; target: string } | { mode: 'manual'; target: string } | null;

interface SecuritySectionProps {
  state: DashboardSessionState;
  onOpenDialog(dialog: RepairDialogState): void;
}

/** The findings of the gateway's security audit, each with its repair button. */
export function SecuritySection({ state, onOpenDialog }: SecuritySectionProps) {
  const t = useTranslate();
  const language = useUiLanguage();
  const shown = useShownText();
  const { overview, repair } = state;
  const view = securityAlertsView(state);
  const repairing = repair.status === 'running';
  const repairMessage = shown(repair.message);
  const now = Date.now();
  return (
    <div className="dashboard-security">
      {/* Only what kept the findings from being read: the token figures' troubles are not this page's. */}
      {overview.securityError !== '' && (
        <p className="dashboard-load-error" role="alert">
          {shown(failedToLoadDashboard(shownError(overview.securityError)))}
        </p>
      )}
      {repairMessage !== '' && (
        <p className={`security-repair-message${REPAIR_LOOK[repair.status]}`} role={repair.status === 'error' ? 'alert' : 'status'}>
          {repairMessage}
        </p>
      )}
      <section className="dashboard-panel security-panel" aria-label={t('app.security_alerts')}>
        <header className="dashboard-panel-head">
          <h3>{t('app.security_alerts')}</h3>
          <span className="alerts-count">{securityAlertCount(state, language, t)}</span>
        </header>
        {view === 'waiting' ? (
          <p className="security-centred">{t('app.running_security_scan')}</p>
        ) : view === 'unknown' ? (
          <p className="security-centred">{t('app.security_status_unknown')}</p>
        ) : view === 'none' ? (
          <p className="security-centred">{t('app.no_security_issues')}</p>
        ) : (
          <ul className="security-alert-list">
            {overview.alerts.map((alert) => (
              <li key={alert.id} className={`alert-item ${alertTone(alert.tone)}`}>
                <div className="security-alert-text">
                  <strong className="alert-title">{t(alert.title)}</strong>
                  <p className="alert-detail">{t(alert.detail)}</p>
                  <span className="alert-time">{formatRelativeTime(alert.timestampMs ?? undefined, language, now)}</span>
                </div>
                {alert.autoFixSupported ? (
                  <button
                    type="button"
                    className="security-alert-repair-btn auto-fix"
                    disabled={repairing}
                    onClick={() => onOpenDialog({ mode: 'auto-fix', target: alert.id })}
                  >
                    {repairing ? t('app.repairing') : t('app.repair')}
                  </button>
                ) : (
                  <button
                    type="button"
                    className="security-alert-repair-btn manual"
                    onClick={() => onOpenDialog({ mode: 'manual', target: alert.id })}
                  >
                    {t('app.manual_repair')}
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

interface RepairDialogProps {
  dialog: RepairDialogState;
  repairing: boolean;
  onClose(): void;
  onConfirmRepair(target: string): void;
}

/** The question before an automatic repair, or the notice for a finding that needs a person. */
export function RepairDialog({ dialog, repairing, onClose, onConfirmRepair }: RepairDialogProps) {
  const t = useTranslate();
  if (dialog === null) {
    return null;
  }
  if (dialog.mode === 'manual') {
    return (
      <InstanceDialog
        title={t('app.manual_repair')}
        onCancel={onClose}
        actions={
          <button type="button" className="dialog-primary" data-initial-focus onClick={onClose}>
            {t('app.confirm')}
          </button>
        }
      >
        <p>{t('app.manual_security_repair_notice')}</p>
      </InstanceDialog>
    );
  }
  return (
    <InstanceDialog
      title={t('app.security_auto_fix_title')}
      onCancel={onClose}
      actions={
        <>
          <button type="button" className="dialog-cancel" disabled={repairing} onClick={onClose}>
            {t('app.cancel')}
          </button>
          <button
            type="button"
            className="dialog-primary"
            data-initial-focus
            disabled={repairing}
            onClick={() => {
              onClose();
              onConfirmRepair(dialog.target);
            }}
          >
            {repairing ? t('app.repairing') : t('app.confirm')}
          </button>
        </>
      }
    >
      <p>{t('app.security_auto_fix_warning')}</p>
    </InstanceDialog>
  );
}
