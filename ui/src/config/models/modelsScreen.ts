// What the model screens do: apply a provider's settings to the gateway,
// sign in to a provider and wait for the sign-in, change the default model,
// and the transient states that show it (saving, signing in, the dialog).
// One screen per place, like the forms it works on: per opening of the
// wizard and per opening of an instance's dashboard. Everything an
// operation sends to and writes back is captured when it starts, so a late
// answer lands on the record it was meant for, by id, or nowhere.
import { errorText, type RemoteQuorvaneConnectionRequest, runCommand, withRemote } from '../../bridge';
import {
  baseUrlRule,
  buildOAuthLoginPlan,
  buildRemoteAuthTunnel,
  credentialRequired,
  CUSTOM_PROVIDER_ID,
  findModelProvider,
  type ModelAuthOption,
  type ModelProviderEntry,
  type ModelProviderForm,
  type OAuthLoginPlan,
  type RemoteAuthTunnel,
  requiredAuthPluginId,
  resolveAuthOption,
  usesRemoteAuthTunnel,
} from '../../catalogs';
import { type InstanceRecord, type ProviderStatus, remoteFromRecord } from '../../instanceRecords';
import { NO_TEXT, type ShownText } from '../../skills/skillsScreen';
import { formOf, type ModelForms } from '../forms';
import type { ConfigFormsStore } from '../formsStore';
import { createListeners, useObserved } from '../observable';
import { type RecordsById, refreshRecordFromSnapshot } from '../readBackSync';
import { MODELS_TIMINGS, type ModelsTimings } from './timings';
import { currentDefaultRef } from './modelRefs';

export type ApplyStatus = 'idle' | 'saving' | 'success' | 'error';
export type SignInStatus = 'idle' | 'running' | 'success' | 'error';

export interface ModelsScreenState {
  apply: {
    status: ApplyStatus;
    message: ShownText;
    /** A saved provider whose credentials the gateway could not confirm. */
    note: ShownText;
  };
  signIn: { status: SignInStatus; message: ShownText };
  /** Dashboard: the reference the user picked as the new default model. */
  pendingDefaultRef: string;
  /** Dashboard: the "Add Model" dialog is open. */
  dialogOpen: boolean;
}

/** Where the screen's commands go, read when an operation starts. */
export interface ModelsTarget {
  /** "vps" for a remote host. */
  installType: 'local' | 'vps';
  /** The host every command carries; none for this machine. */
  remote: RemoteQuorvaneConnectionRequest | undefined;
  /** The record shown (dashboard); none in the wizard, where no record exists yet. */
  recordId: string | undefined;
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

/** What the form shows and the operations use for the chosen provider. */
export interface ProviderView {
  provider: ModelProviderEntry;
  form: ModelProviderForm;
  option: ModelAuthOption;
  plan: OAuthLoginPlan | undefined;
  needsCredential: boolean;
  /** The form's base URL, trimmed. */
  baseUrl: string;
  /**
   * How the base URL shows: an input for the custom provider and for every
   * option without an endpoint of its own, a read-only endpoint line
   * otherwise, nothing without one.
   */
  baseUrlField: 'input' | 'endpoint' | 'none';
  /** A save cannot go without a base URL (see `baseUrlRule`); for the others an empty input is left to the gateway. */
  baseUrlRequired: boolean;
  /**
   * Whether the save writes the provider's own entry: whenever there is a
   * base URL. Without one the gateway uses what it knows of the provider.
   */
  writesProviderConfig: boolean;
  /** The remote sign-in's tunnel, when the instance is remote and the option signs in through the local browser. */
  tunnel: RemoteAuthTunnel | undefined;
  /**
   * The option is applied without a credential and without a sign-in to
   * check (gcloud ADC, the AWS credential chain): the save is confirmed
   * with the gateway afterwards.
   */
  confirmAfterSave: boolean;
}

export function providerView(models: ModelForms, target: Pick<ModelsTarget, 'installType' | 'remote'>): ProviderView {
  const provider = findModelProvider(models.providerId);
  const form = formOf(models, provider.id);
  const option = resolveAuthOption(provider, form.authOptionId);
  const plan = buildOAuthLoginPlan(provider, option);
  const baseUrl = form.baseUrl.trim();
  const rule = baseUrlRule(provider, option.id);
  const ownsEndpoint = provider.id !== CUSTOM_PROVIDER_ID && rule === 'endpoint';
  const tunnelApplies =
    target.installType === 'vps' && plan !== undefined && usesRemoteAuthTunnel(option, plan) && (target.remote?.host?.trim() ?? '') !== '';
  return {
    provider,
    form,
    option,
    plan,
    needsCredential: credentialRequired(option),
    baseUrl,
    baseUrlField: !ownsEndpoint ? 'input' : baseUrl !== '' ? 'endpoint' : 'none',
    baseUrlRequired: rule !== 'known',
    writesProviderConfig: baseUrl !== '',
    tunnel: tunnelApplies ? buildRemoteAuthTunnel(option, plan, target.remote) : undefined,
    confirmAfterSave: plan === undefined && option.mode === 'oauth' && !credentialRequired(option),
  };
}

/** The models a save sends: the provider's chosen catalog models in catalog order, then the other chosen ids. */
export function modelsToSave(provider: ModelProviderEntry, selected: readonly string[]): { id: string; name: string }[] {
  const catalog = provider.models.filter((model) => selected.includes(model.id)).map(({ id, name }) => ({ id, name }));
  const catalogIds = new Set(provider.models.map((model) => model.id));
  const others = selected.filter((id) => !catalogIds.has(id)).map((id) => ({ id, name: id }));
  return [...catalog, ...others];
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
const IDLE_SIGN_IN: ModelsScreenState['signIn'] = { status: 'idle', message: NO_TEXT };

export function initialModelsState(pendingDefaultRef = ''): ModelsScreenState {
  return { apply: IDLE_APPLY, signIn: IDLE_SIGN_IN, pendingDefaultRef, dialogOpen: false };
}

const CLI_MISSING: ShownText = { key: 'app.quorvane_cli_is_not_available_please_install_it_first', text: '' };

/** A failure text as it is shown: the command's own text, or the CLI hint when there is none. */
function failure(text: string): ShownText {
  const trimmed = text.trim();
  return trimmed === '' ? CLI_MISSING : { text: trimmed };
}

const TUNNEL_OPENED = 'Opened local SSH tunnel terminal for OAuth login';
const TERMINAL_OPENED = 'Opened terminal for OAuth login';

function signInWaitingMessage(reply: string): ShownText {
  if (reply.includes(TUNNEL_OPENED)) {
    return { key: 'app.waiting_for_oauth_authorization_in_local_browser', text: '' };
  }
  if (reply.includes(TERMINAL_OPENED)) {
    return { key: 'app.waiting_for_oauth_authorization_in_terminal', text: '' };
  }
  return { key: reply.trim() === '' ? 'OAuth login completed.' : reply, text: '' };
}

class StopSignal extends Error {}

export function createModelsScreen(host: ModelsScreenHost, initial: ModelsScreenState = initialModelsState()): ModelsScreen {
  let state = initial;
  let disposed = false;
  let signInRun = 0;
  let cancelWait: (() => void) | undefined;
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

  function stopSignIn(): void {
    signInRun += 1;
    cancelWait?.();
    cancelWait = undefined;
    if (state.signIn.status === 'running') {
      set({ signIn: IDLE_SIGN_IN });
    }
  }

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
      setScreenStatus(provider.id, 'error');
      setRecordStatus(target.recordId, provider.id, 'error');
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
    setScreenStatus(provider.id, 'success');
    const selectedTrimmed = [...new Set(selection.map((id) => id.trim()).filter((id) => id !== ''))];
    updateRecord(target.recordId, (record) => {
      const previous = record.models ?? ({} as Partial<InstanceRecord['models']>);
      const cached = Array.isArray(previous.cachedProviders) ? previous.cachedProviders.filter((entry) => entry?.providerId !== provider.id) : [];
      return {
        ...record,
        models: {
          ...(previous as InstanceRecord['models']),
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
        setScreenStatus(provider.id, 'pending');
        setRecordStatus(target.recordId, provider.id, 'pending');
      }
    }
  }

  async function signInModelProvider(): Promise<void> {
    if (disposed || state.signIn.status === 'running') {
      return;
    }
    const target = host.target();
    const view = providerView(host.forms.snapshot().models, target);
    const { provider, plan, tunnel } = view;
    if (plan === undefined) {
      return;
    }
    signInRun += 1;
    const run = signInRun;
    const live = () => !disposed && run === signInRun;
    const fail = (message: ShownText) => {
      if (!live()) {
        return;
      }
      set({ signIn: { status: 'error', message } });
      setScreenStatus(provider.id, 'error');
      setRecordStatus(target.recordId, provider.id, 'error');
    };
    const wait = (ms: number) =>
      new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => {
          cancelWait = undefined;
          resolve();
        }, ms);
        cancelWait = () => {
          clearTimeout(timer);
          reject(new StopSignal());
        };
      });

    set({ signIn: { status: 'running', message: NO_TEXT } });
    setScreenStatus(provider.id, 'pending');

    let reply: { success: boolean; message: string };
    try {
      reply = await runCommand(
        'run_model_auth_login',
        withRemote(
          {
            providerId: plan.providerId,
            ...(plan.methodId === undefined ? {} : { methodId: plan.methodId }),
            loginMode: plan.loginMode,
            ...(tunnel === undefined ? {} : { remoteTunnelPort: tunnel.callbackPort }),
          },
          target.remote,
        ),
      );
    } catch (error) {
      fail(failure(errorText(error)));
      return;
    }
    if (!live()) {
      return;
    }
    if (reply.success !== true) {
      fail(failure(typeof reply.message === 'string' ? reply.message : ''));
      return;
    }
    set({ signIn: { status: 'running', message: signInWaitingMessage(typeof reply.message === 'string' ? reply.message : '') } });

    const limit = tunnel === undefined ? timings.signInMaxPolls : timings.signInMaxPollsTunnel;
    for (let attempt = 0; attempt < limit; attempt += 1) {
      try {
        if (attempt > 0) {
          await wait(timings.signInPollIntervalMs);
        }
        if (!live()) {
          return;
        }
        const status = await runCommand(
          'check_model_auth_status',
          withRemote({ providerId: plan.providerId, expectedAuthMode: plan.expectedAuthMode }, target.remote),
        );
        if (!live()) {
          return;
        }
        if (status.verified === true) {
          set({ signIn: { status: 'success', message: { key: 'app.oauth_login_verified', text: '' } } });
          setScreenStatus(provider.id, 'success');
          setRecordStatus(target.recordId, provider.id, 'success');
          return;
        }
      } catch (error) {
        if (error instanceof StopSignal) {
          return;
        }
        fail(failure(errorText(error)));
        return;
      }
    }
    fail({ key: 'app.oauth_not_completed_yet_please_finish_authorization_and_try_again', text: '' });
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
    signInModelProvider,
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

/** The state of a models screen for a component; null without a screen. */
export function useModelsScreenState(screen: ModelsScreen): ModelsScreenState;
export function useModelsScreenState(screen: ModelsScreen | null): ModelsScreenState | null;
export function useModelsScreenState(screen: ModelsScreen | null): ModelsScreenState | null {
  return useObserved(screen);
}
