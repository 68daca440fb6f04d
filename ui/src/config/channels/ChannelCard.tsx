// The card of one channel, in the wizard's step 4 and in the "Add Channel"
// dialog: its head with the login buttons, one of four bodies (the fields,
// the WhatsApp QR panel, the Weixin login inside the panel, the terminal
// login), and the save state at its foot. Everything the gateway says is
// rendered as text; its QR code only as an inline image.
import type { ReactNode } from 'react';

import {
  CHANNEL_LOGIN_COMMANDS,
  channelBlockedOnTarget,
  channelObjectName,
  channelPlatformNote,
  type ChannelProviderEntry,
  CONVERSATION_KEYS,
  firstValueByKeys,
  missingRequiredFields,
  type SettingsMap,
  type TargetOs,
  visibleFields,
} from '../../catalogs';
import { useTranslate } from '../../i18n';
import { hasConfigText, useConfigText } from '../configText';
import { SettingsFields } from '../SettingsFields';
import type { ChannelsScreen, ChannelsScreenState } from './channelsScreen';

export interface ChannelCardProps {
  screen: ChannelsScreen;
  state: ChannelsScreenState;
  channel: ChannelProviderEntry;
  settings: SettingsMap;
  installType: 'local' | 'vps';
  targetOs: TargetOs;
  /** The wizard's step saves from the card's head; the dialog has its own button. */
  showApply: boolean;
}

function PanelMessage({ status, text }: { status: string; text: string }) {
  return text === '' ? null : (
    <p className={`channel-binding-message ${status}`} role={status === 'error' ? 'alert' : 'status'}>
      {text}
    </p>
  );
}

/**
 * A login's QR code as an inline image; without one, the hint that it is
 * being made while a login runs, else how to start one.
 */
function QrPane({ image, running, className, children }: { image: string; running: boolean; className: string; children?: ReactNode }) {
  const t = useTranslate();
  return (
    <div className={className}>
      <h5>{t('app.qr_binding')}</h5>
      <div className="channel-binding-qr-wrap channel-weixin-qr-wrap">
        {image !== '' ? (
          <img className="channel-binding-qr" src={image} alt={t('app.channel_qr_code')} />
        ) : (
          <div className="channel-weixin-qr-placeholder">{running ? t('app.weixin_generating_qr_hint') : t('app.press_generate_qr_to_start_the_login')}</div>
        )}
      </div>
      {children}
    </div>
  );
}

export function ChannelCard({ screen, state, channel, settings, installType, targetOs, showApply }: ChannelCardProps) {
  const t = useTranslate();
  const shown = useConfigText();
  const qr = state.qr.owner === channel.id ? state.qr : undefined;
  const panel = state.panel.owner === channel.id ? state.panel : undefined;
  const qrBusy = qr !== undefined && (qr.status === 'starting' || qr.status === 'waiting');
  // A logout is "starting" too, but makes no code.
  const qrBeingMade = qr?.status === 'starting' && qr.message.key !== 'app.clearing_channel_session';
  const panelStarting = panel?.status === 'starting';
  const panelRunning = panelStarting || panel?.status === 'waiting';
  const saving = state.save.status === 'saving';
  const note = channelPlatformNote(channel.id, targetOs, installType);
  const pluginNote = channel.pluginRequired === true ? <p className="models-inline-hint">{t('app.this_channel_requires_plugin_installation')}</p> : null;
  const platformNote = note === undefined ? null : <p className="models-inline-hint channel-platform-note">{t(note)}</p>;
  const noFields = <p className="models-inline-hint">{t('app.no_required_fields_for_this_channel_enable_it_and_complete_pairing_runtime_setup_later')}</p>;
  const loginCommand = CHANNEL_LOGIN_COMMANDS[channel.id];
  const panelMessage = panel === undefined ? '' : shown(panel.message);
  // The field a refused save named, marked until the next edit.
  const invalidKey = state.save.status === 'error' && state.save.message.key === 'app.missing_required_field' ? missingRequiredFields(channel, settings)[0]?.key : undefined;

  let body;
  if (channel.id === 'whatsapp') {
    const qrMessage = qr !== undefined && hasConfigText(qr.message) ? shown(qr.message) : t('app.use_the_official_quorvane_qr_login_flow_from_this_page');
    body = (
      <div className="channel-binding-panel compact channel-whatsapp-panel">
        <div className="channel-weixin-layout channel-whatsapp-layout">
          <div className="channel-weixin-copy channel-whatsapp-copy">
            {pluginNote}
            {platformNote}
            <p className="models-inline-hint">{t('app.use_the_official_quorvane_qr_login_flow_from_this_page')}</p>
            {noFields}
            <PanelMessage status={qr?.status ?? 'idle'} text={qrMessage} />
          </div>
          <QrPane image={qr?.image ?? ''} running={qrBeingMade} className="channel-weixin-qr-pane channel-whatsapp-qr-pane" />
        </div>
      </div>
    );
  } else if (channel.id === 'quorvane-weixin') {
    // Nothing waits for output while no login runs: the console shows only what a login said.
    const consoleText =
      panel !== undefined && panel.logs !== '' ? panel.logs : panelMessage !== '' ? panelMessage : panelRunning ? t('app.weixin_waiting_for_console_output') : '';
    body = (
      <>
        <div className="channel-binding-panel compact channel-weixin-panel">
          <div className="channel-weixin-layout">
            <div className="channel-weixin-copy">
              {platformNote}
              <p className="models-inline-hint">{t('app.weixin_inline_login_hint')}</p>
              {installType === 'vps' && <p className="models-inline-hint">{t('app.weixin_remote_install_wait_hint')}</p>}
              {consoleText !== '' && (
                <div className="channel-weixin-console">
                  <pre className="channel-inline-log">{consoleText}</pre>
                </div>
              )}
              <code className="channel-binding-command">{loginCommand}</code>
              <p className="models-inline-hint">{t('app.weixin_terminal_fallback_hint')}</p>
            </div>
            <QrPane image={panel?.image ?? ''} running={panelRunning} className="channel-weixin-qr-pane">
              {panel !== undefined && panel.loginUrl !== '' && <code className="channel-binding-command channel-login-url">{panel.loginUrl}</code>}
            </QrPane>
          </div>
        </div>
        <PanelMessage status={panel?.status ?? 'idle'} text={panelMessage} />
      </>
    );
  } else if (loginCommand !== undefined) {
    body = (
      <>
        {platformNote}
        <div className="channel-binding-panel compact">
          <div className="channel-binding-head">
            <h5>{t('app.official_login_command')}</h5>
            <div className="channel-binding-actions">
              {panel?.status === 'waiting' && (
                <button type="button" className="config-action-btn secondary channel-check-login-btn" onClick={() => void screen.checkTerminalLogin()}>
                  {t('app.check_binding')}
                </button>
              )}
              <button type="button" className="config-action-btn secondary channel-login-btn" disabled={panelStarting} onClick={() => void screen.startChannelLogin()}>
                {panelStarting ? t('app.preparing_quorvane_runtime') : t('app.sign_in')}
              </button>
            </div>
          </div>
          <code className="channel-binding-command">{loginCommand}</code>
        </div>
        <PanelMessage status={panel?.status ?? 'idle'} text={panelMessage} />
      </>
    );
  } else {
    const conversation = firstValueByKeys(settings, CONVERSATION_KEYS, channel);
    const fields = visibleFields(channel, settings);
    body = (
      <>
        <div className="channel-editor-summary">
          <p>
            <span>{t('app.channel_object_name')}</span>
            <strong>{channelObjectName(channel, settings, t)}</strong>
          </p>
          <p>
            <span>{t('app.channel_conversation_id')}</span>
            <strong>{conversation === '' ? 'N/A' : conversation}</strong>
          </p>
        </div>
        {pluginNote}
        {platformNote}
        {fields.length === 0 ? noFields : <SettingsFields row={channel} settings={settings} invalidKey={invalidKey} onChange={(key, value) => screen.editSetting(key, value)} />}
      </>
    );
  }

  const saveMessage = shown(state.save.message);
  return (
    <section className="channel-config-card" data-channel-id={channel.id}>
      <div className="channel-card-head">
        <div className="channel-service-head">
          <span className="channel-service-icon" aria-hidden="true">
            {channel.icon}
          </span>
          <div className="channel-service-copy">
            <div className="config-title-inline">
              <h4>{t(channel.label)}</h4>
              <a className="config-doc-link-inline" href={channel.docsUrl} target="_blank" rel="noreferrer">
                {t('app.provider_docs')}
              </a>
            </div>
            <p className="models-inline-hint">{t(channel.description)}</p>
          </div>
        </div>
        <div className="channel-binding-actions">
          {channel.id === 'quorvane-weixin' && (
            <button type="button" className="config-action-btn secondary channel-login-btn" disabled={panelStarting} onClick={() => void screen.startChannelLogin()}>
              {panelStarting ? t('app.preparing_quorvane_runtime') : t('app.generate_qr')}
            </button>
          )}
          {channel.id === 'whatsapp' && (
            <>
              <button type="button" className="config-action-btn secondary channel-qr-start-btn" disabled={qrBusy} onClick={() => void screen.startChannelQrLogin()}>
                {t('app.generate_qr')}
              </button>
              <button type="button" className="config-action-btn secondary channel-qr-check-btn" disabled={qrBusy} onClick={() => void screen.waitChannelQrLogin()}>
                {t('app.check_binding')}
              </button>
              <button type="button" className="config-action-btn secondary channel-qr-logout-btn" disabled={qrBusy} onClick={() => void screen.logoutChannel()}>
                {t('app.logout')}
              </button>
            </>
          )}
          {showApply && (
            <button
              type="button"
              className="config-action-btn primary channel-apply-btn"
              disabled={saving || channelBlockedOnTarget(channel.id, targetOs)}
              onClick={() => void screen.applyChannelSettings()}
            >
              {saving ? t('app.saving') : t('app.apply_to_quorvane')}
            </button>
          )}
        </div>
      </div>
      <div className="channel-card-body">{body}</div>
      <div className="channel-card-foot">
        <span className={`channel-status-pill${state.save.status === 'success' ? ' success' : ''}`}>
          {state.save.status === 'success' ? t('app.configuration_saved') : t('app.connection_not_tested')}
        </span>
        <p
          className={`channel-config-message ${saveMessage === '' ? 'muted' : state.save.status}`}
          role={state.save.status === 'error' ? 'alert' : undefined}
        >
          {saveMessage === '' ? t('app.only_required_fields_are_shown_to_keep_setup_simple') : saveMessage}
        </p>
      </div>
    </section>
  );
}
