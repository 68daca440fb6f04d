// What the channel screen's login kinds (qrLogin.ts, panelLogin.ts) use of
// their screen (channelsScreen.ts): where the commands go, the channel
// chosen, and what a login the gateway confirmed or cleared writes.
import { errorText, type RemoteQuorvaneConnectionRequest } from '../../bridge';
import type { ChannelProviderEntry, TargetOs } from '../../catalogs';
import type { ProviderStatus } from '../../instanceRecords';
import { type ConfigText, NO_CONFIG_TEXT } from '../configText';
import type { ChannelsTimings } from './timings';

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

export interface LoginProgress {
  live(): boolean;
  starting(message: ConfigText): void;
  fail(message: ConfigText): void;
}

export interface ChannelLoginContext {
  target(): ChannelsTarget;
  /** The channel chosen now. */
  selectedId(): string;
  disposed(): boolean;
  timings: ChannelsTimings;
  /**
   * Runtime, then the channel's plugin where it has one, each step shown by
   * `starting`; false when the login cannot go on: a step failed (shown by
   * `fail`), or the login was dropped meanwhile.
   */
  prepareLogin(channel: ChannelProviderEntry, target: ChannelsTarget, shown: LoginProgress): Promise<boolean>;
  /** The channel's status in the forms shown. */
  setScreenStatus(channelId: string, status: ProviderStatus): void;
  /** A login the gateway confirmed, in the screen and in the record it started for. */
  loginConfirmed(target: ChannelsTarget, channelId: string): void;
  /** A session the gateway cleared, likewise. */
  loggedOut(target: ChannelsTarget, channelId: string): void;
}

export const key = (k: string): ConfigText => ({ key: k, text: '' });
export const failureOf = (k: string, error: unknown): ConfigText => ({ key: k, text: errorText(error).trim() });
/** A gateway message: through the translation lookup, so a known phrase reads in Chinese and any other as it is. */
export const gatewayMessage = (text: unknown, fallback: ConfigText = NO_CONFIG_TEXT): ConfigText =>
  typeof text === 'string' && text.trim() !== '' ? { key: text.trim(), text: '' } : fallback;
