// The rules over the channel catalog: order, plugins, logins and what the
// target system allows.
import { orderCatalog } from './catalogOrder';
import { CHANNEL_ROWS } from './channelCatalog';
import type { ChannelProviderEntry } from './types';

export const PREFERRED_CHANNEL_IDS: readonly string[] = [
  'feishu',
  'telegram',
  'quorvane-weixin',
  'whatsapp',
  'webchat',
  'imessage',
];

/** The channels in display order. */
export const CHANNELS: readonly ChannelProviderEntry[] = orderCatalog(CHANNEL_ROWS, PREFERRED_CHANNEL_IDS);

export const DEFAULT_CHANNEL: ChannelProviderEntry = CHANNELS[0];

/** The channel of that id; an unknown id yields the default channel. */
export function findChannelProvider(id: string | undefined): ChannelProviderEntry {
  return CHANNELS.find((channel) => channel.id === id) ?? DEFAULT_CHANNEL;
}

// These two always go through their plugin, whatever the row says.
const ALWAYS_PLUGIN: Readonly<Record<string, string>> = { whatsapp: 'whatsapp', zalouser: 'zalouser' };

/** The gateway plugin to prepare before the channel is applied, if any. */
export function channelPluginId(channel: ChannelProviderEntry): string | undefined {
  if (Object.hasOwn(ALWAYS_PLUGIN, channel.id)) {
    return ALWAYS_PLUGIN[channel.id];
  }
  if (channel.pluginRequired !== true) {
    return undefined;
  }
  return channel.pluginId?.trim() || channel.id.trim() || undefined;
}

/** The package to install the channel's plugin from, where it has one. */
export function channelInstallSpec(channel: ChannelProviderEntry): string | undefined {
  return channel.pluginInstallSpec?.trim() || undefined;
}

/** Channels whose login runs in a terminal, with the gateway command that does it. */
export const CHANNEL_LOGIN_COMMANDS: Readonly<Record<string, string>> = {
  'quorvane-weixin': 'quorvane channels login --channel quorvane-weixin',
  zalouser: 'quorvane channels login --channel zalouser',
};

/** Channels paired by a QR code shown in the app. */
export const QR_LOGIN_CHANNELS: ReadonlySet<string> = new Set(['whatsapp']);

export type TargetOs = 'macos' | 'windows' | 'linux' | 'unknown';

/** The system an operating-system text names. */
export function targetOsOf(text: string): TargetOs {
  const os = text.trim().toLowerCase();
  if (os.includes('mac') || os.includes('darwin')) {
    return 'macos';
  }
  if (os.includes('win')) {
    return 'windows';
  }
  if (os.includes('linux') || os.includes('ubuntu') || os.includes('debian')) {
    return 'linux';
  }
  return 'unknown';
}

/** The system the gateway of an instance runs on: remote hosts are Linux; else the record's, else this machine's. */
export function instanceTargetOs(installType: string, recordOsText: string | undefined, localOsText: string): TargetOs {
  if (installType === 'vps') {
    return 'linux';
  }
  return targetOsOf(recordOsText?.trim() ? recordOsText : localOsText);
}

/** A channel that cannot run on that system: its dialog cannot save. */
export function channelBlockedOnTarget(channelId: string, os: TargetOs): boolean {
  return channelId === 'imessage' && os !== 'macos';
}

/** The English note a channel shows for the target (screens pass it through `translate`), if any. */
export function channelPlatformNote(channelId: string, os: TargetOs, installType: string): string | undefined {
  switch (channelId) {
    case 'imessage':
      if (os === 'macos') {
        return undefined;
      }
      return installType === 'vps'
        ? 'iMessage (Legacy) is macOS-only and cannot run on a remote Linux server.'
        : 'iMessage (Legacy) is macOS-only. Use BlueBubbles when the current machine is not macOS.';
    case 'bluebubbles':
      return 'BlueBubbles itself must run on a signed-in macOS machine. The Quorvane gateway can run locally or on a remote server and connect to that BlueBubbles server.';
    case 'signal':
      return 'Signal requires signal-cli on the gateway host. Configure the official Signal options here, then finish registration/login on that host if needed.';
    case 'whatsapp':
      return 'WhatsApp QR pairing must be completed on the machine that runs the Quorvane gateway. This page can generate the official QR for the local machine or a remote Linux gateway.';
    case 'zalouser':
      return 'Zalo Personal uses the official Quorvane plugin login flow. This app keeps the official command path and currently exposes the command entry instead of rendering its QR directly.';
    default:
      return undefined;
  }
}
