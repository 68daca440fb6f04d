import '../config.css';
import '../models/models.css';
import '../channels/channels.css';
import './tools.css';

import { findToolProvider, missingRequiredFields, TOOLS, visibleFields } from '../../catalogs';
import { useObserved } from '../../common/observable';
import { useTranslate } from '../../i18n';
import { useConfigText } from '../configText';
import { entryOf } from '../../configForms/forms';
import { type ConfigFormsStore, useConfigForms } from '../../configForms/formsStore';
import { ProviderList } from '../ProviderList';
import { SettingsFields } from '../SettingsFields';
import type { ToolsScreen } from './toolsScreen';

const STATUS_WORD = { success: 'app.configured', error: 'app.error', pending: 'app.pending' } as const;

export interface ToolsPanelProps {
  screen: ToolsScreen;
  store: ConfigFormsStore;
  /** The wizard step's number, for its frame. */
  step?: number;
}

/** The web-search providers beside the chosen one's card: the same in the wizard's step 6 and the dashboard's tools section. */
export function ToolsPanel({ screen, store, step }: ToolsPanelProps) {
  const t = useTranslate();
  const shown = useConfigText();
  const state = useObserved(screen);
  const forms = useConfigForms(store).tools;
  const tool = findToolProvider(forms.providerId);
  const settings = entryOf(forms.settingsByProvider, tool.id) ?? {};
  const status = entryOf(forms.statusByProvider, tool.id) ?? 'pending';
  const saving = state.save.status === 'saving';
  const message = shown(state.save.message);
  // The field a refused apply named, marked until the next edit.
  const invalidKey =
    state.save.status === 'error' && state.save.message.key === 'app.missing_required_field' ? missingRequiredFields(tool, settings)[0]?.key : undefined;

  return (
    <div className={step === undefined ? 'tools-step tools-section' : 'wizard-step-slot tools-step'} data-step={step}>
      <div className="channel-layout tools-channel-layout">
        <ProviderList
          heading="app.available_providers"
          rows={TOOLS}
          selectedId={tool.id}
          statusByProvider={forms.statusByProvider}
          onSelect={(id) => screen.selectTool(id)}
          kind="tool"
          variant="tools"
        />
        <div className="channel-main tools-channel-main">
          <section className="channel-config-card" data-tool-id={tool.id}>
            <div className="channel-card-head">
              <div className="channel-service-head">
                <span className="channel-service-icon" aria-hidden="true">
                  {tool.icon}
                </span>
                <div className="channel-service-copy">
                  <div className="config-title-inline">
                    <h4>{t(tool.label)}</h4>
                    <a className="config-doc-link-inline" href={tool.docsUrl} target="_blank" rel="noreferrer">
                      {t('app.provider_docs')}
                    </a>
                  </div>
                  <p className="models-inline-hint">{t(tool.description)}</p>
                </div>
              </div>
              <div className="channel-binding-actions">
                <button type="button" className="config-action-btn primary tools-apply-btn" disabled={saving} onClick={() => void screen.applyToolSettings()}>
                  {saving ? t('app.saving') : t('app.apply_to_quorvane')}
                </button>
              </div>
            </div>
            <div className="channel-card-body">
              {tool.pluginRequired === true && <p className="models-inline-hint">{t('app.this_provider_requires_plugin_installation')}</p>}
              {visibleFields(tool, settings).length === 0 ? (
                <p className="models-inline-hint">{t('app.no_required_fields_for_this_provider_you_can_apply_default_settings_directly')}</p>
              ) : (
                <SettingsFields row={tool} settings={settings} invalidKey={invalidKey} onChange={(key, value) => screen.editSetting(key, value)} />
              )}
            </div>
            <div className="channel-card-foot">
              <span className={`channel-status-pill ${state.save.status === 'success' ? 'success' : status}`}>
                {state.save.status === 'success' ? t('app.configuration_saved') : t(STATUS_WORD[status])}
              </span>
              <p className={`channel-config-message ${message === '' ? 'muted' : state.save.status}`} role={state.save.status === 'error' ? 'alert' : undefined}>
                {message === '' ? t('app.only_required_fields_are_shown_to_keep_setup_simple') : message}
              </p>
            </div>
          </section>
        </div>
      </div>
    </div>
  );
}
