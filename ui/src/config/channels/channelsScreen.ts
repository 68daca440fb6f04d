// What the channel screens do: save a channel's settings to the gateway,
// and the transient states that show it (saving, the dialog), with the
// logins of their own files: WhatsApp's QR pairing (qrLogin.ts), and the
// Weixin login inside the panel and the terminal logins (panelLogin.ts).
// One screen per place, like the forms it works on: per opening of the
// wizard and per opening of an instance's dashboard. Everything an operation
// sends to and writes back is captured when it starts, so a late answer
// lands on the record it was meant for, by id, or nowhere; a login of
// another channel or instance is dropped.
import { type RemoteQuorvaneConnectionRequest, runCommand, withRemote } from '../../bridge';
import {
  channelBlockedOnTarget,
  channelInstallSpec,
  channelPluginId,
  type ChannelProviderEntry,
  findChannelProvider,
  missingRequiredFields,
  settingsToSend,
  type SettingsMap,
} from '../../catalogs';
import type { ApplyOutcome, InstanceRecord, ProviderStatus } from '../../instanceRecords';
import { type ConfigText, NO_CONFIG_TEXT } from '../configText';
import { entryOf } from '../../configForms/forms';
import type { ConfigFormsStore } from '../../configForms/formsStore';
import { createListeners } from '../../common/observable';
import { type RecordsById, refreshRecordFromSnapshot } from '../readBackSync';
import { type ChannelLoginContext, type ChannelsTarget, failureOf, key } from './channelLogin';
import { recordAfterChannelError, recordAfterChannelLogin, recordAfterChannelLogout, recordAfterChannelSave } from './channelRecords';
import { createPanelLogin, idlePanel, type PanelLoginState } from './panelLogin';
import { createQrLogin, idleQr, type QrLoginState } from './qrLogin';
import { CHANNELS_TIMINGS, type ChannelsTimings } from './timings';

export type SaveStatus = 'idle' | 'saving' | 'success' | 'error';
export interface ChannelsScreenState {
  save: { status: SaveStatus; message: ConfigText };
  qr: QrLoginState;
  panel: PanelLoginState;
  /** Dashboard: the "Add Channel" dialog is open. */
  dialogOpen: boolean;
}

export interface ChannelsScreenHost {
  forms: ConfigFormsStore;
  target(): ChannelsTarget;
  /** The record list, for the dashboard; the wizard has none. */
  records?: RecordsById;
  /** Told whether a save or a login runs (the wizard keeps Continue disabled meanwhile). */
  onBusyChange?(busy: boolean): void;
  timings?: ChannelsTimings;
}

export interface ChannelsScreen {
  snapshot(): ChannelsScreenState;
  subscribe(listener: () => void): () => void;
  selectChannel(channelId: string): void;
  editSetting(key: string, value: string): void;
  applyChannelSettings(options?: { closeDialogOnSuccess?: boolean }): Promise<void>;
  startChannelQrLogin(): Promise<void>;
  /** Check Binding: waits for the scan of the code shown, with its session. */
  waitChannelQrLogin(sessionKey?: string): Promise<void>;
  logoutChannel(): Promise<void>;
  startChannelLogin(): Promise<void>;
  /** A terminal login: asks the gateway whether the channel is bound now. */
  checkTerminalLogin(): Promise<void>;
  /** The header's "Add Channel": the default channel, fresh states, the dialog open. */
  openAddChannelDialog(): void;
  /** A card of the grid: its channel in the dialog. */
  openChannelDialog(channelId: string): void;
  closeDialog(): void;
  /** The screen was left: logins it follows stop, and its QR and panel states start afresh. */
  leave(): void;
  dispose(): void;
}

const IDLE_SAVE: ChannelsScreenState['save'] = { status: 'idle', message: NO_CONFIG_TEXT };

export function initialChannelsState(channelId: string | undefined = undefined): ChannelsScreenState {
  return { save: IDLE_SAVE, qr: idleQr(channelId), panel: idlePanel(channelId), dialogOpen: false };
}

/** The settings a save of the channel sends: its visible fields, trimmed, blanks dropped. */
export function channelSaveSettings(channel: ChannelProviderEntry, settings: SettingsMap): { key: string; value: string }[] {
  return settingsToSend(channel, settings);
}

export function createChannelsScreen(host: ChannelsScreenHost, initial: ChannelsScreenState = initialChannelsState()): ChannelsScreen {
  let state = initial;
  let disposed = false;
  const listeners = createListeners();

  const selectedId = () => host.forms.snapshot().channel.providerId;

  // Forms replaced as a whole (another record loaded): what the screen was doing belongs to the old ones.
  const stopReloads = host.forms.onReload(() => {
    resetLogins(selectedId());
    if (state.save.status !== 'saving') {
      set({ save: IDLE_SAVE });
    }
  });

  // Only a save holds the wizard back: a login is followed while its step is shown, and leaving the step lets it go.
  const isBusy = (current: ChannelsScreenState) => current.save.status === 'saving';

  function set(change: Partial<ChannelsScreenState>): void {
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

  function resetLogins(owner: string | undefined): void {
    qrLogin.drop();
    panelLogin.drop();
    set({ qr: idleQr(owner), panel: idlePanel(owner) });
  }

  /** A record change for the record an operation started on; nothing in the wizard. */
  function updateRecord(recordId: string | undefined, change: (record: InstanceRecord) => InstanceRecord): void {
    if (!disposed && recordId !== undefined && host.records !== undefined) {
      host.records.update(recordId, change);
    }
  }

  function setScreenStatus(channelId: string, status: ProviderStatus): void {
    if (!disposed) {
      host.forms.setSettingsStatus('channel', channelId, status);
    }
  }

  /** How an apply (or a confirmed login) ended, in the screen's forms, which the wizard's record is made from at finishing. */
  function setApplyOutcome(channelId: string, outcome: ApplyOutcome | undefined): void {
    if (!disposed) {
      host.forms.setApplyOutcome('channel', channelId, outcome);
    }
  }

  /** A login the gateway confirmed, in the screen and in the record it started for. */
  function loginConfirmed(target: ChannelsTarget, channelId: string): void {
    setApplyOutcome(channelId, 'success');
    updateRecord(target.recordId, (record) => recordAfterChannelLogin(record, channelId));
  }

  const loginContext: ChannelLoginContext = {
    target: () => host.target(),
    selectedId,
    disposed: () => disposed,
    timings: host.timings ?? CHANNELS_TIMINGS,
    async prepareLogin(channel, target, { live, starting, fail }) {
      starting(key('app.preparing_quorvane_runtime'));
      const prepared = await prepareChannel(channel, target.remote, starting);
      if (!live()) {
        return false;
      }
      if (prepared !== undefined) {
        fail(prepared);
        return false;
      }
      return true;
    },
    setScreenStatus,
    loginConfirmed,
    loggedOut(target, channelId) {
      setApplyOutcome(channelId, undefined);
      updateRecord(target.recordId, (record) => recordAfterChannelLogout(record, channelId));
    },
  };
  const qrLogin = createQrLogin(loginContext, { get: () => state.qr, set: (qr) => set({ qr }) });
  const panelLogin = createPanelLogin(loginContext, { get: () => state.panel, set: (panel) => set({ panel }) });

  function refreshAfterSave(recordId: string | undefined): Promise<void> {
    if (recordId === undefined || host.records === undefined) {
      return Promise.resolve();
    }
    return refreshRecordFromSnapshot(host.records, recordId, {
      onStatuses(statuses) {
        if (!disposed && host.target().recordId === recordId) {
          host.forms.overlayStatuses(statuses);
        }
      },
    });
  }

  /** Runtime, then the channel's plugin where it has one; the message follows each step. */
  async function prepareChannel(channel: ChannelProviderEntry, remote: RemoteQuorvaneConnectionRequest | undefined, progress: (message: ConfigText) => void): Promise<ConfigText | undefined> {
    try {
      await runCommand('prepare_quorvane_runtime', withRemote({ ensureGateway: true }, remote));
    } catch (error) {
      return failureOf('app.failed_to_prepare_quorvane_runtime', error);
    }
    const pluginId = channelPluginId(channel);
    if (pluginId === undefined) {
      return undefined;
    }
    progress(key('app.preparing_provider_dependencies'));
    const installSpec = channelInstallSpec(channel);
    try {
      await runCommand(
        'prepare_quorvane_provider',
        withRemote({ providerId: channel.id, pluginId, ...(installSpec === undefined ? {} : { pluginInstallSpec: installSpec }) }, remote),
      );
    } catch (error) {
      return failureOf('app.failed_to_prepare_provider_dependencies', error);
    }
    return undefined;
  }

  async function applyChannelSettings({ closeDialogOnSuccess = false } = {}): Promise<void> {
    if (disposed || state.save.status === 'saving') {
      return;
    }
    const forms = host.forms.snapshot().channel;
    const target = host.target();
    const channel = findChannelProvider(forms.providerId);
    const settings = { ...entryOf(forms.settingsByProvider, channel.id) };
    if (channelBlockedOnTarget(channel.id, target.targetOs)) {
      return;
    }

    const fail = (message: ConfigText, untested: boolean) => {
      set({ save: { status: 'error', message } });
      setApplyOutcome(channel.id, 'error');
      updateRecord(target.recordId, (record) => recordAfterChannelError(record, channel.id, untested));
    };
    const saving = (message: ConfigText) => set({ save: { status: 'saving', message } });

    const [missing] = missingRequiredFields(channel, settings);
    if (missing !== undefined) {
      fail({ key: 'app.missing_required_field', detailKey: missing.label, text: '' }, false);
      return;
    }

    saving(key('app.preparing_quorvane_runtime'));
    const prepared = await prepareChannel(channel, target.remote, saving);
    if (prepared !== undefined) {
      fail(prepared, false);
      return;
    }

    saving(key('app.saving'));
    const sent = channelSaveSettings(channel, settings);
    let configPath: string;
    try {
      const reply = await runCommand('save_quorvane_channel_config', withRemote({ providerId: channel.id, settings: sent }, target.remote));
      configPath = reply.configPath;
    } catch (error) {
      fail(failureOf('app.failed_to_apply_channel_settings', error), true);
      return;
    }

    set({ save: { status: 'success', message: { key: 'app.saved_to_quorvane_config', text: configPath } }, ...(closeDialogOnSuccess ? { dialogOpen: false } : {}) });
    setApplyOutcome(channel.id, 'success');
    updateRecord(target.recordId, (record) => recordAfterChannelSave(record, channel.id, Object.fromEntries(sent.map(({ key: k, value }) => [k, value]))));
    await refreshAfterSave(target.recordId);
  }

  function selectChannel(channelId: string): void {
    if (disposed) {
      return;
    }
    host.forms.selectSettingsRow('channel', channelId);
    const selected = selectedId();
    if (state.save.status !== 'saving') {
      set({ save: IDLE_SAVE });
    }
    resetLogins(selected);
  }

  return {
    snapshot: () => state,
    subscribe: listeners.subscribe,
    selectChannel,
    editSetting(settingKey, value) {
      if (disposed) {
        return;
      }
      host.forms.editSettings('channel', selectedId(), { [settingKey]: value });
      if (state.save.status !== 'saving' && state.save !== IDLE_SAVE) {
        set({ save: IDLE_SAVE });
      }
    },
    applyChannelSettings,
    startChannelQrLogin: qrLogin.start,
    waitChannelQrLogin: qrLogin.wait,
    logoutChannel: qrLogin.logout,
    startChannelLogin: panelLogin.start,
    checkTerminalLogin: panelLogin.checkTerminal,
    openAddChannelDialog() {
      if (disposed) {
        return;
      }
      selectChannel(findChannelProvider(undefined).id);
      set({ dialogOpen: true });
    },
    openChannelDialog(channelId) {
      if (disposed) {
        return;
      }
      selectChannel(channelId);
      set({ dialogOpen: true });
    },
    closeDialog() {
      if (state.save.status === 'saving' || !state.dialogOpen) {
        return;
      }
      resetLogins(selectedId());
      set({ dialogOpen: false, save: IDLE_SAVE });
    },
    leave() {
      resetLogins(selectedId());
      if (state.save.status !== 'saving') {
        set({ dialogOpen: false });
      }
    },
    dispose() {
      resetLogins(undefined);
      stopReloads();
      disposed = true;
      listeners.clear();
    },
  };
}
