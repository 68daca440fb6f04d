// The form and settings store of the model, channel and web-tool screens.
// One store per place that shows them: one per opening of the setup wizard
// and one per opening of an instance's dashboard (dashboardForms.ts), so
// that the wizard never resets what the dashboard shows, nor the reverse.
// It lives outside React so that a step or section change keeps what was
// typed, and a late answer can still reach it through the store's handle.
import type { SetupSnapshotResponse } from '../bridge';
import type { SettingsMap } from '../catalogs';
import type { ApplyOutcome, InstanceRecord, ProviderStatus } from '../instanceRecords';
import {
  addCustomModel,
  chooseAuthOption,
  type ConfigForms,
  editModelForm,
  editSettings,
  freshConfigForms,
  type ModelFormEdit,
  selectModelProvider,
  selectSettingsRow,
  setApplyOutcome,
  setModelStatus,
  setSettingsStatus,
  type SettingsKind,
  toggleModel,
} from './forms';
import { createListeners, useObserved } from '../common/observable';
import {
  applySnapshotToForms,
  loadFormsFromRecord,
  overlayStatuses,
  type ProviderStatusResponse,
  type StatusMaps,
  statusesFromProviderStatus,
} from './readBack';

/** Why the forms changed as a whole: screens drop their transient states (saving, signing in, QR) on it. */
export type FormsReload = 'reset' | 'record';

export interface ConfigFormsStore {
  snapshot(): ConfigForms;
  subscribe(listener: () => void): () => void;
  /** Called when the forms were replaced as a whole (`reset`, `loadFromRecord`); returns the unsubscribe. */
  onReload(listener: (reason: FormsReload) => void): () => void;
  /** Any change; the named operations below are the usual ones. */
  update(change: (forms: ConfigForms) => ConfigForms): void;

  // Models
  selectModelProvider(providerId: string): void;
  chooseAuthOption(optionId: string): void;
  editModelForm(providerId: string, edit: ModelFormEdit): void;
  toggleModel(modelId: string): void;
  addCustomModel(): void;
  setModelStatus(providerId: string, status: ProviderStatus): void;

  // Channels and web tools
  selectSettingsRow(kind: SettingsKind, rowId: string): void;
  editSettings(kind: SettingsKind, rowId: string, edit: SettingsMap): void;
  setSettingsStatus(kind: SettingsKind, rowId: string, status: ProviderStatus): void;
  /**
   * An apply ended (a channel's login, too): the row's status, kept over what
   * the gateway reports later; undefined forgets it (a cleared session).
   */
  setApplyOutcome(kind: 'models' | SettingsKind, rowId: string, outcome: ApplyOutcome | undefined): void;

  // What the gateway says
  /** An existing configuration into the forms (wizard). */
  applySnapshot(snapshot: SetupSnapshotResponse): void;
  /** The gateway's provider status read into the three status maps. */
  applyProviderStatus(status: ProviderStatusResponse): void;
  /** Statuses computed elsewhere (a read-back into the record shown) over the maps. */
  overlayStatuses(statuses: Partial<StatusMaps>): void;
  /** The forms of a record, over the statuses the screen has. */
  loadFromRecord(record: InstanceRecord | undefined): void;
  /** Back to fresh forms. */
  reset(): void;
}

export function createConfigFormsStore(initial: ConfigForms = freshConfigForms()): ConfigFormsStore {
  let state = initial;
  const listeners = createListeners();
  const reloadListeners = createListeners<[FormsReload]>();

  function update(change: (forms: ConfigForms) => ConfigForms): void {
    const next = change(state);
    if (next === state) {
      return;
    }
    state = next;
    listeners.notify();
  }

  function reload(next: ConfigForms, reason: FormsReload): void {
    update(() => next);
    reloadListeners.notify(reason);
  }

  const models = (change: (current: ConfigForms['models']) => ConfigForms['models']) =>
    update((forms) => {
      const next = change(forms.models);
      return next === forms.models ? forms : { ...forms, models: next };
    });
  const settings = (kind: SettingsKind, change: <S extends ConfigForms[SettingsKind]>(current: S) => S) =>
    update((forms) => {
      const next = change(forms[kind]);
      return next === forms[kind] ? forms : { ...forms, [kind]: next };
    });

  return {
    snapshot: () => state,
    subscribe: listeners.subscribe,
    onReload: reloadListeners.subscribe,
    update,
    selectModelProvider: (providerId) => models((current) => selectModelProvider(current, providerId)),
    chooseAuthOption: (optionId) => models((current) => chooseAuthOption(current, optionId)),
    editModelForm: (providerId, edit) => models((current) => editModelForm(current, providerId, edit)),
    toggleModel: (modelId) => models((current) => toggleModel(current, modelId)),
    addCustomModel: () => models(addCustomModel),
    setModelStatus: (providerId, status) => models((current) => setModelStatus(current, providerId, status)),
    selectSettingsRow: (kind, rowId) => settings(kind, (current) => selectSettingsRow(current, kind, rowId)),
    editSettings: (kind, rowId, edit) => settings(kind, (current) => editSettings(current, rowId, edit)),
    setSettingsStatus: (kind, rowId, status) => settings(kind, (current) => setSettingsStatus(current, rowId, status)),
    setApplyOutcome: (kind, rowId, outcome) =>
      kind === 'models' ? models((current) => setApplyOutcome(current, rowId, outcome)) : settings(kind, (current) => setApplyOutcome(current, rowId, outcome)),
    applySnapshot: (snapshot) => update((forms) => applySnapshotToForms(forms, snapshot)),
    applyProviderStatus: (status) => update((forms) => overlayStatuses(forms, statusesFromProviderStatus(status))),
    overlayStatuses: (statuses) => update((forms) => overlayStatuses(forms, statuses)),
    loadFromRecord: (record) => reload(loadFormsFromRecord(record, state), 'record'),
    reset: () => reload(freshConfigForms(), 'reset'),
  };
}

/** The forms of a store for a component; null without a store. */
export function useConfigForms(store: ConfigFormsStore): ConfigForms;
export function useConfigForms(store: ConfigFormsStore | null): ConfigForms | null;
export function useConfigForms(store: ConfigFormsStore | null): ConfigForms | null {
  return useObserved(store);
}
