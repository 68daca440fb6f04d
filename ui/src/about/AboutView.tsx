import settings from '../settings.json';
import { type UiLanguage, useTranslate, useUiLanguage } from '../i18n';
import { versionLabel } from '../common/appVersion';

// The support line ends after the address, which no translation holds, so
// its full stop is the language's own.
const FULL_STOP: Record<UiLanguage, string> = { 'en-US': '.', 'zh-CN': '。' };

export function AboutView({ appVersion }: { appVersion: string }) {
  const t = useTranslate();
  const language = useUiLanguage();
  return (
    <div className="about-root">
      <section className="about-page" aria-labelledby="about-heading">
        <div className="about-panel">
          <div className="about-panel-header">
            <h1 id="about-heading">{t('app.about')}</h1>
          </div>
          <div className="about-panel-body">
            <p>
              {t(
                'app.quorvane_assistant_is_a_local_first_control_console_for_quorvane_it_gives_you_a_visual_workflow_for_installation_model_channel_setup_skills_and_web_tools_security_checks_and_backup_restore',
              )}
            </p>
            <p>
              {t(
                'app.it_s_designed_for_solo_builders_and_small_teams_who_want_the_flexibility_of_quorvane_cli_with_a_clearer_more_reliable_day_to_day_operations_experience',
              )}
            </p>
            <p>
              {t('app.for_support_contact_support_brennic_app')}{' '}
              <a href={`mailto:${settings.supportEmail}`} target="_blank" rel="noreferrer">
                {settings.supportEmail}
              </a>
              {FULL_STOP[language]}
            </p>
          </div>
        </div>
      </section>
      <footer className="about-global-footer">
        {t('app.version')} {versionLabel(appVersion)}
      </footer>
    </div>
  );
}
