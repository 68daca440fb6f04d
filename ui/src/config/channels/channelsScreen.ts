// What the channel screens do: save a channel's settings to the gateway, pair
// WhatsApp by the gateway's QR code, run the Weixin login inside the panel,
// open a terminal login, and the transient states that show it (saving, QR,
// panel login, the dialog). One screen per place, like the forms it works on:
// per opening of the wizard and per opening of an instance's dashboard.
// Everything an operation sends to and writes back is captured when it
// starts, so a late answer lands on the record it was meant for, by id, or
// nowhere; a QR or panel login of another channel or instance is dropped.
import { errorText, type RemoteQuorvaneConnectionRequest, runCommand, withRemote } from '../../bridge';
import {
  CHANNEL_LOGIN_COMMANDS,
  channelBlockedOnTarget,
  channelInstallSpec,
  channelPluginId,
  type ChannelProviderEntry,
  findChannelProvider,
  missingRequiredFields,
  QR_LOGIN_CHANNELS,
  settingsToSend,
  type SettingsMap,
  type TargetOs,
} from '../../catalogs';
import type { InstanceRecord, ProviderStatus } from '../../instanceRecords';
import { type ConfigText, hasConfigText, NO_CONFIG_TEXT } from '../configText';
import { entryOf } from '../forms';
import type { ConfigFormsStore } from '../formsStore';
import { createListeners, useObserved } from '../observable';
import { snapshotStatuses, statusesFromProviderStatus, providerIdLists } from '../readBack';
import { loadSetupSnapshot, type RecordsById, refreshRecordFromSnapshot } from '../readBackSync';
import { recordAfterChannelError, recordAfterChannelLogin, recordAfterChannelLogout, recordAfterChannelSave } from './channelRecords';
import { cleanLoginError, isLoginTimeout } from './loginText';
import { isDisplayableQrImage, qrImageOf } from './qrImage';
import { CHANNELS_TIMINGS, type ChannelsTimings } from './timings';

export type SaveStatus = 'idle' | 'saving' | 'success' | 'error';
export type QrStatus = 'idle' | 'starting' | 'waiting' | 'success' | 'error';
/**
 * "waiting": a terminal was opened for the login, which nobody has confirmed
 * yet (the terminal's outcome never comes back by itself).
 */
export type PanelStatus = 'idle' | 'starting' | 'waiting' | 'success' | 'error';

export interface QrLoginState {
  owner: string | undefined;
  status: QrStatus;
  message: ConfigText;
  /** The gateway's QR code, only when it is an inline image. */
  image: string;
  session: string;
}

export interface PanelLoginState {
  owner: string | undefined;
  status: PanelStatus;
  message: ConfigText;
  loginUrl: string;
  /** The QR code drawn here from the login URL. */
  image: string;
  logs: string;
}

export interface ChannelsScreenState {
  save: { status: SaveStatus; message: ConfigText };
  qr: QrLoginState;
  panel: PanelLoginState;
  /** Dashboard: the "Add Channel" dialog is open. */
  dialogOpen: boolean;
}

/** Where the screen's commands go, read when an operation starts. */
export interface ChannelsTarget {
  installType: 'local' | 'vps';
  remote: RemoteQuorvaneConnectionRequest | undefined;
  /** The record shown (dashboard); none in the wizard. */
  recordId: string | undefined;
  /** Whose inline login this is: the record, else the card, else the wizard's target. */
  instanceScope: string;
  targetOs: TargetOs;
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

function idleQr(owner: string | undefined): QrLoginState {
  return { owner, status: 'idle', message: NO_CONFIG_TEXT, image: '', session: '' };
}

function idlePanel(owner: string | undefined): PanelLoginState {
  return { owner, status: 'idle', message: NO_CONFIG_TEXT, loginUrl: '', image: '', logs: '' };
}

export function initialChannelsState(channelId: string | undefined = undefined): ChannelsScreenState {
  return { save: IDLE_SAVE, qr: idleQr(channelId), panel: idlePanel(channelId), dialogOpen: false };
}

/** The settings a save of the channel sends: its visible fields, trimmed, blanks dropped. */
export function channelSaveSettings(channel: ChannelProviderEntry, settings: SettingsMap): { key: string; value: string }[] {
  return settingsToSend(channel, settings);
}

const key = (k: string): ConfigText => ({ key: k, text: '' });
const failureOf = (k: string, error: unknown): ConfigText => ({ key: k, text: errorText(error).trim() });
/** A gateway message: through the translation lookup, so a known phrase reads in Chinese and any other as it is. */
const gatewayMessage = (text: unknown, fallback: ConfigText = NO_CONFIG_TEXT): ConfigText =>
  typeof text === 'string' && text.trim() !== '' ? { key: text.trim(), text: '' } : fallback;

class StopSignal extends Error {}

export function createChannelsScreen(host: ChannelsScreenHost, initial: ChannelsScreenState = initialChannelsState()): ChannelsScreen {
  let state = initial;
  let disposed = false;
  // Each QR flow and panel login has a run; a reset starts a new one, and the old one's answers are dropped.
  let qrRun = 0;
  let panelRun = 0;
  let cancelPollWait: (() => void) | undefined;
  const listeners = createListeners();
  const timings = host.timings ?? CHANNELS_TIMINGS;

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
    qrRun += 1;
    panelRun += 1;
    cancelPollWait?.();
    cancelPollWait = undefined;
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

  /** A login the gateway confirmed, in the screen and in the record it started for. */
  function loginConfirmed(target: ChannelsTarget, channelId: string): void {
    setScreenStatus(channelId, 'success');
    if (target.recordId === undefined) {
      // The wizard's record is written at finishing, from the forms.
      host.forms.setChannelApplied(channelId, true);
    }
    updateRecord(target.recordId, (record) => recordAfterChannelLogin(record, channelId));
  }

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
      setScreenStatus(channel.id, 'error');
      if (target.recordId === undefined) {
        host.forms.setChannelApplied(channel.id, false);
      }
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
    setScreenStatus(channel.id, 'success');
    if (target.recordId === undefined) {
      host.forms.setChannelApplied(channel.id, true);
    }
    updateRecord(target.recordId, (record) => recordAfterChannelSave(record, channel.id, Object.fromEntries(sent.map(({ key: k, value }) => [k, value]))));
    await refreshAfterSave(target.recordId);
  }

  /** The wait for the scan, as part of the QR run `run`. */
  async function waitForScan(run: number, channelId: string, target: ChannelsTarget, sessionKey: string): Promise<void> {
    const live = () => !disposed && run === qrRun;
    const current = state.qr.owner === channelId ? state.qr : idleQr(channelId);
    const session = sessionKey.trim() || current.session.trim();
    set({ qr: { ...current, owner: channelId, status: 'waiting', message: hasConfigText(current.message) ? current.message : key('app.waiting_for_qr_scan') } });
    try {
      const reply = await runCommand(
        'wait_quorvane_channel_qr_login',
        withRemote({ providerId: channelId, ...(session === '' ? {} : { sessionKey: session }), timeoutMs: timings.qrWaitTimeoutMs }, target.remote),
      );
      if (!live()) {
        return;
      }
      if (reply.connected === true) {
        set({ qr: { owner: channelId, status: 'success', message: gatewayMessage(reply.message), image: '', session: '' } });
        loginConfirmed(target, channelId);
      } else {
        set({ qr: { ...state.qr, status: 'idle', message: gatewayMessage(reply.message, key('app.waiting_for_qr_scan')) } });
      }
    } catch (error) {
      if (!live()) {
        return;
      }
      const text = errorText(error);
      const message: ConfigText = { text: cleanLoginError(text, true) };
      // A wait that ran out of time only means nobody scanned yet: the code stays for another Check Binding.
      if (isLoginTimeout(text)) {
        set({ qr: { ...state.qr, status: 'idle', message } });
      } else {
        set({ qr: { ...state.qr, status: 'error', message, session: '' } });
      }
    }
  }

  async function waitChannelQrLogin(sessionKey = ''): Promise<void> {
    const channelId = selectedId();
    if (disposed || !QR_LOGIN_CHANNELS.has(channelId) || ['starting', 'waiting'].includes(state.qr.status)) {
      return;
    }
    await waitForScan(++qrRun, channelId, host.target(), sessionKey);
  }

  async function startChannelQrLogin(): Promise<void> {
    const channel = findChannelProvider(selectedId());
    if (disposed || !QR_LOGIN_CHANNELS.has(channel.id) || ['starting', 'waiting'].includes(state.qr.status)) {
      return;
    }
    const target = host.target();
    const run = ++qrRun;
    const live = () => !disposed && run === qrRun;
    const starting = (message: ConfigText) => {
      if (live()) {
        set({ qr: { owner: channel.id, status: 'starting', message, image: '', session: '' } });
      }
    };
    const fail = (message: ConfigText) => {
      if (live()) {
        set({ qr: { owner: channel.id, status: 'error', message: { ...message, text: cleanLoginError(message.text, false) }, image: '', session: '' } });
      }
    };

    starting(key('app.preparing_quorvane_runtime'));
    const prepared = await prepareChannel(channel, target.remote, starting);
    if (!live()) {
      return;
    }
    if (prepared !== undefined) {
      fail(prepared);
      return;
    }
    let reply: { qrDataUrl: string | null; sessionKey: string | null; message: string };
    try {
      reply = await runCommand(
        'start_quorvane_channel_qr_login',
        withRemote({ providerId: channel.id, force: false, timeoutMs: timings.qrStartTimeoutMs }, target.remote),
      );
    } catch (error) {
      fail({ text: errorText(error) });
      return;
    }
    if (!live()) {
      return;
    }
    const hasQr = typeof reply.qrDataUrl === 'string' && reply.qrDataUrl.trim() !== '';
    const session = typeof reply.sessionKey === 'string' ? reply.sessionKey.trim() : '';
    set({
      qr: {
        owner: channel.id,
        status: hasQr ? 'waiting' : 'success',
        message: gatewayMessage(reply.message),
        // Shown only as an inline image: anything else from the gateway is no picture of ours.
        image: isDisplayableQrImage(reply.qrDataUrl) ? reply.qrDataUrl.trim() : '',
        session,
      },
    });
    if (hasQr) {
      await waitForScan(run, channel.id, target, session);
    }
  }

  async function logoutChannel(): Promise<void> {
    const channelId = selectedId();
    if (disposed || !QR_LOGIN_CHANNELS.has(channelId) || ['starting', 'waiting'].includes(state.qr.status)) {
      return;
    }
    const target = host.target();
    const run = ++qrRun;
    const live = () => !disposed && run === qrRun;
    set({ qr: { ...(state.qr.owner === channelId ? state.qr : idleQr(channelId)), owner: channelId, status: 'starting', message: key('app.clearing_channel_session') } });
    try {
      const reply = await runCommand('logout_quorvane_channel', withRemote({ providerId: channelId }, target.remote));
      if (!live()) {
        return;
      }
      set({ qr: { owner: channelId, status: reply.cleared === true ? 'success' : 'idle', message: gatewayMessage(reply.message), image: '', session: '' } });
      if (reply.cleared === true) {
        setScreenStatus(channelId, 'pending');
        if (target.recordId === undefined) {
          host.forms.setChannelApplied(channelId, false);
        }
        updateRecord(target.recordId, (record) => recordAfterChannelLogout(record, channelId));
      }
    } catch (error) {
      if (live()) {
        set({ qr: { ...state.qr, status: 'error', message: { text: errorText(error).trim() } } });
      }
    }
  }

  /** The panel's QR code, drawn from the login URL whenever that changes; a drawing for an older URL is dropped. */
  function drawLoginQr(run: number, url: string): void {
    void qrImageOf(url).then((image) => {
      if (!disposed && run === panelRun && state.panel.loginUrl === url) {
        set({ panel: { ...state.panel, image: image ?? '' } });
      }
    });
  }

  async function pollInlineLogin(sessionId: string, channelId: string, scope: string, run: number, target: ChannelsTarget): Promise<void> {
    const live = () => !disposed && run === panelRun;
    const stillShown = () => selectedId() === channelId && host.target().instanceScope === scope;
    const wait = (ms: number) =>
      new Promise<void>((resolve, reject) => {
        const timer = setTimeout(() => {
          cancelPollWait = undefined;
          resolve();
        }, ms);
        cancelPollWait = () => {
          clearTimeout(timer);
          reject(new StopSignal());
        };
      });

    for (let attempt = 0; attempt < timings.inlineMaxPolls; attempt += 1) {
      let reply: { message: string; logs: string; loginUrl: string | null; success: boolean; finished: boolean };
      try {
        if (attempt > 0) {
          await wait(timings.inlinePollIntervalMs);
        }
        if (!live() || (attempt > 0 && !stillShown())) {
          return;
        }
        reply = await runCommand('get_weixin_inline_login_status', { sessionId, instanceScope: scope });
      } catch (error) {
        if (error instanceof StopSignal || !live()) {
          return;
        }
        // A status that cannot be read ends the login here, with the reason, instead of leaving it "starting".
        set({ panel: { ...state.panel, status: 'error', message: { text: errorText(error).trim() } } });
        setScreenStatus(channelId, 'error');
        return;
      }
      if (!live() || (attempt > 0 && !stillShown())) {
        return;
      }
      const loginUrl = typeof reply.loginUrl === 'string' ? reply.loginUrl.trim() : '';
      const urlChanged = loginUrl !== state.panel.loginUrl;
      set({
        panel: {
          ...state.panel,
          logs: typeof reply.logs === 'string' ? reply.logs : '',
          loginUrl,
          image: urlChanged ? '' : state.panel.image,
          message: gatewayMessage(reply.message),
          status: reply.finished === true ? (reply.success === true ? 'success' : 'error') : 'starting',
        },
      });
      if (urlChanged && loginUrl !== '') {
        drawLoginQr(run, loginUrl);
      }
      if (reply.finished === true) {
        if (reply.success === true) {
          loginConfirmed(target, channelId);
        } else {
          setScreenStatus(channelId, 'error');
        }
        return;
      }
    }
    if (live()) {
      set({ panel: { ...state.panel, status: 'error', message: key('app.weixin_inline_login_timeout') } });
    }
  }

  async function startChannelLogin(): Promise<void> {
    const channel = findChannelProvider(selectedId());
    if (disposed || CHANNEL_LOGIN_COMMANDS[channel.id] === undefined || state.panel.status === 'starting') {
      return;
    }
    const target = host.target();
    cancelPollWait?.();
    const run = ++panelRun;
    const live = () => !disposed && run === panelRun;
    const starting = (message: ConfigText) => {
      if (live()) {
        set({ panel: { ...idlePanel(channel.id), status: 'starting', message } });
      }
    };
    const fail = (message: ConfigText) => {
      if (live()) {
        set({ panel: { ...state.panel, owner: channel.id, status: 'error', message } });
        setScreenStatus(channel.id, 'error');
      }
    };

    starting(key('app.preparing_quorvane_runtime'));
    const prepared = await prepareChannel(channel, target.remote, starting);
    if (!live()) {
      return;
    }
    if (prepared !== undefined) {
      fail(prepared);
      return;
    }

    if (channel.id === 'quorvane-weixin') {
      const scope = target.instanceScope;
      let reply: { sessionId: string; message: string };
      try {
        reply = await runCommand('start_weixin_inline_login', withRemote({ providerId: channel.id, instanceScope: scope }, target.remote));
      } catch (error) {
        fail({ text: errorText(error).trim() });
        return;
      }
      if (!live()) {
        return;
      }
      set({ panel: { ...idlePanel(channel.id), status: 'starting', message: gatewayMessage(reply.message) } });
      await pollInlineLogin(reply.sessionId, channel.id, scope, run, target);
      return;
    }

    try {
      const reply = await runCommand('run_quorvane_channel_login', withRemote({ providerId: channel.id }, target.remote));
      if (!live()) {
        return;
      }
      if (reply.success === true) {
        // Only a terminal was opened: the login is the user's to finish there.
        set({ panel: { ...idlePanel(channel.id), status: 'waiting', message: gatewayMessage(reply.message) } });
      } else {
        fail(gatewayMessage(reply.message));
      }
    } catch (error) {
      fail({ text: errorText(error).trim() });
    }
  }

  async function checkTerminalLogin(): Promise<void> {
    const channelId = selectedId();
    if (disposed || state.panel.owner !== channelId || state.panel.status !== 'waiting') {
      return;
    }
    const target = host.target();
    const run = panelRun;
    const live = () => !disposed && run === panelRun && state.panel.owner === channelId;
    let status: ProviderStatus;
    try {
      // This machine reports each channel's status; a remote host only its configuration, read the same way.
      if (target.remote === undefined) {
        status = statusesFromProviderStatus(await runCommand('load_quorvane_local_provider_status', providerIdLists())).channel[channelId];
      } else {
        status = snapshotStatuses(await loadSetupSnapshot(target.remote)).channel[channelId];
      }
    } catch (error) {
      if (live()) {
        set({ panel: { ...state.panel, message: { text: errorText(error).trim() } } });
      }
      return;
    }
    if (!live()) {
      return;
    }
    if (status === 'success') {
      set({ panel: { ...state.panel, status: 'success', message: NO_CONFIG_TEXT } });
      loginConfirmed(target, channelId);
    } else {
      set({ panel: { ...state.panel, message: key('app.waiting_for_qr_scan') } });
    }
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
    startChannelQrLogin,
    waitChannelQrLogin,
    logoutChannel,
    startChannelLogin,
    checkTerminalLogin,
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

/** The state of a channels screen for a component; null without a screen. */
export function useChannelsScreenState(screen: ChannelsScreen): ChannelsScreenState;
export function useChannelsScreenState(screen: ChannelsScreen | null): ChannelsScreenState | null;
export function useChannelsScreenState(screen: ChannelsScreen | null): ChannelsScreenState | null {
  return useObserved(screen);
}
