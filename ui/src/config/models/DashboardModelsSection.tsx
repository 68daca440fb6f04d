import '../config.css';
import './models.css';

import { useEffect, useId } from 'react';

import { catalogProviderOf, MODEL_PROVIDERS, modelDisplayName, modelRefBelongsTo, modelRefFor } from '../../catalogs';
import type { DashboardSectionProps, DashboardSectionSlot } from '../../common/dashboardSection';
import { countText, type UiLanguage, useShownText, useTranslate, useUiLanguage } from '../../i18n';
import type { CachedModelProvider } from '../../instanceRecords';
import { ModalDialog } from '../../common/ModalDialog';
import { useObserved } from '../../common/observable';
import { dashboardSectionScreen, dashboardTargetOf, syncConfigSection } from '../dashboardForms';
import { type ConfigFormsStore, useConfigForms } from '../../configForms/formsStore';
import { ModelsCard } from './ModelsCard';
import { currentDefaultRef } from './modelRefs';
import { createModelsScreen, initialModelsState, type ModelsScreen } from './modelsScreen';
import { providerView } from './providerView';
import { ProviderForm } from './ProviderForm';

type Props = DashboardSectionProps<'models'>;

// One screen for the open instance, disposed with its opening.
const modelsScreen = dashboardSectionScreen((host) =>
  createModelsScreen(
    { forms: host.forms, target: () => dashboardTargetOf(host.record()), records: host.records },
    initialModelsState(host.openedWith?.models?.defaultModelRef?.trim() ?? ''),
  ),
);

/** "<n> models" against "<n> 个模型". */
function modelCount(count: number, language: UiLanguage): string {
  return countText(count, language, { one: '{n} model', other: '{n} models', zh: '{n} 个模型' });
}

function providerLabel(providerId: string, t: (text: string) => string): string {
  const provider = catalogProviderOf(providerId);
  return provider === undefined ? providerId : t(provider.label);
}

/** The header's actions: make the picked model the default, and add a provider. */
function ModelsHeaderActions(props: Props) {
  const t = useTranslate();
  const { screen } = modelsScreen.useScreen(props);
  const state = useObserved(screen);
  const saving = state.apply.status === 'saving';
  const pending = state.pendingDefaultRef.trim();
  const canUpdate = pending !== '' && pending !== currentDefaultRef(props.record) && !saving;
  return (
    <>
      <button type="button" className="dashboard-main-action secondary models-update-btn" disabled={!canUpdate} onClick={() => void screen.updatePrimaryModel()}>
        {saving ? t('app.saving') : t('app.update')}
      </button>
      <button type="button" className="dashboard-main-action models-add-btn" onClick={() => screen.openAddModelDialog()}>
        {t('app.add_model')}
      </button>
    </>
  );
}

interface OverviewCardProps {
  entry: CachedModelProvider;
  currentRef: string;
  pendingRef: string;
  onPick(ref: string): void;
}

function OverviewCard({ entry, currentRef, pendingRef, onPick }: OverviewCardProps) {
  const t = useTranslate();
  const language = useUiLanguage();
  const provider = catalogProviderOf(entry.providerId);
  const ids = Array.isArray(entry.selectedModelIds) ? entry.selectedModelIds : [];
  const baseUrl = typeof entry.baseUrl === 'string' ? entry.baseUrl.trim() : '';
  return (
    <article className="models-overview-card" data-provider-id={entry.providerId}>
      <div className="models-overview-card-head">
        <h4>{providerLabel(entry.providerId, t)}</h4>
        {modelRefBelongsTo(currentRef, entry.providerId) && <span className="models-overview-pill active">{t('app.active')}</span>}
        {provider !== undefined && (
          <a className="config-doc-link-inline" href={provider.docsUrl} target="_blank" rel="noreferrer">
            {t('app.provider_docs')}
          </a>
        )}
      </div>
      <p className="models-overview-meta">
        <span>{modelCount(ids.length, language)}</span>
        {baseUrl !== '' && <span className="models-overview-url">{baseUrl}</span>}
      </p>
      <div className="models-overview-tags">
        {ids.map((id) => {
          const ref = modelRefFor(entry.providerId, id, currentRef);
          const isDefault = ref === currentRef;
          const isSelected = pendingRef !== '' && modelRefFor(entry.providerId, id, pendingRef) === pendingRef;
          return (
            <button
              key={id}
              type="button"
              className={`models-overview-tag${isDefault ? ' default' : ''}${isSelected ? ' selected' : ''}`}
              aria-pressed={isSelected}
              data-model-ref={ref}
              onClick={() => onPick(modelRefFor(entry.providerId, id, pendingRef))}
            >
              <span>{provider === undefined ? id : modelDisplayName(provider.id, id)}</span>
              {isDefault && <span className="models-overview-inline-pill">{t('app.default')}</span>}
              {isSelected && !isDefault && <span className="models-overview-inline-pill">{t('app.as_default')}</span>}
            </button>
          );
        })}
      </div>
    </article>
  );
}

interface AddModelDialogProps {
  screen: ModelsScreen;
  store: ConfigFormsStore;
  props: Props;
}

/** The form of the wizard's step in a dialog, with a provider drop-down in place of the list. */
function AddModelDialog({ screen, store, props }: AddModelDialogProps) {
  const t = useTranslate();
  const ids = useId();
  const state = useObserved(screen);
  const forms = useConfigForms(store);
  const remote = props.remote;
  const view = providerView(forms.models, { installType: props.record?.installType === 'vps' ? 'vps' : 'local', remote });
  const saving = state.apply.status === 'saving';
  const signingIn = state.signIn.status === 'running';

  return (
    <ModalDialog className="agent-dialog models-add-dialog" maskClassName="models-add-mask" labelledBy={`${ids}-title`} onDismiss={() => screen.closeAddModelDialog()}>
      <h3 id={`${ids}-title`}>{t('app.add_model')}</h3>
      <p className="models-add-dialog-copy">{t('app.select_a_model_provider_then_configure_credentials_and_models_to_add')}</p>
      <div className="models-add-dialog-body">
        <section className="engine-card models-provider-select-card">
          <label className="models-form-label">
            <span>{t('app.model_provider')}</span>
            <select value={forms.models.providerId} onChange={(event) => screen.selectProvider(event.target.value)}>
              {MODEL_PROVIDERS.map((provider) => (
                <option key={provider.id} value={provider.id}>
                  {t(provider.label)}
                </option>
              ))}
            </select>
          </label>
        </section>
        <ProviderForm screen={screen} state={state} store={store} view={view} remote={remote} showApply={false} />
        <ModelsCard store={store} models={forms.models} view={view} />
      </div>
      <div className="agent-dialog-actions models-add-dialog-footer">
        <div className="agent-dialog-actions-right">
          <button type="button" className="delete-cancel-btn" disabled={saving} onClick={() => screen.closeAddModelDialog()}>
            {t('app.cancel')}
          </button>
          <button
            type="button"
            className="delete-confirm-btn"
            disabled={saving || signingIn}
            onClick={() => void screen.applyModelSettings({ closeDialogOnSuccess: true })}
          >
            {saving ? t('app.saving') : t('app.add_model')}
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}

/** The dashboard's models section: the configured providers and their models, and the "Add Model" dialog. */
function ModelsSectionContent(props: Props) {
  const t = useTranslate();
  const language = useUiLanguage();
  const shown = useShownText();
  const { screen, forms: store } = modelsScreen.useScreen(props);
  const state = useObserved(screen);
  const record = props.record;

  // The pick of a new default starts from the record's default whenever that changes.
  const storedDefault = record?.models?.defaultModelRef?.trim() ?? '';
  useEffect(() => {
    screen.setPendingDefaultRef(storedDefault);
  }, [screen, record?.id, storedDefault]);

  // Leaving the section ends a sign-in that waits for it and closes the dialog.
  useEffect(
    () => () => {
      screen.stopSignIn();
      screen.closeAddModelDialog();
    },
    [screen],
  );

  const currentRef = currentDefaultRef(record);
  const cached = (Array.isArray(record?.models?.cachedProviders) ? record.models.cachedProviders : [])
    .filter((entry) => typeof entry?.providerId === 'string')
    .map((entry) => ({ entry, label: providerLabel(entry.providerId, t) }))
    .sort((a, b) => a.label.localeCompare(b.label, language))
    .map(({ entry }) => entry);
  const message = state.dialogOpen ? '' : shown(state.apply.message);
  const note = state.dialogOpen ? '' : shown(state.apply.note);

  return (
    <div className="models-overview-page">
      {message !== '' && (
        <p className={`models-save-message ${state.apply.status}`} role={state.apply.status === 'error' ? 'alert' : 'status'}>
          {message}
        </p>
      )}
      {note !== '' && <p className="models-save-message warning">{note}</p>}
      {cached.length === 0 ? (
        <div className="models-overview-empty">
          <strong>{t('app.no_configured_models_yet')}</strong>
          <p>{t('app.add_your_first_model_provider_to_start_using_quorvane')}</p>
        </div>
      ) : (
        <div className="models-overview-groups">
          {cached.map((entry) => (
            <OverviewCard
              key={entry.providerId}
              entry={entry}
              currentRef={currentRef}
              pendingRef={state.pendingDefaultRef.trim()}
              onPick={(ref) => screen.setPendingDefaultRef(ref)}
            />
          ))}
        </div>
      )}
      {state.dialogOpen && <AddModelDialog screen={screen} store={store} props={props} />}
    </div>
  );
}

/** The models section's slot in the dashboard. */
export const MODELS_SECTION_SLOT: DashboardSectionSlot<'models'> = {
  Content: ModelsSectionContent,
  HeaderAction: ModelsHeaderActions,
  sync: syncConfigSection,
};
