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
  host: 'app.enter_a_host_name_or_an_ip_address_without_spaces_not_starting_with',
  username: 'app.a_user_name_has_no_spaces_and_does_not_start_with',
  sshPort: 'app.enter_a_port_from_1_to_65535',
} as const;

export type ConnectionField = keyof typeof CONNECTION_MESSAGES;

// The native side's rules for a name that reaches `ssh` and the SSH library:
// a leading "-" reads as an option, and white space or a control character
// has no place in a host or user name. Anything else may be a real host
// ("my_server" from /etc/hosts, "fe80::1%eth0") or user ("Admin",
// "jane.doe@corp.example"), and only the login can tell.
const UNSAFE_NAME = /^-|[\s\u0000-\u001f\u007f-\u009f]/u;

function isSafeName(name: string): boolean {
  return !UNSAFE_NAME.test(name);
}

/** A host the login can be tried on: not blank, trimmed, and safe to hand to `ssh`. */
export function isValidHost(text: string): boolean {
  const host = text.trim();
  return host !== '' && isSafeName(host);
}

/** Blank means "root"; anything else must be safe to hand to `ssh`. */
export function isValidUsername(text: string): boolean {
  const name = text.trim();
  return name === '' || isSafeName(name);
}

/** Blank means 22; anything else a number from 1 to 65535. */
export function isValidPort(text: string): boolean {
  const port = text.trim();
  return port === '' || (/^\d{1,5}$/.test(port) && Number(port) >= 1 && Number(port) <= 65535);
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
