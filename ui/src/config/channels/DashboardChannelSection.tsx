import '../config.css';
import '../models/models.css';
import './channels.css';

import { useEffect, useId } from 'react';

import { CHANNELS, type ChannelCardSummary, channelBlockedOnTarget, findChannelProvider, instanceTargetOs, type TargetOs } from '../../catalogs';
import type { DashboardSectionProps, DashboardSectionSlot } from '../../common/dashboardSection';
import { countText, type UiLanguage, useTranslate } from '../../i18n';
import type { InstanceRecord } from '../../instanceRecords';
import { ModalDialog } from '../../common/ModalDialog';
import { useObserved } from '../../common/observable';
import { localSystemInfo } from '../../common/systemInfo';
import { useConfigText } from '../configText';
import { dashboardSectionScreen, dashboardTargetOf, syncConfigSection } from '../dashboardForms';
import { entryOf } from '../../configForms/forms';
import { type ConfigFormsStore, useConfigForms } from '../../configForms/formsStore';
import { ChannelCard } from './ChannelCard';
import { channelCards } from './channelRecords';
import { type ChannelsScreen, type ChannelsScreenState, createChannelsScreen } from './channelsScreen';

type Props = DashboardSectionProps<'channel'>;

/** The system the instance's gateway runs on. */
function targetOsOfRecord(record: InstanceRecord | undefined): TargetOs {
  return instanceTargetOs(record?.installType ?? 'local', record?.systemInfo?.os, localSystemInfo.snapshot().info.operatingSystem);
}

// One screen for the open instance, disposed with its opening.
const channelsScreen = dashboardSectionScreen((host) =>
  createChannelsScreen({
    forms: host.forms,
    target: () => {
      const record = host.record();
      return { ...dashboardTargetOf(record), instanceScope: record?.id ?? host.card.id, targetOs: targetOsOfRecord(record) };
    },
    records: host.records,
  }),
);

/** "<n> channels" against "<n> 个 Channel". */
function channelCount(count: number, language: UiLanguage): string {
  return countText(count, language, { one: '{n} channel', other: '{n} channels', zh: '{n} 个 Channel' });
}

const STATUS_WORD = { success: 'app.configured', error: 'app.error', pending: 'app.pending' } as const;

function ChannelHeaderAction(props: Props) {
  const t = useTranslate();
  const { screen } = channelsScreen.useScreen(props);
  return (
    <button type="button" className="dashboard-main-action channel-add-btn" onClick={() => screen.openAddChannelDialog()}>
      {t('app.add_channel')}
    </button>
  );
}

function OverviewCard({ summary, onOpen }: { summary: ChannelCardSummary; onOpen(): void }) {
  const t = useTranslate();
  const { provider, status } = summary;
  const fallback = summary.identifierEntry ?? summary.summaryEntries[0];
  return (
    <article
      className="channel-overview-card"
      data-channel-id={provider.id}
      role="button"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onOpen();
        }
      }}
    >
      <div className="channel-overview-head">
        <span className="channel-service-icon" aria-hidden="true">
          {provider.icon}
        </span>
        <div className="channel-overview-title">
          <h4>{t(provider.label)}</h4>
          <a className="config-doc-link-inline" href={provider.docsUrl} target="_blank" rel="noreferrer" onClick={(event) => event.stopPropagation()}>
            {t('app.provider_docs')}
          </a>
        </div>
        <span className={`models-overview-pill${status === 'success' ? ' active' : ''} ${status}`}>{t(STATUS_WORD[status])}</span>
      </div>
      <p className="channel-overview-summary">{t(provider.description)}</p>
      <dl className="channel-overview-attributes">
        {summary.botName !== '' && (
          <div className="channel-overview-attribute">
            <dt>{t('app.bot_name')}</dt>
            <dd>{summary.botName}</dd>
          </div>
        )}
        <div className="channel-overview-attribute">
          <dt>{t('app.channel_conversation_id')}</dt>
          <dd>{summary.conversationValue === '' ? 'N/A' : summary.conversationValue}</dd>
        </div>
        <div className="channel-overview-attribute">
          <dt>{t('app.bound_agents')}</dt>
          <dd>{summary.boundAgentNames.length === 0 ? t('app.unbound') : summary.boundAgentNames.join(', ')}</dd>
        </div>
      </dl>
      {fallback === undefined ? (
        <p className="channel-overview-empty-meta">{t('app.channel_card_click_to_edit_details')}</p>
      ) : (
        <p className="channel-overview-identifier">
          <span>{fallback.label}</span>
          <strong>{fallback.value}</strong>
        </p>
      )}
    </article>
  );
}

interface DialogProps {
  screen: ChannelsScreen;
  state: ChannelsScreenState;
  store: ConfigFormsStore;
  record: InstanceRecord | undefined;
}

function AddChannelDialog({ screen, state, store, record }: DialogProps) {
  const t = useTranslate();
  const ids = useId();
  const forms = useConfigForms(store).channel;
  const channel = findChannelProvider(forms.providerId);
  const settings = entryOf(forms.settingsByProvider, channel.id) ?? {};
  const installType = record?.installType === 'vps' ? 'vps' : 'local';
  const targetOs = targetOsOfRecord(record);
  const saving = state.save.status === 'saving';

  return (
    <ModalDialog className="agent-dialog models-add-dialog channel-add-dialog" maskClassName="channel-add-mask" labelledBy={`${ids}-title`} onDismiss={() => screen.closeDialog()}>
      <h3 id={`${ids}-title`}>{t('app.add_channel')}</h3>
      <p className="models-add-dialog-copy">{t('app.select_a_channel_provider_then_configure_the_channel_object_and_connection_settings')}</p>
      <div className="channel-add-dialog-body">
        <label className="models-form-label channel-dialog-provider-select">
          <span>{t('app.channel_type')}</span>
          <select value={channel.id} onChange={(event) => screen.selectChannel(event.target.value)}>
            {CHANNELS.map((row) => (
              <option key={row.id} value={row.id}>
                {t(row.label)}
              </option>
            ))}
          </select>
        </label>
        <ChannelCard screen={screen} state={state} channel={channel} settings={settings} installType={installType} targetOs={targetOs} showApply={false} />
      </div>
      <div className="agent-dialog-actions">
        <div className="agent-dialog-actions-right">
          <button type="button" className="delete-cancel-btn" disabled={saving} onClick={() => screen.closeDialog()}>
            {t('app.cancel')}
          </button>
          <button
            type="button"
            className="delete-confirm-btn"
            disabled={saving || channelBlockedOnTarget(channel.id, targetOs)}
            onClick={() => void screen.applyChannelSettings({ closeDialogOnSuccess: true })}
          >
            {saving ? t('app.saving') : t('app.add_channel')}
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}

/** The dashboard's channel section: a card per configured channel, and the "Add Channel" dialog. */
function ChannelSectionContent(props: Props) {
  const t = useTranslate();
  const shown = useConfigText();
  const { screen, forms: store } = channelsScreen.useScreen(props);
  const state = useObserved(screen);
  const forms = useConfigForms(store).channel;

  // Leaving the section stops the logins it follows and closes the dialog.
  useEffect(() => () => screen.leave(), [screen]);

  const cards = channelCards(props.record, forms.statusByProvider, t);
  const message = state.dialogOpen ? '' : shown(state.save.message);

  return (
    <div className="channel-overview-page">
      {message !== '' && (
        <p className={`models-save-message ${state.save.status}`} role={state.save.status === 'error' ? 'alert' : 'status'}>
          {message}
        </p>
      )}
      {cards.length === 0 ? (
        <div className="models-overview-empty">
          <strong>{t('app.no_configured_channels_yet')}</strong>
          <p>{t('app.add_your_first_channel_to_start_receiving_messages')}</p>
        </div>
      ) : (
        <div className="channel-overview-grid">
          {cards.map((summary) => (
            <OverviewCard key={summary.provider.id} summary={summary} onOpen={() => screen.openChannelDialog(summary.provider.id)} />
          ))}
        </div>
      )}
      {state.dialogOpen && <AddChannelDialog screen={screen} state={state} store={store} record={props.record} />}
    </div>
  );
}

/** The channel section's slot in the dashboard. */
export const CHANNEL_SECTION_SLOT: DashboardSectionSlot<'channel'> = {
  Content: ChannelSectionContent,
  HeaderAction: ChannelHeaderAction,
  countBadge(_state, record, language) {
    const held = channelsScreen.current();
    const screen = held !== undefined && record !== undefined && held.card.id === record.card?.id ? held : undefined;
    const statuses = screen?.forms.snapshot().channel.statusByProvider ?? record?.channel?.providerStatus ?? {};
    return channelCount(channelCards(record, statuses, (text) => text).length, language);
  },
  sync: syncConfigSection,
};
