// What the model screens do: apply a provider's settings to the gateway
// (with a key, or a sign-in or credential chain confirmed with the gateway),
// change the default model, and the transient states that show it (saving,
// signing in, the dialog). The sign-in itself is modelSignIn.ts; what the
// form shows for the chosen provider, providerView.ts.
// One screen per place, like the forms it works on: per opening of the
// wizard and per opening of an instance's dashboard. Everything an
// operation sends to and writes back is captured when it starts, so a late
// answer lands on the record it was meant for, by id, or nowhere.
import { errorText, runCommand, withRemote } from '../../bridge';
import { findModelProvider, requiredAuthPluginId } from '../../catalogs';
import { type ApplyOutcome, type InstanceRecord, type ProviderStatus, remoteFromRecord } from '../../instanceRecords';
import { NO_TEXT, type ShownText } from '../../i18n';
import { withApplyOutcome } from '../../configForms/forms';
import type { ConfigFormsStore } from '../../configForms/formsStore';
import { createListeners } from '../../common/observable';
import { type RecordsById, refreshRecordFromSnapshot } from '../readBackSync';
import { createModelSignIn, failure, IDLE_SIGN_IN, type SignInState } from './modelSignIn';
import { type ModelsTarget, modelsToSave, providerView } from './providerView';
import { MODELS_TIMINGS, type ModelsTimings } from './timings';
import { currentDefaultRef } from './modelRefs';

export type ApplyStatus = 'idle' | 'saving' | 'success' | 'error';

export interface ModelsScreenState {
  apply: {
    status: ApplyStatus;
    message: ShownText;
    /** A saved provider whose credentials the gateway could not confirm. */
    note: ShownText;
  };
  signIn: SignInState;
  /** Dashboard: the reference the user picked as the new default model. */
  pendingDefaultRef: string;
  /** Dashboard: the "Add Model" dialog is open. */
  dialogOpen: boolean;
}

export interface ModelsScreenHost {
  forms: ConfigFormsStore;
  target(): ModelsTarget;
  /** The record list, for the dashboard; the wizard has none. */
  records?: RecordsById;
  /** Told whether an apply or a sign-in runs (the wizard keeps Continue disabled meanwhile). */
  onBusyChange?(busy: boolean): void;
  now?(): number;
  timings?: ModelsTimings;
}

export interface ModelsScreen {
  snapshot(): ModelsScreenState;
  subscribe(listener: () => void): () => void;
  /** Another provider: its models become the selection, messages clear, a running sign-in stops. */
  selectProvider(providerId: string): void;
  chooseAuthOption(optionId: string): void;
  applyModelSettings(options?: { closeDialogOnSuccess?: boolean }): Promise<void>;
  signInModelProvider(): Promise<void>;
  updatePrimaryModel(): Promise<void>;
  setPendingDefaultRef(ref: string): void;
  openAddModelDialog(): void;
  closeAddModelDialog(): void;
  /** Ends a running sign-in's polling (the screen was left); its late answers change nothing. */
  stopSignIn(): void;
  /** Everything later is dropped: the screen belongs to a closed opening. */
  dispose(): void;
}

const IDLE_APPLY: ModelsScreenState['apply'] = { status: 'idle', message: NO_TEXT, note: NO_TEXT };

export function initialModelsState(pendingDefaultRef = ''): ModelsScreenState {
  return { apply: IDLE_APPLY, signIn: IDLE_SIGN_IN, pendingDefaultRef, dialogOpen: false };
}

export function createModelsScreen(host: ModelsScreenHost, initial: ModelsScreenState = initialModelsState()): ModelsScreen {
  let state = initial;
  let disposed = false;
  const listeners = createListeners();
  const timings = host.timings ?? MODELS_TIMINGS;
  const now = host.now ?? Date.now;
  // Forms replaced as a whole (another record loaded): what the screen was doing belongs to the old ones.
  const stopReloads = host.forms.onReload(() => {
    stopSignIn();
    if (state.apply.status !== 'saving') {
      set({ apply: IDLE_APPLY });
    }
  });

  function set(change: Partial<ModelsScreenState>): void {
    if (disposed) {
      return;
    }
    const busyBefore = isBusy(state);
    state = { ...state, ...change };
    listeners.notify();
    const busyAfter = isBusy(state);
    if (busyAfter !== busyBefore) {
      host.onBusyChange?.(busyAfter);
    }
  }

  const isBusy = (current: ModelsScreenState) => current.apply.status === 'saving' || current.signIn.status === 'running';

  /** A record change for the record an operation started on; nothing in the wizard. */
  function updateRecord(recordId: string | undefined, change: (record: InstanceRecord) => InstanceRecord): void {
    if (recordId !== undefined && host.records !== undefined) {
      host.records.update(recordId, change);
    }
  }

  function setRecordStatus(recordId: string | undefined, providerId: string, status: ProviderStatus): void {
    // Only the status: the record's provider stays with its own key, so a key
    // typed for one provider is never offered to another one later.
    updateRecord(recordId, (record) => ({
      ...record,
      models: { ...record.models, providerStatus: { ...record.models?.providerStatus, [providerId]: status } },
    }));
  }

  function setScreenStatus(providerId: string, status: ProviderStatus): void {
    if (!disposed) {
      host.forms.setModelStatus(providerId, status);
    }
  }

  /**
   * How an apply ended, in the screen and the record it started for, kept
   * over what the gateway reports later; none when the gateway could not
   * confirm what was saved.
   */
  function applyEnded(recordId: string | undefined, providerId: string, outcome: ApplyOutcome | undefined): void {
    if (!disposed) {
      host.forms.setApplyOutcome('models', providerId, outcome);
    }
    updateRecord(recordId, (record) => ({
      ...record,
      models: {
        ...record.models,
        providerStatus: { ...record.models?.providerStatus, [providerId]: outcome ?? 'pending' },
        lastApplyByProvider: withApplyOutcome(record.models?.lastApplyByProvider, providerId, outcome),
      },
    }));
  }

  const signIn = createModelSignIn(
    {
      target: () => host.target(),
      models: () => host.forms.snapshot().models,
      disposed: () => disposed,
      timings,
      setScreenStatus,
      setRecordStatus,
    },
    { get: () => state.signIn, set: (next) => set({ signIn: next }) },
  );
  const stopSignIn = signIn.stop;

  function refreshAfterSave(recordId: string | undefined): Promise<void> {
    if (recordId === undefined || host.records === undefined) {
      return Promise.resolve();
    }
    return refreshRecordFromSnapshot(host.records, recordId, {
      now,
      onStatuses(statuses) {
        if (!disposed && host.target().recordId === recordId) {
          host.forms.overlayStatuses(statuses);
        }
      },
    });
  }

  async function applyModelSettings({ closeDialogOnSuccess = false } = {}): Promise<void> {
    if (disposed || isBusy(state)) {
      return;
    }
    const forms = host.forms.snapshot().models;
    const target = host.target();
    const view = providerView(forms, target);
    const { provider, form, option, plan } = view;
    const local = target.installType !== 'vps';
    const selection = [...forms.selectedModelIds];
    const models = modelsToSave(provider, selection);

    const fail = (message: ShownText) => {
      set({ apply: { status: 'error', message, note: NO_TEXT } });
      applyEnded(target.recordId, provider.id, 'error');
    };
    const saving = (key: string) => set({ apply: { status: 'saving', message: { key, text: '' }, note: NO_TEXT } });

    if (view.needsCredential && form.credential.trim() === '') {
      fail({ key: 'app.credential_is_required_for_this_provider', text: '' });
      return;
    }
    // The gateway refuses a provider entry without an endpoint; say so before sending anything.
    if (view.baseUrlRequired && view.baseUrl === '') {
      fail({ key: 'app.base_url_is_required_for_this_provider', text: '' });
      return;
    }
    if (models.length === 0) {
      fail({ key: 'app.select_at_least_one_model_before_applying_settings', text: '' });
      return;
    }

    saving('app.preparing_quorvane_runtime');
    if (local) {
      try {
        await runCommand('prepare_quorvane_runtime', { ensureGateway: true });
      } catch (error) {
        fail({ key: 'app.failed_to_prepare_quorvane_runtime', text: errorText(error).trim() });
        return;
      }
      const pluginId = requiredAuthPluginId(option);
      if (pluginId !== undefined) {
        saving('app.preparing_provider_dependencies');
        try {
          await runCommand('prepare_quorvane_provider', { providerId: provider.id, pluginId });
        } catch (error) {
          fail({ key: 'app.failed_to_prepare_provider_dependencies', text: errorText(error).trim() });
          return;
        }
      }
    }

    if (plan !== undefined) {
      try {
        const status = await runCommand(
          'check_model_auth_status',
          withRemote({ providerId: plan.providerId, expectedAuthMode: plan.expectedAuthMode }, target.remote),
        );
        if (status.verified !== true) {
          fail({ key: 'app.oauth_not_completed_yet_please_finish_authorization_and_try_again', text: '' });
          return;
        }
      } catch (error) {
        fail(failure(errorText(error)));
        return;
      }
    }

    saving('app.saving');
    const savedProviderId = option.providerIdOverride?.trim() || provider.id;
    const credential = form.credential.trim();
    let configPath: string;
    try {
      const reply = await runCommand(
        'save_quorvane_models_config',
        withRemote(
          {
            providerId: savedProviderId,
            providerLabel: provider.label,
            authMode: option.mode,
            ...(option.envVar === undefined ? {} : { envVar: option.envVar }),
            ...(credential === '' ? {} : { credential }),
            ...(view.baseUrl === '' ? {} : { baseUrl: view.baseUrl }),
            apiAdapter: provider.apiAdapter,
            writeProviderConfig: view.writesProviderConfig,
            providerConfigExtras: { ...(provider as { providerConfigExtras?: Record<string, unknown> }).providerConfigExtras, ...option.providerConfigExtras },
            models,
          },
          target.remote,
        ),
      );
      configPath = reply.configPath;
    } catch (error) {
      fail({ key: 'app.failed_to_apply_model_settings', text: errorText(error).trim() });
      return;
    }

    set({
      apply: { status: 'success', message: { key: 'app.saved_to_quorvane_config', text: configPath }, note: NO_TEXT },
      ...(closeDialogOnSuccess ? { dialogOpen: false } : {}),
    });
    if (!disposed) {
      host.forms.setApplyOutcome('models', provider.id, 'success');
    }
    const selectedTrimmed = [...new Set(selection.map((id) => id.trim()).filter((id) => id !== ''))];
    updateRecord(target.recordId, (record) => {
      const previous = record.models ?? ({} as Partial<InstanceRecord['models']>);
      const cached = Array.isArray(previous.cachedProviders) ? previous.cachedProviders.filter((entry) => entry?.providerId !== provider.id) : [];
      return {
        ...record,
        models: {
          ...previous,
          provider: provider.id,
          apiKey: credential,
          authMode: option.mode,
          envVar: option.envVar,
          baseUrl: view.baseUrl,
          apiAdapter: provider.apiAdapter,
          usesProviderConfig: view.writesProviderConfig,
          selectedModelIds: selection,
          defaultModelRef: selection.length > 0 ? `${provider.id}/${selection[0]}` : previous.defaultModelRef,
          lastRefreshedAt: now(),
          cachedProviders: [
            ...cached,
            { providerId: provider.id, authMode: option.mode, baseUrl: view.baseUrl, hasCredential: credential !== '', selectedModelIds: selectedTrimmed },
          ],
          providerStatus: { ...previous.providerStatus, [provider.id]: 'success' },
          lastApplyByProvider: withApplyOutcome(previous.lastApplyByProvider, provider.id, 'success'),
        },
      };
    });
    await refreshAfterSave(target.recordId);

    if (view.confirmAfterSave) {
      let unverified: ShownText | undefined;
      try {
        const status = await runCommand('check_model_auth_status', withRemote({ providerId: savedProviderId, expectedAuthMode: 'any' as const }, target.remote));
        unverified = status.verified === true ? undefined : { key: 'app.credentials_not_verified_yet', text: String(status.message ?? '').trim() };
      } catch (error) {
        unverified = { key: 'app.credentials_not_verified_yet', text: errorText(error).trim() };
      }
      if (unverified !== undefined) {
        if (state.apply.status === 'success') {
          set({ apply: { ...state.apply, note: unverified } });
        }
        applyEnded(target.recordId, provider.id, undefined);
      }
    }
  }

  async function updatePrimaryModel(): Promise<void> {
    const target = host.target();
    const record = target.recordId === undefined ? undefined : host.records?.read(target.recordId);
    const pending = state.pendingDefaultRef.trim();
    if (disposed || record === undefined || state.apply.status === 'saving' || pending === '' || pending === currentDefaultRef(record)) {
      return;
    }
    const recordId = record.id;
    set({ apply: { status: 'saving', message: { key: 'app.saving', text: '' }, note: NO_TEXT } });
    try {
      const reply = await runCommand('save_quorvane_primary_model', withRemote({ primaryModelRef: pending }, remoteFromRecord(record)));
      set({ apply: { status: 'success', message: { key: 'app.updated_default_model', text: reply.configPath }, note: NO_TEXT } });
      updateRecord(recordId, (latest) => ({ ...latest, models: { ...latest.models, defaultModelRef: pending, lastRefreshedAt: now() } }));
      await refreshAfterSave(recordId);
    } catch (error) {
      set({ apply: { status: 'error', message: { key: 'app.failed_to_update_default_model', text: errorText(error).trim() }, note: NO_TEXT } });
    }
  }

  return {
    snapshot: () => state,
    subscribe: listeners.subscribe,
    selectProvider(providerId) {
      if (disposed || providerId === host.forms.snapshot().models.providerId) {
        return;
      }
      stopSignIn();
      host.forms.selectModelProvider(providerId);
      if (state.apply.status !== 'saving') {
        set({ apply: IDLE_APPLY, signIn: IDLE_SIGN_IN });
      } else {
        set({ signIn: IDLE_SIGN_IN });
      }
    },
    chooseAuthOption(optionId) {
      if (disposed) {
        return;
      }
      // Another option signs in another way: a running sign-in belongs to the old one.
      stopSignIn();
      host.forms.chooseAuthOption(optionId);
    },
    applyModelSettings,
    signInModelProvider: signIn.signIn,
    updatePrimaryModel,
    setPendingDefaultRef(ref) {
      if (ref !== state.pendingDefaultRef) {
        set({ pendingDefaultRef: ref });
      }
    },
    openAddModelDialog() {
      if (disposed) {
        return;
      }
      stopSignIn();
      host.forms.selectModelProvider(findModelProvider(undefined).id);
      set({ dialogOpen: true, ...(state.apply.status === 'saving' ? {} : { apply: IDLE_APPLY }), signIn: IDLE_SIGN_IN });
    },
    closeAddModelDialog() {
      if (state.apply.status !== 'saving' && state.dialogOpen) {
        set({ dialogOpen: false });
      }
    },
    stopSignIn,
    dispose() {
      stopSignIn();
      stopReloads();
      disposed = true;
      listeners.clear();
    },
  };
}
