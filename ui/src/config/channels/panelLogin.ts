// The logins the channel panel shows: Weixin's, run by the gateway and
// polled here (its QR code drawn from the login URL it prints), and every
// other channel's login command, which opens a terminal for the user to
// finish there and which Check Binding asks the gateway about. One run at a
// time; a reset starts a new one, and the old one's answers are dropped.
import { errorText, runCommand, withRemote } from '../../bridge';
import type { StatePart } from '../../common/observable';
import { CHANNEL_LOGIN_COMMANDS, findChannelProvider } from '../../catalogs';
import type { ProviderStatus } from '../../instanceRecords';
import { snapshotStatuses, statusesFromProviderStatus, providerIdLists } from '../../configForms/readBack';
import { type ConfigText, NO_CONFIG_TEXT } from '../configText';
import { createPollPause, StopSignal } from '../pollPause';
import { loadSetupSnapshot } from '../readBackSync';
import { type ChannelLoginContext, type ChannelsTarget, gatewayMessage, key } from './channelLogin';
import { qrImageOf } from './qrImage';

/**
 * "waiting": a terminal was opened for the login, which nobody has confirmed
 * yet (the terminal's outcome never comes back by itself).
 */
export type PanelStatus = 'idle' | 'starting' | 'waiting' | 'success' | 'error';

export interface PanelLoginState {
  owner: string | undefined;
  status: PanelStatus;
  message: ConfigText;
  loginUrl: string;
  /** The QR code drawn here from the login URL. */
  image: string;
  logs: string;
}

export function idlePanel(owner: string | undefined): PanelLoginState {
  return { owner, status: 'idle', message: NO_CONFIG_TEXT, loginUrl: '', image: '', logs: '' };
}

const WEIXIN = 'quorvane-weixin';

export interface PanelLogin {
  start(): Promise<void>;
  /** A terminal login: asks the gateway whether the channel is bound now. */
  checkTerminal(): Promise<void>;
  /** Drops the answers of the login under way and ends its polling; the screen shows the idle state. */
  drop(): void;
}

export function createPanelLogin(context: ChannelLoginContext, panel: StatePart<PanelLoginState>): PanelLogin {
  let run = 0;
  const pause = createPollPause();
  const { timings } = context;

  /** The panel's QR code, drawn from the login URL whenever that changes; a drawing for an older URL is dropped. */
  function drawLoginQr(current: number, url: string): void {
    void qrImageOf(url).then((image) => {
      if (!context.disposed() && current === run && panel.get().loginUrl === url) {
        panel.set({ ...panel.get(), image: image ?? '' });
      }
    });
  }

  async function pollInlineLogin(sessionId: string, channelId: string, scope: string, current: number, target: ChannelsTarget): Promise<void> {
    const live = () => !context.disposed() && current === run;
    const stillShown = () => context.selectedId() === channelId && context.target().instanceScope === scope;

    for (let attempt = 0; attempt < timings.inlineMaxPolls; attempt += 1) {
      let reply: { message: string; logs: string; loginUrl: string | null; success: boolean; finished: boolean };
      try {
        if (attempt > 0) {
          await pause.wait(timings.inlinePollIntervalMs);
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
        panel.set({ ...panel.get(), status: 'error', message: { text: errorText(error).trim() } });
        context.setScreenStatus(channelId, 'error');
        return;
      }
      if (!live() || (attempt > 0 && !stillShown())) {
        return;
      }
      const shown = panel.get();
      const loginUrl = typeof reply.loginUrl === 'string' ? reply.loginUrl.trim() : '';
      const urlChanged = loginUrl !== shown.loginUrl;
      panel.set({
        ...shown,
        logs: typeof reply.logs === 'string' ? reply.logs : '',
        loginUrl,
        image: urlChanged ? '' : shown.image,
        message: gatewayMessage(reply.message),
        status: reply.finished === true ? (reply.success === true ? 'success' : 'error') : 'starting',
      });
      if (urlChanged && loginUrl !== '') {
        drawLoginQr(current, loginUrl);
      }
      if (reply.finished === true) {
        if (reply.success === true) {
          context.loginConfirmed(target, channelId);
        } else {
          context.setScreenStatus(channelId, 'error');
        }
        return;
      }
    }
    if (live()) {
      panel.set({ ...panel.get(), status: 'error', message: key('app.weixin_inline_login_timeout') });
    }
  }

  async function start(): Promise<void> {
    const channel = findChannelProvider(context.selectedId());
    if (context.disposed() || CHANNEL_LOGIN_COMMANDS[channel.id] === undefined || panel.get().status === 'starting') {
      return;
    }
    const target = context.target();
    pause.stop();
    const current = ++run;
    const live = () => !context.disposed() && current === run;
    const starting = (message: ConfigText) => {
      if (live()) {
        panel.set({ ...idlePanel(channel.id), status: 'starting', message });
      }
    };
    const fail = (message: ConfigText) => {
      if (live()) {
        panel.set({ ...panel.get(), owner: channel.id, status: 'error', message });
        context.setScreenStatus(channel.id, 'error');
      }
    };

    if (!(await context.prepareLogin(channel, target, { live, starting, fail }))) {
      return;
    }

    if (channel.id === WEIXIN) {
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
      panel.set({ ...idlePanel(channel.id), status: 'starting', message: gatewayMessage(reply.message) });
      await pollInlineLogin(reply.sessionId, channel.id, scope, current, target);
      return;
    }

    try {
      const reply = await runCommand('run_quorvane_channel_login', withRemote({ providerId: channel.id }, target.remote));
      if (!live()) {
        return;
      }
      if (reply.success === true) {
        // Only a terminal was opened: the login is the user's to finish there.
        panel.set({ ...idlePanel(channel.id), status: 'waiting', message: gatewayMessage(reply.message) });
      } else {
        fail(gatewayMessage(reply.message));
      }
    } catch (error) {
      fail({ text: errorText(error).trim() });
    }
  }

  async function checkTerminal(): Promise<void> {
    const channelId = context.selectedId();
    if (context.disposed() || panel.get().owner !== channelId || panel.get().status !== 'waiting') {
      return;
    }
    const target = context.target();
    const current = run;
    const live = () => !context.disposed() && current === run && panel.get().owner === channelId;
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
        panel.set({ ...panel.get(), message: { text: errorText(error).trim() } });
      }
      return;
    }
    if (!live()) {
      return;
    }
    if (status === 'success') {
      panel.set({ ...panel.get(), status: 'success', message: NO_CONFIG_TEXT });
      context.loginConfirmed(target, channelId);
    } else {
      panel.set({ ...panel.get(), message: key('app.waiting_for_qr_scan') });
    }
  }

  return {
    start,
    checkTerminal,
    drop() {
      run += 1;
      pause.stop();
    },
  };
}
