import { CHANNELS } from '../catalogs';
import { formatRelativeTime, type UiLanguage, useShownText, useTranslate, useUiLanguage } from '../i18n';
import type { DashboardSession, DashboardSessionState } from './dashboardSession';
import type { DashboardSection } from './sections';
import { activeAlertCount, formatCount, installedSkillsLine } from './text';

interface SectionProps {
  session: DashboardSession;
  state: DashboardSessionState;
  onSectionChange(section: DashboardSection): void;
}

const ALERT_TONES = new Set(['warning', 'danger', 'neutral']);

/** The tone class of an alert; anything the gateway sends beyond the three known words is neutral. */
export function alertTone(tone: unknown): string {
  return typeof tone === 'string' && ALERT_TONES.has(tone) ? tone : 'neutral';
}

/** What the overview's panels wait for: nothing yet, and no failed refresh that has ended. */
export function overviewPhase(state: DashboardSessionState) {
  const { overview, load, inFlight } = state;
  const stillLoading = overview.lastUpdatedMs === null && (load.status === 'loading' || load.status === 'idle');
  // A refresh that failed and ended leaves nothing to wait for: the panels say so instead of shimmering on.
  const failed = load.status === 'error' && !inFlight.overview;
  return {
    stillLoading,
    failed,
    awaits: (loaded: boolean) => !failed && (!loaded || stillLoading),
  };
}

/**
 * What the security lists show: placeholders while the audit is awaited,
 * "unknown" when it could not be read (never "no issues"), the last known
 * findings, or that there are none.
 */
export function securityAlertsView(state: DashboardSessionState): 'waiting' | 'unknown' | 'none' | 'alerts' {
  const { overview } = state;
  const phase = overviewPhase(state);
  if (phase.awaits(overview.securityAlertsLoaded)) {
    return 'waiting';
  }
  if (overview.alerts.length > 0) {
    return 'alerts';
  }
  return overview.securityAlertsUnknown || !overview.securityAlertsLoaded ? 'unknown' : 'none';
}

/**
 * The count of findings beside a security list: "Loading" until the first
 * answer (an empty list then is no count of 0), none while the audit could
 * not be read.
 */
export function securityAlertCount(state: DashboardSessionState, language: UiLanguage, t: (text: string) => string): string {
  const view = securityAlertsView(state);
  if (view === 'waiting') {
    return t('app.loading');
  }
  return view === 'unknown' ? 'N/A' : activeAlertCount(state.overview.alerts.length, language, t('app.active'));
}

function Placeholder({ className = '' }: { className?: string }) {
  return <span className={`dashboard-placeholder shimmer ${className}`} aria-hidden="true" />;
}

function channelText(channel: string, t: (text: string) => string): string {
  const row = CHANNELS.find((candidate) => candidate.id === channel || candidate.label === channel);
  if (row !== undefined) {
    return t(row.label);
  }
  return /^catalog\.channel_provider\./.test(channel) ? t(channel) : channel;
}

function ServiceCard({ session, state }: Pick<SectionProps, 'session' | 'state'>) {
  const t = useTranslate();
  const { overview, load } = state;
  const { stillLoading } = overviewPhase(state);
  const tone = stillLoading ? 'off' : overview.serviceStatus === 'running' ? 'ok' : overview.serviceStatus === 'degraded' ? 'warn' : 'off';
  const words: Record<string, string> = { running: 'app.running', degraded: 'app.degraded', stopped: 'app.stopped' };
  const value = stillLoading
    ? t('app.loading')
    : Object.hasOwn(words, overview.serviceStatus)
      ? t(words[overview.serviceStatus])
      : overview.serviceStatus;
  const detail = stillLoading
    ? t('app.gateway_loading')
    : overview.gatewayReachable || overview.serviceRunning
      ? t('app.gateway_connected')
      : t('app.gateway_unavailable');
  const version = stillLoading ? t('app.loading') : overview.runtimeVersion === 'N/A' ? 'N/A' : `v${overview.runtimeVersion}`;
  const latest = overview.latestRuntimeVersion;
  return (
    <article className="dashboard-card service-card">
      <header className="dashboard-card-head">
        <h3>{t('app.service_status')}</h3>
        <button
          type="button"
          className="dashboard-refresh-btn"
          title={t('app.refresh')}
          aria-label={`${t('app.refresh')} ${t('app.service_status')}`}
          disabled={load.status === 'loading'}
          onClick={() => void session.refreshOverview(true)}
        >
          ↻
        </button>
      </header>
      <p className={`service-value ${tone}`}>
        <span className="service-dot" aria-hidden="true">
          ●
        </span>
        <span className="service-word">{value}</span>
      </p>
      {/* The gateway's own detail line; its two fixed words have Chinese, any other line shows as it came. */}
      <p className="service-detail" title={stillLoading ? undefined : t(overview.serviceDetail)}>
        {detail}
      </p>
      <p className="service-version">{version}</p>
      {overview.updateAvailable && latest !== null && latest !== '' && latest !== 'N/A' && (
        <p className="service-update">
          {t('app.update_available')} v{latest}
        </p>
      )}
    </article>
  );
}

function ModelCard({ state }: Pick<SectionProps, 'state'>) {
  const t = useTranslate();
  const { overview } = state;
  const { stillLoading } = overviewPhase(state);
  const shown = (value: string) => (value !== 'N/A' ? value : stillLoading ? t('app.loading') : 'N/A');
  const channel = overview.activeChannel === 'N/A' ? shown('N/A') : channelText(overview.activeChannel, t);
  return (
    <article className="dashboard-card model-card">
      <header className="dashboard-card-head">
        <h3>{t('app.default_model')}</h3>
      </header>
      <p className="model-value">{shown(overview.activeModel)}</p>
      <p className="model-channel">
        <span>{t('app.active_channel')}</span>
        <strong>{channel}</strong>
      </p>
      <p className="model-latency">
        {t('app.latency')}: {overview.latencyMs === null ? 'N/A' : `${overview.latencyMs}ms`}
      </p>
    </article>
  );
}

function TokenCard({ state }: Pick<SectionProps, 'state'>) {
  const t = useTranslate();
  const language = useUiLanguage();
  const { overview } = state;
  const waiting = overviewPhase(state).awaits(overview.tokenStatsLoaded);
  // A present 0 is a real count of tokens, not a missing one.
  const figure = (value: number | null, missing: string) =>
    value !== null && Number.isFinite(value) ? formatCount(value, language) : waiting ? t('app.loading') : missing;
  return (
    <article className="dashboard-card token-card">
      <header className="dashboard-card-head">
        <h3>{t('app.token_stats')}</h3>
      </header>
      <p className="token-total">{figure(overview.tokensTotal, '--')}</p>
      <p className="token-line">
        {t('app.today')}: <span className="token-today">{figure(overview.tokensToday, 'N/A')}</span>
      </p>
      <p className="token-line">
        {t('app.yesterday')}: <span className="token-yesterday">{figure(overview.tokensYesterday, 'N/A')}</span>
      </p>
    </article>
  );
}

function HealthPanel({ session, state }: Pick<SectionProps, 'session' | 'state'>) {
  const t = useTranslate();
  const shown = useShownText();
  const { health } = state;
  const nothingYet = health.lastUpdatedMs === null && (health.status === 'loading' || health.status === 'idle');
  const rows: [string, number][] = [
    ['app.cpu_usage', health.cpuUsage],
    ['app.ram_utilization', health.ramUsage],
    ['app.disk_storage', health.diskUsage],
  ];
  return (
    <section className="dashboard-panel health-panel" aria-label={t('app.system_health')}>
      <header className="dashboard-panel-head">
        <h3>{t('app.system_health')}</h3>
        <button
          type="button"
          className="dashboard-refresh-btn"
          title={t('app.refresh')}
          aria-label={`${t('app.refresh')} ${t('app.system_health')}`}
          disabled={health.status === 'loading'}
          onClick={() => void session.refreshHealth(true)}
        >
          ↻
        </button>
      </header>
      {health.status === 'error' && (
        <p className="dashboard-panel-sync-error" role="alert">
          {shown(health.message)}
        </p>
      )}
      <div className="health-rows">
        {rows.map(([label, value]) =>
          nothingYet ? (
            <div key={label} className="health-row">
              <Placeholder className="line" />
              <Placeholder className="bar" />
            </div>
          ) : (
            <div key={label} className="health-row">
              <div className="health-row-head">
                <span>{t(label)}</span>
                <strong>{Math.round(value)}%</strong>
              </div>
              <div className="health-bar">
                <span style={{ width: `${value}%` }} />
              </div>
            </div>
          ),
        )}
      </div>
    </section>
  );
}

function AlertsPanel({ state, onSectionChange }: Pick<SectionProps, 'state' | 'onSectionChange'>) {
  const t = useTranslate();
  const language = useUiLanguage();
  const { overview } = state;
  const view = securityAlertsView(state);
  const now = Date.now();
  return (
    <section className="dashboard-panel alerts-panel" aria-label={t('app.security_alerts')}>
      <header className="dashboard-panel-head">
        <h3>{t('app.security_alerts')}</h3>
        <button type="button" className="alerts-count-btn" onClick={() => onSectionChange('security')}>
          {securityAlertCount(state, language, t)}
        </button>
      </header>
      <ul className="alert-list">
        {view === 'waiting' ? (
          [0, 1, 2, 3].map((n) => (
            <li key={n} className="alert-item placeholder">
              <Placeholder className="line" />
            </li>
          ))
        ) : view === 'unknown' ? (
          <li className="alert-item neutral unknown">
            <span className="alert-title">{t('app.security_status_unknown')}</span>
          </li>
        ) : view === 'none' ? (
          <li className="alert-item neutral">
            <span className="alert-title">{t('app.no_security_issues')}</span>
            <span className="alert-time">{t('app.synced_now')}</span>
          </li>
        ) : (
          overview.alerts.map((alert) => (
            <li key={alert.id} className={`alert-item ${alertTone(alert.tone)}`}>
              <span className="alert-title">{t(alert.title)}</span>
              <span className="alert-time">{formatRelativeTime(alert.timestampMs ?? undefined, language, now)}</span>
            </li>
          ))
        )}
      </ul>
    </section>
  );
}

function SkillsPanel({ state, onSectionChange }: Pick<SectionProps, 'state' | 'onSectionChange'>) {
  const t = useTranslate();
  const language = useUiLanguage();
  const { overview } = state;
  const phase = overviewPhase(state);
  const waiting = phase.awaits(overview.installedSkillsLoaded);
  const failed = !overview.installedSkillsLoaded && phase.failed;
  const columns = ['app.skill_name', 'app.version_2', 'app.permissions', 'app.last_active', 'app.actions'];
  const count = waiting
    ? t('app.loading')
    : failed
      ? 'N/A'
      : overview.skillsTotalCount > 0
        ? `${overview.skillsInstalledCount}/${overview.skillsTotalCount}`
        : String(overview.skillsInstalledCount);
  return (
    <section className="dashboard-panel skills-panel" aria-label={t('app.installed_skills')}>
      <header className="dashboard-panel-head">
        <h3>{t('app.installed_skills')}</h3>
        <button type="button" className="dashboard-link-btn" onClick={() => onSectionChange('skills')}>
          {t('app.manage_all_skills')}
        </button>
      </header>
      <div className="skills-table-wrap">
        <table className="skills-table">
          <thead>
            <tr>
              {columns.map((column) => (
                <th key={column}>{t(column)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {waiting ? (
              <tr>
                <td colSpan={columns.length} className="skills-table-note">
                  {t('app.loading')}
                </td>
              </tr>
            ) : failed ? (
              <tr>
                <td colSpan={columns.length} className="skills-table-note">
                  N/A
                </td>
              </tr>
            ) : overview.installedSkills.length === 0 ? (
              <tr>
                <td colSpan={columns.length} className="skills-table-note">
                  {t('app.no_installed_skills_detected')}
                </td>
              </tr>
            ) : (
              overview.installedSkills.map((skill) => (
                <tr key={skill.id}>
                  <td className="skill-name-cell">{skill.name}</td>
                  <td>{skill.version.trim() || 'N/A'}</td>
                  <td>
                    {(skill.permissions.length === 0 ? ['READY'] : skill.permissions).map((word) => (
                      <span key={word} className={`permission-tag ${word.toLowerCase()}`}>
                        {t(word)}
                      </span>
                    ))}
                  </td>
                  <td>{formatRelativeTime(skill.lastActiveMs ?? undefined, language)}</td>
                  <td>
                    <button type="button" className="skill-gear-btn" aria-label={`⚙ ${skill.name}`}>
                      ⚙
                    </button>
                  </td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>
      <p className="skills-panel-count">{installedSkillsLine(count, language)}</p>
    </section>
  );
}

/** The overview: service, model and token cards, system health beside the security alerts, the installed skills. */
export function OverviewSection({ session, state, onSectionChange }: SectionProps) {
  const shown = useShownText();
  const { overview, load } = state;
  // The security section carries the load message; the overview shows it only when nothing could be shown at all.
  const firstLoadFailed = load.status === 'error' && overview.lastUpdatedMs === null;
  return (
    <div className="dashboard-overview">
      {firstLoadFailed && (
        <p className="dashboard-load-error" role="alert">
          {shown(load.message)}
        </p>
      )}
      <div className="dashboard-summary-grid">
        <ServiceCard session={session} state={state} />
        <ModelCard state={state} />
        <TokenCard state={state} />
      </div>
      <div className="dashboard-panels">
        <HealthPanel session={session} state={state} />
        <AlertsPanel state={state} onSectionChange={onSectionChange} />
      </div>
      <SkillsPanel state={state} onSectionChange={onSectionChange} />
    </div>
  );
}
