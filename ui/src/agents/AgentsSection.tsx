import './agents.css';

import { useEffect, useId, useRef } from 'react';

import { CHANNELS, MODEL_PROVIDERS } from '../catalogs';
import type { DashboardSectionContext, DashboardSectionProps, DashboardSectionSlot } from '../common/dashboardSection';
import { humanizeId } from '../common/text';
import { countText, type UiLanguage, useShownText, useTranslate, useUiLanguage } from '../i18n';
import type { InstanceRecord } from '../instanceRecords';
import { InstanceDialog } from '../common/InstanceDialog';
import { ModalDialog } from '../common/ModalDialog';
import { type AgentEntry, agentSlugCore, configuredChannels, configuredModelProviders, modelCandidates, NO_EXPLICIT_RULES } from './agentEntries';
import {
  type AgentsSectionState,
  changeForm,
  chooseModelProvider,
  closeAgentDialog,
  closeDeleteDialog,
  closeDetails,
  closePicker,
  deleteAgent,
  detailsEntry,
  INITIAL_AGENTS_STATE,
  leaveAgentsSection,
  openCreateDialog,
  openDeleteDialog,
  openDetails,
  openEditDialog,
  openPicker,
  saveAgent,
  shownAgents,
  syncAgents,
  togglePicked,
} from './agentsScreen';
import { channelLabel } from './channelLabels';

type AgentsProps = DashboardSectionProps<'agents', AgentsSectionState>;
type Translate = (text: string) => string;

/** "N/A" where an agent has nothing set; Chinese says "not set". */
const notSet = (language: UiLanguage) => (language === 'zh-CN' ? '未设置' : 'N/A');

function channelText(id: string, t: Translate): string {
  if (id === '' || id === 'none') {
    return 'N/A';
  }
  const row = CHANNELS.find((channel) => channel.id === id);
  return row === undefined ? humanizeId(id) : t(row.label);
}

function providerText(id: string, t: Translate): string {
  if (id === '' || id === 'none') {
    return 'N/A';
  }
  const row = MODEL_PROVIDERS.find((provider) => provider.id === id);
  return row === undefined ? humanizeId(id) : t(row.label);
}

/** The bindings a card shows; none, or only "main", is the default routing. */
function shownBindings(entry: AgentEntry): string[] {
  const bindings = entry.channelBindings.map((binding) => binding.trim()).filter((binding) => binding !== '');
  return bindings.length === 0 || bindings.every((binding) => binding === 'main') ? [NO_EXPLICIT_RULES] : bindings;
}

function agentSetting(entry: AgentEntry, language: UiLanguage, t: Translate): string {
  if (entry.source === 'default') {
    return entry.identity || t('Default Quorvane assistant agent.');
  }
  return entry.role || notSet(language);
}

function AgentCard({ entry, props }: { entry: AgentEntry; props: AgentsProps }) {
  const t = useTranslate();
  const language = useUiLanguage();
  const rows: [string, string][] = [
    ['app.agent_setting', agentSetting(entry, language, t)],
    ['app.associated_channel', channelText(entry.channelProvider, t)],
    ['app.model_provider', providerText(entry.modelProvider, t)],
    ['app.default_model', entry.modelIds.length > 0 ? entry.modelIds.join(', ') : 'N/A'],
  ];
  return (
    <article
      className="agent-card"
      data-agent-name={entry.name}
      tabIndex={0}
      onClick={() => openDetails(props, entry)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && event.target === event.currentTarget) {
          openDetails(props, entry);
        }
      }}
    >
      <header className="agent-card-head">
        <div className="agent-card-titles">
          <h4 className="agent-card-name">{entry.name}</h4>
          <p className="agent-card-role">{entry.role}</p>
        </div>
        <button
          type="button"
          className={`agent-status-btn ${entry.status === 'ready' ? 'ready' : 'pending'}`}
          onClick={(event) => {
            event.stopPropagation();
            openEditDialog(props, entry);
          }}
        >
          {entry.status === 'ready' ? t('app.configured') : t('Pending')}
        </button>
      </header>
      <dl className="agent-card-rows">
        {rows.map(([label, value]) => (
          <div key={label}>
            <dt>{t(label)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <div className="agent-card-bindings">
        <span>{t('app.routing_bindings')}</span>
        <div className="agent-binding-tags">
          {shownBindings(entry).map((binding) => (
            <span key={binding} className="agent-binding-tag">
              {t(binding)}
            </span>
          ))}
        </div>
      </div>
      <dl className="agent-card-footer">
        <div>
          <dt>{t('app.workspace')}</dt>
          <dd>{entry.workspace}</dd>
        </div>
        <div>
          <dt>{t('app.agent_directory')}</dt>
          <dd>{entry.agentDir}</dd>
        </div>
        <div>
          <dt>{t('app.independent_agent')}</dt>
          <dd>{entry.isolated ? t('app.yes') : t('app.no')}</dd>
        </div>
        <div>
          <dt>{t('app.source_type')}</dt>
          <dd>{entry.source === 'default' ? t('app.default_agent') : t('app.custom_agent')}</dd>
        </div>
      </dl>
    </article>
  );
}

function LocalTag({ shown }: { shown: boolean }) {
  const t = useTranslate();
  return shown ? <span className="agent-local-tag">{t('app.local_display_setting')}</span> : null;
}

function AgentDialog({ props, state, agents }: { props: AgentsProps; state: AgentsSectionState; agents: AgentEntry[] }) {
  const t = useTranslate();
  const language = useUiLanguage();
  const shown = useShownText();
  const ids = useId();
  const { dialog } = state;
  const { form } = dialog;
  const { record } = props;
  const editing = dialog.mode === 'edit';
  const creating = dialog.status === 'creating';
  const edited = editing ? agents.find((agent) => agent.id === dialog.editedId) : undefined;
  const providers = configuredModelProviders(record);
  const models = modelCandidates(record, form.modelProvider);
  const channels = configuredChannels(record);
  const slug = agentSlugCore(form.agentName);
  const ready = form.agentName.trim() !== '' && form.role.trim() !== '' && form.appellation.trim() !== '' && slug !== '';
  // What keeps the save button disabled, named (a name without letters or digits says so under its field).
  const missing = (
    [
      ['app.agent_name_id', form.agentName],
      ['app.role_setting', form.role],
      ['app.role_appellation', form.appellation],
    ] as const
  ).flatMap(([label, value]) => (value.trim() === '' ? [t(label)] : []));
  const message = shown(dialog.message);
  const isDefault = edited?.source === 'default' || (editing && edited === undefined && dialog.editedName === 'main');

  // Closing is refused while the agent is being created; the picker stands after the dialog, over it.
  return (
    <>
      <ModalDialog className="agent-dialog" maskClassName="agent-dialog-mask" labelledBy={`${ids}-title`} onDismiss={() => closeAgentDialog(props)}>
        <h3 id={`${ids}-title`}>{editing ? t('app.edit_agent') : t('app.add_agent')}</h3>
        {editing && (
          <p className="caution-note agent-dialog-note">
            {t('app.name_and_model_cannot_be_changed_after_creation_local_display_settings_stay_in_this_app_and_are_not_sent_to_quorvane')}
          </p>
        )}
        <div className="agent-form">
          <div className="agent-field">
            <label htmlFor={`${ids}-name`}>{t('app.agent_name_id')}</label>
            <input
              id={`${ids}-name`}
              type="text"
              value={form.agentName}
              placeholder="main-researcher"
              readOnly={editing}
              aria-required="true"
              autoComplete="off"
              spellCheck={false}
              onChange={(event) => changeForm(props, (current) => ({ ...current, agentName: event.target.value }))}
            />
            <p className="agent-field-hint">{t('app.used_for_workspace_path_and_runtime_identifier')}</p>
            {!editing && form.agentName.trim() !== '' && (
              <p className={`agent-id-preview${slug === '' ? ' error' : ''}`}>
                {slug === '' ? t('app.the_name_needs_at_least_one_letter_or_digit') : t('app.id_to_be_created_id').replace('{id}', slug)}
              </p>
            )}
          </div>
          <div className="agent-field">
            <label htmlFor={`${ids}-role`}>
              {t('app.role_setting')} <LocalTag shown={editing} />
            </label>
            <input
              id={`${ids}-role`}
              type="text"
              value={form.role}
              aria-required="true"
              placeholder={t('app.define_this_agent_s_mission_expertise_and_boundaries')}
              onChange={(event) => changeForm(props, (current) => ({ ...current, role: event.target.value }))}
            />
            <p className="agent-field-hint">{t('app.defines_the_agent_s_capability_boundaries_and_behavior_profile')}</p>
          </div>
          <div className="agent-field">
            <label htmlFor={`${ids}-appellation`}>
              {t('app.role_appellation')} <LocalTag shown={editing} />
            </label>
            <input
              id={`${ids}-appellation`}
              type="text"
              value={form.appellation}
              aria-required="true"
              placeholder={t('app.how_users_should_call_this_agent_in_conversations')}
              onChange={(event) => changeForm(props, (current) => ({ ...current, appellation: event.target.value }))}
            />
            <p className="agent-field-hint">{t('app.how_users_should_call_this_agent_during_chat')}</p>
          </div>
          <div className="agent-field-row">
            <div className="agent-field">
              <label htmlFor={`${ids}-provider`}>{t('app.default_model_provider')}</label>
              {editing ? (
                <input id={`${ids}-provider`} type="text" readOnly value={providerText(edited?.modelProvider ?? 'none', t)} />
              ) : (
                <select
                  id={`${ids}-provider`}
                  value={form.modelProvider}
                  disabled={providers.length === 0}
                  onChange={(event) => chooseModelProvider(props, event.target.value)}
                >
                  {providers.length === 0 ? (
                    <option value="">N/A</option>
                  ) : (
                    providers.map((id) => (
                      <option key={id} value={id}>
                        {providerText(id, t)}
                      </option>
                    ))
                  )}
                </select>
              )}
            </div>
            <div className="agent-field">
              <label htmlFor={`${ids}-model`}>{t('app.default_model')}</label>
              {editing ? (
                <input
                  id={`${ids}-model`}
                  type="text"
                  readOnly
                  value={edited !== undefined && edited.modelIds.length > 0 ? edited.modelIds.join(', ') : 'N/A'}
                />
              ) : (
                <select
                  id={`${ids}-model`}
                  value={form.modelId}
                  disabled={models.length === 0}
                  onChange={(event) => changeForm(props, (current) => ({ ...current, modelId: event.target.value }))}
                >
                  <option value="">N/A</option>
                  {models.map((id) => (
                    <option key={id} value={id}>
                      {id}
                    </option>
                  ))}
                </select>
              )}
            </div>
          </div>
          <div className="agent-field">
            <span className="agent-field-label">
              {t('app.linked_channel_object')} <LocalTag shown={editing} />
            </span>
            <div className="agent-linked">
              {form.linkedChannelProviders.length === 0 ? (
                <span className="agent-linked-empty">
                  {channels.length === 0 ? t('app.no_configured_channels_yet') : t('app.no_linked_channels_selected')}
                </span>
              ) : (
                form.linkedChannelProviders.map((id) => (
                  <span key={id} className="agent-linked-tag">
                    {channelLabel(id, record, agents, language, t)}
                    <button
                      type="button"
                      title={t('app.remove_linked_channel')}
                      aria-label={t('app.remove_linked_channel')}
                      onClick={() =>
                        changeForm(props, (current) => ({
                          ...current,
                          linkedChannelProviders: current.linkedChannelProviders.filter((linked) => linked !== id),
                        }))
                      }
                    >
                      ×
                    </button>
                  </span>
                ))
              )}
              <button type="button" className="agent-linked-add" disabled={channels.length === 0} onClick={() => openPicker(props)}>
                {t('app.add')}
              </button>
            </div>
            <p className="agent-field-hint">{t('app.channel_binding_is_optional_you_can_create_the_agent_first_and_bind_it_later')}</p>
          </div>
          <label className="agent-checkbox">
            <input
              type="checkbox"
              checked={form.isolated}
              disabled={editing}
              onChange={(event) => changeForm(props, (current) => ({ ...current, isolated: event.target.checked }))}
            />
            <span>
              <strong>{t('app.independent_agent')}</strong>
              <span className="agent-field-hint">{t('app.use_an_isolated_workspace_identity_and_long_term_memory_for_this_agent')}</span>
            </span>
          </label>
        </div>
        {message !== '' && (
          <p className={`agent-dialog-message${dialog.status === 'error' ? ' error' : ''}`} role={dialog.status === 'error' ? 'alert' : 'status'}>
            {message}
          </p>
        )}
        {missing.length > 0 && (
          <p className="agent-dialog-required" id={`${ids}-required`}>
            {t('app.fill_in_the_required_fields_fields').replace('{fields}', missing.join(language === 'zh-CN' ? '、' : ', '))}
          </p>
        )}
        <div className="agent-dialog-actions">
          {editing && !isDefault && (
            <button type="button" className="dialog-danger agent-delete-btn" disabled={creating} onClick={() => openDeleteDialog(props)}>
              {t('app.delete_agent')}
            </button>
          )}
          <span className="agent-dialog-spacer" />
          <button type="button" className="dialog-cancel" disabled={creating} onClick={() => closeAgentDialog(props)}>
            {t('app.cancel')}
          </button>
          <button
            type="button"
            className="dialog-primary agent-save-btn"
            disabled={!ready || creating}
            aria-describedby={missing.length > 0 ? `${ids}-required` : undefined}
            onClick={() => void saveAgent(props, language)}
          >
            {creating ? t('app.creating_agent') : editing ? t('app.save_agent') : t('app.create_agent')}
          </button>
        </div>
      </ModalDialog>

      {state.picker.open && <LinkedChannelPicker props={props} state={state} agents={agents} channels={channels} />}
    </>
  );
}

interface PickerProps {
  props: AgentsProps;
  state: AgentsSectionState;
  agents: AgentEntry[];
  channels: string[];
}

/** The linked-channel picker over the agent dialog: Escape or a click outside closes it alone. */
function LinkedChannelPicker({ props, state, agents, channels }: PickerProps) {
  const t = useTranslate();
  const language = useUiLanguage();
  return (
    <ModalDialog className="agent-picker" label={t('app.select_linked_channels')} onDismiss={() => closePicker(props, false)}>
      <h4>{t('app.select_linked_channels')}</h4>
      <ul>
        {channels.map((id) => (
          <li key={id}>
            <label>
              <input type="checkbox" checked={state.picker.selection.includes(id)} onChange={() => togglePicked(props, id)} />
              <span>{channelLabel(id, props.record, agents, language, t)}</span>
            </label>
          </li>
        ))}
      </ul>
      <div className="agent-dialog-actions">
        <button type="button" className="dialog-cancel" onClick={() => closePicker(props, false)}>
          {t('app.cancel')}
        </button>
        <button type="button" className="dialog-primary" onClick={() => closePicker(props, true)}>
          {t('app.confirm_selection')}
        </button>
      </div>
    </ModalDialog>
  );
}

function DetailsDialog({ entry, props }: { entry: AgentEntry; props: AgentsProps }) {
  const t = useTranslate();
  const language = useUiLanguage();
  const rows: [string, string][] = [
    ['app.agent_name', entry.name],
    ['app.role', entry.role],
    ['app.role_appellation', entry.appellation || entry.name],
    ['app.source_type', entry.source === 'default' ? t('app.default_agent') : t('app.custom_agent')],
    ['app.independent_agent', entry.isolated ? t('app.yes') : t('app.no')],
    ['app.agent_setting', agentSetting(entry, language, t)],
    ['app.associated_channel', channelText(entry.channelProvider, t)],
    ['app.model_provider', providerText(entry.modelProvider, t)],
    ['app.routing_bindings', shownBindings(entry).map((binding) => t(binding)).join(', ')],
    ['app.workspace', entry.workspace],
    ['app.agent_directory', entry.agentDir],
  ];
  return (
    <InstanceDialog
      title={t('app.quorvane_agent_details')}
      className="agent-details-mask"
      onCancel={() => closeDetails(props)}
      actions={
        <button type="button" className="dialog-primary" data-initial-focus onClick={() => closeDetails(props)}>
          {t('app.close')}
        </button>
      }
    >
      <dl className="agent-details">
        {rows.map(([label, value]) => (
          <div key={label}>
            <dt>{t(label)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
    </InstanceDialog>
  );
}

/** The gateway's agents of the open instance as cards, with their dialogs. */
function AgentsContent(props: AgentsProps) {
  const t = useTranslate();
  const shown = useShownText();
  const state = props.state ?? INITIAL_AGENTS_STATE;
  const agents = shownAgents(props.state, props.record);
  const details = detailsEntry(props.state, agents);
  const syncMessage = shown(state.sync.message);

  // Leaving the section forgets its dialogs and messages; the setState of the latest rendering does it.
  const latest = useRef(props.setState);
  latest.current = props.setState;
  useEffect(() => () => leaveAgentsSection({ setState: (change) => latest.current(change) }), []);

  const deleting = state.deleteDialog;
  return (
    <div className="agents-section">
      {syncMessage !== '' && (
        <p className={`agents-sync-message ${state.sync.status}`} role={state.sync.status === 'error' ? 'alert' : 'status'}>
          {syncMessage}
        </p>
      )}
      {agents.length === 0 ? (
        <div className="agents-empty">
          <h3>{t('app.agents')}</h3>
          <p>{t('app.no_agents_yet_click_add_agent_to_create_one')}</p>
        </div>
      ) : (
        <div className="agents-grid">
          {agents.map((entry) => (
            <AgentCard key={entry.id} entry={entry} props={props} />
          ))}
        </div>
      )}

      {state.dialog.open && <AgentDialog props={props} state={state} agents={agents} />}
      {details !== undefined && !state.dialog.open && <DetailsDialog entry={details} props={props} />}
      {deleting.name !== null && (
        <InstanceDialog
          title={t('app.delete_agent')}
          className="agent-delete-mask"
          onCancel={() => closeDeleteDialog(props)}
          actions={
            <>
              <button type="button" className="dialog-cancel" data-initial-focus disabled={deleting.status === 'deleting'} onClick={() => closeDeleteDialog(props)}>
                {t('app.cancel')}
              </button>
              <button type="button" className="dialog-danger" disabled={deleting.status === 'deleting'} onClick={() => void deleteAgent(props)}>
                {deleting.status === 'deleting' ? t('app.deleting') : t('app.delete')}
              </button>
            </>
          }
        >
          <p>{t('app.delete_this_agent_and_all_related_data')}</p>
          <p>
            <strong className="agent-delete-name">{deleting.name}</strong>
          </p>
          <p className="dialog-note">{t('app.deleting_an_agent_will_remove_the_agent_and_all_of_its_related_data_from_quorvane')}</p>
          {deleting.status === 'error' && (
            <p className="agent-delete-error" role="alert">
              {shown(deleting.message)}
            </p>
          )}
        </InstanceDialog>
      )}
    </div>
  );
}

/** The header's "Add Agent". */
function AgentsHeaderAction(props: AgentsProps) {
  const t = useTranslate();
  return (
    <button type="button" className="dashboard-main-action add-agent-btn" disabled={props.record === undefined} onClick={() => openCreateDialog(props)}>
      {t('app.add_agent')}
    </button>
  );
}

function agentCount(count: number, language: UiLanguage): string {
  return countText(count, language, { one: '{n} agent', other: '{n} agents', zh: '{n} 个 Agent' });
}

export const AGENTS_SECTION_SLOT: DashboardSectionSlot<'agents', AgentsSectionState> = {
  Content: AgentsContent,
  HeaderAction: AgentsHeaderAction,
  countBadge: (state: AgentsSectionState | undefined, record: InstanceRecord | undefined, language) =>
    record === undefined ? undefined : agentCount(shownAgents(state, record).length, language),
  sync: (context: DashboardSectionContext<'agents', AgentsSectionState>, { silent, markLoaded }) => syncAgents(context, { silent, markLoaded }),
};
