import type { RemoteQuorvaneConnectionRequest } from '../bridge';
import { normalizeInstanceRecord } from './normalize';
import type { InstanceInstall, InstanceRecord } from './types';

/** A new record identifier: a random UUID where the web view offers one (secure contexts only). */
export function createInstanceId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') {
    return crypto.randomUUID();
  }
  return `inst_${Date.now()}_${Math.random().toString(36).slice(2, 9)}`;
}

/** What the setup wizard hands over when it finishes. */
export type InstanceRecordDraft = Omit<InstanceRecord, 'id' | 'createdAt' | 'updatedAt' | 'status' | 'install' | 'agents'> & {
  /** The record being rewritten, when the wizard reinstalls one. */
  id?: string;
  install: Omit<InstanceInstall, 'completedAt'>;
  agents?: InstanceRecord['agents'];
};

/** The record of a finished wizard run, fields in the order in which they are stored. */
export function buildInstanceRecord(draft: InstanceRecordDraft, now: Date = new Date()): InstanceRecord {
  const time = now.toISOString();
  return normalizeInstanceRecord({
    id: draft.id ?? createInstanceId(),
    createdAt: time,
    updatedAt: time,
    status: 'running',
    tessik: draft.tessik,
    installType: draft.installType,
    card: draft.card,
    systemInfo: draft.systemInfo,
    connection: draft.connection,
    install: {
      currentStep: draft.install.currentStep,
      progress: draft.install.progress,
      tasks: draft.install.tasks,
      logs: draft.install.logs,
      completedAt: time,
    },
    models: draft.models,
    channel: draft.channel,
    skills: draft.skills,
    tools: draft.tools,
    role: draft.role,
    agents: draft.agents ?? [],
  });
}

/**
 * The list with every record of that card id replaced by `change(record)`,
 * stamped with a new `updatedAt`; the same list object when no record matched,
 * so a caller can tell that there is nothing to save.
 */
export function replaceByCardId(
  records: InstanceRecord[],
  cardId: string,
  change: (record: InstanceRecord) => InstanceRecord,
  now: Date = new Date(),
): InstanceRecord[] {
  if (!records.some((record) => record.card?.id === cardId)) {
    return records;
  }
  const time = now.toISOString();
  return records.map((record) => (record.card?.id === cardId ? { ...change(record), updatedAt: time } : record));
}

interface ConnectionFields {
  host: string;
  port?: number;
  username: string;
  authMethod?: string;
  password?: string;
  sshPrivateKey?: string;
}

// The native side logs in with the private key for "ssh" and with the password
// for any other method, so only that one secret travels: a stored key must not
// go along with a password login, nor a stored password with a key login.
function remoteObject(fields: ConnectionFields): RemoteQuorvaneConnectionRequest {
  const remote: RemoteQuorvaneConnectionRequest = { host: fields.host, username: fields.username };
  if (fields.port !== undefined) {
    remote.port = fields.port;
  }
  if (fields.authMethod !== undefined) {
    remote.authMethod = fields.authMethod as RemoteQuorvaneConnectionRequest['authMethod'];
  }
  const secret = fields.authMethod === 'ssh' ? 'sshPrivateKey' : 'password';
  if (fields[secret] !== undefined) {
    remote[secret] = fields[secret];
  }
  return remote;
}

/** The remote object of a remote record (values as stored, untrimmed); none for a local one. */
export function remoteFromRecord(record: InstanceRecord): RemoteQuorvaneConnectionRequest | undefined {
  if (record.installType !== 'vps') {
    return undefined;
  }
  const { connection } = record;
  return remoteObject({
    host: connection.host,
    port: connection.sshPort,
    username: connection.username,
    authMethod: connection.authMethod,
    password: connection.password,
    sshPrivateKey: connection.sshPrivateKey,
  });
}

/** The remote fields of the setup wizard, as typed. */
export interface WizardRemoteFields {
  type: 'local' | 'vps';
  host: string;
  sshPort: string;
  username: string;
  authMethod: 'password' | 'ssh';
  password: string;
  sshPrivateKey: string;
}

/** The remote object of the current target: the open remote instance, else the wizard's remote fields. */
export function activeRemoteTarget(
  openRecord: InstanceRecord | undefined,
  wizard: WizardRemoteFields | undefined,
): RemoteQuorvaneConnectionRequest | undefined {
  if (openRecord !== undefined && openRecord.installType === 'vps') {
    return remoteFromRecord(openRecord);
  }
  if (wizard === undefined || wizard.type !== 'vps') {
    return undefined;
  }
  const port = Number(wizard.sshPort);
  return remoteObject({
    host: wizard.host,
    port: Number.isNaN(port) || port === 0 ? undefined : port,
    username: wizard.username,
    authMethod: wizard.authMethod,
    password: wizard.password,
    sshPrivateKey: wizard.sshPrivateKey,
  });
}
