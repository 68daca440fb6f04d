// Finishing the wizard: the card and the record it writes, and where in the
// list they go.
import { defaultAgentEntry } from '../agents/agentEntries';
import {
  buildInstanceRecord,
  type InstallLogLine,
  type InstanceCard,
  type InstanceConnection,
  type InstanceRecord,
  nextCardId,
} from '../instanceRecords';
import { DEFAULT_USERNAME, gatewayPortNumber, sshPortNumber, type WizardConnectionFields } from './connection';
import { INSTALL_LOG_PLACEHOLDER, INSTALL_STEP_LABELS, type InstallRunState } from './installRun';
import { redactSecrets, secretsToMask } from './redact';
import { recordPartsFromSelections, type WizardSelections } from '../configForms/selections';
import type { WizardSystemInfo } from '../common/systemInfo';

export interface WizardFields extends WizardConnectionFields {
  name: string;
  description: string;
}

/** The first local record; a second local instance updates it instead of being added. */
export function firstLocalRecord(records: readonly InstanceRecord[]): InstanceRecord | undefined {
  return records.find((record) => record.installType === 'local');
}

/** The record the wizard rewrites: the one being reinstalled, else for a local target the local one. */
export function existingRecordFor(
  records: readonly InstanceRecord[],
  type: WizardFields['type'],
  editingRecordId: string | undefined,
): InstanceRecord | undefined {
  if (editingRecordId !== undefined) {
    return records.find((record) => record.id === editingRecordId);
  }
  return type === 'local' ? firstLocalRecord(records) : undefined;
}

/** The log lines a record keeps: text and detail in one, secrets masked, the placeholder when there are none. */
export function logsForRecord(run: InstallRunState, fields: Pick<WizardFields, 'password' | 'privateKey'>): InstallLogLine[] {
  if (run.logs.length === 0) {
    return [INSTALL_LOG_PLACEHOLDER];
  }
  const secrets = secretsToMask(fields.password, fields.privateKey);
  return run.logs.map(({ text, tone, timestamp, detail }) => {
    const stored: InstallLogLine = { text: redactSecrets(detail ? `${text} ${detail}` : text, secrets), tone };
    if (timestamp !== undefined) {
      stored.timestamp = timestamp;
    }
    return stored;
  });
}

function finishedCard(fields: WizardFields, title: string, existing: InstanceRecord | undefined, cards: InstanceCard[]): InstanceCard {
  const local = fields.type === 'local';
  const common = {
    title,
    location: local ? 'This Machine' : 'Remote Data Center',
    status: 'ONLINE' as const,
    metricLabel: 'STATUS',
    metricValue: 'ONLINE',
  };
  if (existing === undefined) {
    return {
      id: nextCardId(local ? 'local' : 'remote', cards),
      ...common,
      ip: local ? '127.0.0.1' : fields.host.trim() || 'N/A',
      theme: local ? 'leaf' : 'globe',
    };
  }
  const previous = existing.card;
  return {
    ...previous,
    ...common,
    ip: local ? '127.0.0.1' : fields.host.trim() || existing.connection?.host || 'N/A',
    theme: local ? (previous.theme === 'server' ? 'server' : 'leaf') : previous.theme === 'leaf' ? 'globe' : previous.theme,
  };
}

function finishedConnection(fields: WizardFields, existing: InstanceRecord | undefined): InstanceConnection {
  const sshPort = sshPortNumber(fields.sshPort);
  const connection: InstanceConnection = {
    host: fields.type === 'local' ? '127.0.0.1' : fields.host.trim() || existing?.connection?.host || 'N/A',
    sshPort,
    gatewayPort: gatewayPortNumber(fields.gatewayPort),
    port: sshPort,
    authMethod: fields.authMethod,
    username: fields.username.trim() || DEFAULT_USERNAME,
  };
  if (fields.authMethod === 'password') {
    connection.password = fields.password;
  } else {
    connection.sshPrivateKey = fields.privateKey;
  }
  return connection;
}

export interface FinishInput {
  records: InstanceRecord[];
  fields: WizardFields;
  /** The card title, after the question about renaming the local instance. */
  title: string;
  editingRecordId: string | undefined;
  systemInfo: WizardSystemInfo;
  step: number;
  run: InstallRunState;
  selections: WizardSelections;
  now: Date;
}

/** The new list and the record written into it. */
export function finishRecords(input: FinishInput): { records: InstanceRecord[]; record: InstanceRecord } {
  const { records, fields, now } = input;
  const existing = existingRecordFor(records, fields.type, input.editingRecordId);
  const card = finishedCard(fields, input.title, existing, records.map((record) => record.card));
  const parts = recordPartsFromSelections(input.selections, existing, now.getTime());
  const built = buildInstanceRecord(
    {
      id: existing?.id,
      tessik: { name: input.title, description: fields.description.trim() },
      installType: fields.type,
      card,
      systemInfo: {
        computerName: input.systemInfo.computerName,
        os: input.systemInfo.operatingSystem,
        cpu: input.systemInfo.cpu,
        memory: input.systemInfo.memory,
        availableStorage: input.systemInfo.availableStorage,
      },
      connection: finishedConnection(fields, existing),
      install: {
        currentStep: input.step,
        progress: input.run.progress,
        tasks: INSTALL_STEP_LABELS.map((label, i) => ({ label, status: input.run.steps[i] ?? 'pending' })),
        logs: logsForRecord(input.run, fields),
      },
      ...parts,
      // The gateway's agents replace this one at the first sync of the dashboard.
      agents: [{ ...defaultAgentEntry({ id: existing?.id ?? '', role: parts.role }), id: `agent-${now.getTime()}-main` }],
    },
    now,
  );
  if (existing === undefined) {
    return { records: [built, ...records], record: built };
  }
  const record = { ...built, createdAt: existing.createdAt };
  return { records: records.map((candidate) => (candidate.id === existing.id ? record : candidate)), record };
}
