import { useId, useState } from 'react';

import type { RemoteQuorvaneConnectionRequest } from '../../bridge';
import { CUSTOM_PROVIDER_ID } from '../../catalogs';
import { useShownText, useTranslate } from '../../i18n';
import type { ConfigFormsStore } from '../../configForms/formsStore';
import type { ModelsScreen, ModelsScreenState } from './modelsScreen';
import type { ProviderView } from './providerView';

export interface ProviderFormProps {
  screen: ModelsScreen;
  state: ModelsScreenState;
  store: ConfigFormsStore;
  view: ProviderView;
  /** The host of the instance shown, for the tunnel card's key note; none for this machine. */
  remote: RemoteQuorvaneConnectionRequest | undefined;
  /** The wizard step applies from the form's head; the dialog has its own button. */
  showApply: boolean;
}

/** An example shown in an empty base URL input. */
const BASE_URL_EXAMPLE = 'https://api.example.com/v1';

/** The chosen provider's form: auth option, credential, endpoint, hint, the remote sign-in's tunnel, messages. */
export function ProviderForm({ screen, state, store, view, remote, showApply }: ProviderFormProps) {
  const t = useTranslate();
  const shown = useShownText();
  const ids = useId();
  const [keyVisible, setKeyVisible] = useState(false);
  const { provider, form, option, plan, tunnel } = view;
  const saving = state.apply.status === 'saving';
  const signingIn = state.signIn.status === 'running';
  const signInMessage = shown(state.signIn.message);
  const applyMessage = shown(state.apply.message);
  const note = shown(state.apply.note);
  const keyNote = remote?.authMethod === 'ssh' && (remote.sshPrivateKey ?? '').trim() !== '';

  return (
    <section className="engine-card" aria-labelledby={`${ids}-title`} data-provider-id={provider.id}>
      <div className="engine-head">
        <div className="config-title-inline">
          <h4 id={`${ids}-title`}>{t(provider.label)}</h4>
          <a className="config-doc-link-inline" href={provider.docsUrl} target="_blank" rel="noreferrer">
            {t('app.provider_docs')}
          </a>
        </div>
        <div className="models-engine-actions">
          {plan !== undefined && (
            <button type="button" className="config-action-btn secondary" disabled={signingIn} onClick={() => void screen.signInModelProvider()}>
              {signingIn ? t('app.signing_in') : t('app.sign_in')}
            </button>
          )}
          {showApply && (
            <button
              type="button"
              className="config-action-btn primary"
              disabled={saving || signingIn}
              onClick={() => void screen.applyModelSettings()}
            >
              {saving ? t('app.saving') : t('app.apply_to_quorvane')}
            </button>
          )}
        </div>
      </div>

      <div className="engine-body">
        {provider.authOptions.length > 1 && (
          <label className="models-form-label">
            <span>{t('app.authentication_method')}</span>
            <select value={option.id} onChange={(event) => screen.chooseAuthOption(event.target.value)}>
              {provider.authOptions.map((candidate) => (
                <option key={candidate.id} value={candidate.id}>
                  {t(candidate.label)}
                </option>
              ))}
            </select>
          </label>
        )}

        {view.needsCredential && (
          <div className="models-form-label">
            <div className="field-meta">
              <label htmlFor={`${ids}-credential`}>{t('app.credential')}</label>
              <span className="model-env-var">{option.envVar ?? t('app.no_env_var_required')}</span>
            </div>
            <div className="api-input-wrap">
              <input
                id={`${ids}-credential`}
                type={keyVisible ? 'text' : 'password'}
                value={form.credential}
                placeholder={option.placeholder === undefined ? t('app.enter_credential') : t(option.placeholder)}
                autoComplete="off"
                spellCheck={false}
                onChange={(event) => store.editModelForm(provider.id, { credential: event.target.value })}
              />
              <button
                type="button"
                className="api-input-toggle"
                aria-label={t('app.toggle_key_visibility')}
                aria-pressed={keyVisible}
                onClick={() => setKeyVisible((visible) => !visible)}
              >
                ◉
              </button>
            </div>
          </div>
        )}

        {view.baseUrlField === 'input' && (
          <div className="models-form-label">
            <div className="field-meta">
              <label htmlFor={`${ids}-base-url`}>{t('app.base_url')}</label>
              {provider.id !== CUSTOM_PROVIDER_ID && (
                <a className="config-doc-link-inline" href={provider.docsUrl} target="_blank" rel="noreferrer">
                  {t('app.provider_docs')}
                </a>
              )}
            </div>
            <input
              id={`${ids}-base-url`}
              className="models-base-url-input"
              type="url"
              value={form.baseUrl}
              placeholder={BASE_URL_EXAMPLE}
              required={view.baseUrlRequired}
              aria-required={view.baseUrlRequired}
              aria-invalid={view.baseUrlRequired && state.apply.status === 'error' && view.baseUrl === ''}
              aria-describedby={view.baseUrlRequired ? undefined : `${ids}-base-url-note`}
              autoComplete="off"
              spellCheck={false}
              onChange={(event) => store.editModelForm(provider.id, { baseUrl: event.target.value })}
            />
            {!view.baseUrlRequired && (
              <p id={`${ids}-base-url-note`} className="models-base-url-note">
                {t('app.optional_leave_it_empty_and_quorvane_uses_the_endpoint_it_knows_for_this_provider')}
              </p>
            )}
          </div>
        )}
        {view.baseUrlField === 'endpoint' && <p className="models-endpoint-note">{`${t('app.endpoint')}: ${view.baseUrl}`}</p>}

        {option.hint !== undefined && <p className="models-inline-hint">{t(option.hint)}</p>}

        {tunnel !== undefined && (
          <div className="channel-instruction-card models-remote-auth-card">
            <h5>{t('app.remote_model_auth_via_ssh_tunnel')}</h5>
            <ol>
              <li>{t('app.remote_model_auth_via_ssh_tunnel_step_1').replace('{callbackUrl}', tunnel.callbackUrl)}</li>
              <li>{t('app.remote_model_auth_via_ssh_tunnel_step_2')}</li>
              <li>{t('app.remote_model_auth_via_ssh_tunnel_step_3')}</li>
            </ol>
            <div className="models-remote-auth-commands">
              <span>{t('app.ssh_tunnel_command')}</span>
              <code className="channel-binding-command">{tunnel.tunnelCommand}</code>
              <span>{t('app.official_login_command')}</span>
              <code className="channel-binding-command">{tunnel.loginCommand}</code>
            </div>
            {keyNote && <p className="models-inline-hint">{t('app.remote_model_auth_via_ssh_tunnel_key_note')}</p>}
          </div>
        )}

        {signInMessage !== '' && (
          <p className={`models-save-message ${state.signIn.status === 'error' ? 'error' : 'success'}`} role={state.signIn.status === 'error' ? 'alert' : 'status'}>
            {signInMessage}
          </p>
        )}
        {applyMessage !== '' && (
          <p className={`models-save-message ${state.apply.status}`} role={state.apply.status === 'error' ? 'alert' : 'status'}>
            {applyMessage}
          </p>
        )}
        {note !== '' && <p className="models-save-message warning">{note}</p>}
      </div>
    </section>
  );
}
