// The connection fields of step 1: the checks that keep a malformed target
// away from the installation, and the request records formed from them.
import type { RemoteQuorvaneConnectionRequest } from '../bridge';
import { DEFAULT_GATEWAY_PORT, DEFAULT_SSH_PORT } from '../instanceRecords';

export type WizardInstallType = 'local' | 'vps';
export type WizardAuthMethod = 'password' | 'ssh';

export interface WizardConnectionFields {
  type: WizardInstallType;
  host: string;
  sshPort: string;
  gatewayPort: string;
  authMethod: WizardAuthMethod;
  username: string;
  password: string;
  privateKey: string;
}

export const DEFAULT_USERNAME = 'root';

/** A port field as a number when it reads as one above 0, else the fallback. */
export function portNumber(text: string, fallback: number): number {
  const port = Number(text.trim());
  return text.trim() !== '' && Number.isFinite(port) && port > 0 ? port : fallback;
}

export const sshPortNumber = (text: string) => portNumber(text, DEFAULT_SSH_PORT);
export const gatewayPortNumber = (text: string) => portNumber(text, DEFAULT_GATEWAY_PORT);

/**
 * The remote host as every wizard command receives it: host and user trimmed,
 * "root" for a blank user, and only the secret of the chosen method, so a key
 * typed and then abandoned for a password never travels (and the reverse).
 */
export function remoteConnection(fields: WizardConnectionFields): RemoteQuorvaneConnectionRequest {
  const remote: RemoteQuorvaneConnectionRequest = {
    host: fields.host.trim(),
    port: sshPortNumber(fields.sshPort),
    username: fields.username.trim() || DEFAULT_USERNAME,
    authMethod: fields.authMethod,
  };
  if (fields.authMethod === 'ssh') {
    remote.sshPrivateKey = fields.privateKey;
  } else {
    remote.password = fields.password;
  }
  return remote;
}

/** Which machine an installation works on: one run at a time per machine. */
export function installTargetKey(fields: WizardConnectionFields): string {
  return fields.type === 'local' ? 'local' : `vps:${fields.host.trim().toLowerCase()}:${sshPortNumber(fields.sshPort)}`;
}

export const CONNECTION_MESSAGES = {
  host: 'app.enter_a_host_name_or_an_ip_address',
  username: 'app.use_lower_case_letters_digits_or_starting_with_a_letter_or',
  sshPort: 'app.enter_a_port_from_1_to_65535',
} as const;

export type ConnectionField = keyof typeof CONNECTION_MESSAGES;

const IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const DNS_LABEL = /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/;
const USER_NAME = /^[a-z_][a-z0-9_.-]*$/;

function isIpv4(host: string): boolean {
  const parts = IPV4.exec(host);
  return parts !== null && parts.slice(1).every((part) => Number(part) <= 255);
}

function isIpv6(host: string): boolean {
  const bare = host.startsWith('[') && host.endsWith(']') ? host.slice(1, -1) : host;
  if (!/^[0-9A-Fa-f:.]+$/.test(bare) || !bare.includes(':')) {
    return false;
  }
  try {
    // The URL parser knows every legal spelling of an IPv6 address and nothing else.
    new URL(`http://[${bare}]/`);
    return true;
  } catch {
    return false;
  }
}

function isDnsName(host: string): boolean {
  const name = host.endsWith('.') ? host.slice(0, -1) : host;
  if (name === '' || name.length > 253) {
    return false;
  }
  const labels = name.split('.');
  // An all-digit last label is a mistyped address, never a top-level domain.
  return labels.every((label) => DNS_LABEL.test(label)) && !/^\d+$/.test(labels[labels.length - 1]);
}

/** A DNS name or an IP address, trimmed: nothing else reaches an SSH login or a command line. */
export function isValidHost(text: string): boolean {
  const host = text.trim();
  return isIpv4(host) || isIpv6(host) || isDnsName(host);
}

/** Blank means "root"; anything else must be a plain POSIX user name. */
export function isValidUsername(text: string): boolean {
  const name = text.trim();
  return name === '' || USER_NAME.test(name);
}

export function isValidPort(text: string): boolean {
  const port = text.trim();
  return /^\d{1,5}$/.test(port) && Number(port) >= 1 && Number(port) <= 65535;
}

/** The fields of a remote target that cannot be used, with the message each shows; none for a local target. */
export function connectionProblems(fields: WizardConnectionFields): Partial<Record<ConnectionField, string>> {
  if (fields.type !== 'vps') {
    return {};
  }
  const problems: Partial<Record<ConnectionField, string>> = {};
  if (!isValidHost(fields.host)) {
    problems.host = CONNECTION_MESSAGES.host;
  }
  if (!isValidPort(fields.sshPort)) {
    problems.sshPort = CONNECTION_MESSAGES.sshPort;
  }
  if (!isValidUsername(fields.username)) {
    problems.username = CONNECTION_MESSAGES.username;
  }
  return problems;
}
