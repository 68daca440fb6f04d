// WhatsApp's pairing by the gateway's QR code: start it (the code shown
// here), wait for the scan (Check Binding), or clear the session (log out).
// Each flow is a run; a reset starts a new one, and the old one's answers are
// dropped, so a late answer never lands on another channel or instance.
import { errorText, runCommand, withRemote } from '../../bridge';
import type { StatePart } from '../../common/observable';
import { findChannelProvider, QR_LOGIN_CHANNELS } from '../../catalogs';
import { type ConfigText, hasConfigText, NO_CONFIG_TEXT } from '../configText';
import { type ChannelLoginContext, type ChannelsTarget, gatewayMessage, key } from './channelLogin';
import { cleanLoginError, isLoginTimeout } from './loginText';
import { isDisplayableQrImage } from './qrImage';

export type QrStatus = 'idle' | 'starting' | 'waiting' | 'success' | 'error';

export interface QrLoginState {
  owner: string | undefined;
  status: QrStatus;
  message: ConfigText;
  /** The gateway's QR code, only when it is an inline image. */
  image: string;
  session: string;
}

export function idleQr(owner: string | undefined): QrLoginState {
  return { owner, status: 'idle', message: NO_CONFIG_TEXT, image: '', session: '' };
}

export interface QrLogin {
  start(): Promise<void>;
  /** Check Binding: waits for the scan of the code shown, with its session. */
  wait(sessionKey?: string): Promise<void>;
  logout(): Promise<void>;
  /** Drops the answers of the flow under way; the screen shows the idle state. */
  drop(): void;
}

export function createQrLogin(context: ChannelLoginContext, qr: StatePart<QrLoginState>): QrLogin {
  let run = 0;
  const { timings } = context;
  const busy = () => ['starting', 'waiting'].includes(qr.get().status);

  /** The wait for the scan, as part of the run `current`. */
  async function waitForScan(current: number, channelId: string, target: ChannelsTarget, sessionKey: string): Promise<void> {
    const live = () => !context.disposed() && current === run;
    const shown = qr.get().owner === channelId ? qr.get() : idleQr(channelId);
    const session = sessionKey.trim() || shown.session.trim();
    qr.set({ ...shown, owner: channelId, status: 'waiting', message: hasConfigText(shown.message) ? shown.message : key('app.waiting_for_qr_scan') });
    try {
      const reply = await runCommand(
        'wait_quorvane_channel_qr_login',
        withRemote({ providerId: channelId, ...(session === '' ? {} : { sessionKey: session }), timeoutMs: timings.qrWaitTimeoutMs }, target.remote),
      );
      if (!live()) {
        return;
      }
      if (reply.connected === true) {
        qr.set({ owner: channelId, status: 'success', message: gatewayMessage(reply.message), image: '', session: '' });
        context.loginConfirmed(target, channelId);
      } else {
        qr.set({ ...qr.get(), status: 'idle', message: gatewayMessage(reply.message, key('app.waiting_for_qr_scan')) });
      }
    } catch (error) {
      if (!live()) {
        return;
      }
      const text = errorText(error);
      const message: ConfigText = { text: cleanLoginError(text, true) };
      // A wait that ran out of time only means nobody scanned yet: the code stays for another Check Binding.
      if (isLoginTimeout(text)) {
        qr.set({ ...qr.get(), status: 'idle', message });
      } else {
        qr.set({ ...qr.get(), status: 'error', message, session: '' });
      }
    }
  }

  async function wait(sessionKey = ''): Promise<void> {
    const channelId = context.selectedId();
    if (context.disposed() || !QR_LOGIN_CHANNELS.has(channelId) || busy()) {
      return;
    }
    await waitForScan(++run, channelId, context.target(), sessionKey);
  }

  async function start(): Promise<void> {
    const channel = findChannelProvider(context.selectedId());
    if (context.disposed() || !QR_LOGIN_CHANNELS.has(channel.id) || busy()) {
      return;
    }
    const target = context.target();
    const current = ++run;
    const live = () => !context.disposed() && current === run;
    const starting = (message: ConfigText) => {
      if (live()) {
        qr.set({ owner: channel.id, status: 'starting', message, image: '', session: '' });
      }
    };
    const fail = (message: ConfigText) => {
      if (live()) {
        qr.set({ owner: channel.id, status: 'error', message: { ...message, text: cleanLoginError(message.text, false) }, image: '', session: '' });
      }
    };

    if (!(await context.prepareLogin(channel, target, { live, starting, fail }))) {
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
    qr.set({
      owner: channel.id,
      status: hasQr ? 'waiting' : 'success',
      message: gatewayMessage(reply.message),
      // Shown only as an inline image: anything else from the gateway is no picture of ours.
      image: isDisplayableQrImage(reply.qrDataUrl) ? reply.qrDataUrl.trim() : '',
      session,
    });
    if (hasQr) {
      await waitForScan(current, channel.id, target, session);
    }
  }

  async function logout(): Promise<void> {
    const channelId = context.selectedId();
    if (context.disposed() || !QR_LOGIN_CHANNELS.has(channelId) || busy()) {
      return;
    }
    const target = context.target();
    const current = ++run;
    const live = () => !context.disposed() && current === run;
    qr.set({ ...(qr.get().owner === channelId ? qr.get() : idleQr(channelId)), owner: channelId, status: 'starting', message: key('app.clearing_channel_session') });
    try {
      const reply = await runCommand('logout_quorvane_channel', withRemote({ providerId: channelId }, target.remote));
      if (!live()) {
        return;
      }
      qr.set({ owner: channelId, status: reply.cleared === true ? 'success' : 'idle', message: gatewayMessage(reply.message), image: '', session: '' });
      if (reply.cleared === true) {
        context.loggedOut(target, channelId);
      }
    } catch (error) {
      if (live()) {
        qr.set({ ...qr.get(), status: 'error', message: { text: errorText(error).trim() } });
      }
    }
  }

  return {
    start,
    wait,
    logout,
    drop() {
      run += 1;
    },
  };
}
