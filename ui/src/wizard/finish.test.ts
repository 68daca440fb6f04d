import { describe, expect, it } from 'vitest';

import type { InstanceRecord } from '../instanceRecords';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { skillsSectionStatus } from '../dashboard/sectionStatus';
import { type FinishInput, finishRecords, type WizardFields } from './finish';
import { IDLE_INSTALL_RUN, type InstallRunState } from './installRun';
import { freshWizardSelections } from './selections';

const NOW = new Date('2025-06-01T12:00:00.000Z');
const SYSTEM = { computerName: 'h', operatingSystem: 'Linux', cpu: '8 logical cores', memory: '16 GB', availableStorage: 'Unknown' };
const DONE: InstallRunState = { ...IDLE_INSTALL_RUN, runId: 'run-1', installState: 'done', progress: 100, steps: Array(6).fill('done') };

const remoteFields: WizardFields = {
  name: 'Edge',
  description: '  near the users  ',
  type: 'vps',
  host: ' 198.51.100.7 ',
  sshPort: '2200',
  gatewayPort: '',
  authMethod: 'ssh',
  username: '',
  password: 'typed-but-not-chosen',
  privateKey: 'KEY',
};

function finishInput(records: InstanceRecord[], fields: WizardFields, editingRecordId?: string, run: InstallRunState = DONE): FinishInput {
  return {
    records,
    fields,
    title: fields.name,
    editingRecordId,
    systemInfo: SYSTEM,
    step: 7,
    run,
    selections: freshWizardSelections(),
    now: NOW,
  };
}

function finish(records: InstanceRecord[], fields: WizardFields, editingRecordId?: string, run: InstallRunState = DONE) {
  return finishRecords(finishInput(records, fields, editingRecordId, run));
}

describe('finishing the wizard', () => {
  it('puts a new remote record first with the next card id and only the chosen secret', () => {
    const existing = sampleRecord({ id: 'old' });
    const { records, record } = finish([existing], remoteFields);

    expect(records.map((r) => r.id)).toEqual([record.id, 'old']);
    expect(record).toMatchObject({
      status: 'running',
      createdAt: NOW.toISOString(),
      tessik: { name: 'Edge', description: 'near the users' },
      card: { id: '#CV-002', ip: '198.51.100.7', location: 'Remote Data Center', theme: 'globe', status: 'ONLINE' },
      connection: { host: '198.51.100.7', sshPort: 2200, port: 2200, gatewayPort: 18789, username: 'root', authMethod: 'ssh', sshPrivateKey: 'KEY' },
      systemInfo: { os: 'Linux' },
    });
    expect(record.connection.password).toBeUndefined();
    expect(record.agents).toEqual([expect.objectContaining({ id: `agent-${NOW.getTime()}-main`, appellation: 'Assistant', status: 'ready' })]);
  });

  it('rewrites a reinstalled record in place, keeping its id, creation time and card id', () => {
    const first = sampleRecord({ id: 'first', card: { ...sampleRecord().card, id: '#CV-001', theme: 'leaf', lastStatusCheckAt: 5 } });
    const second = sampleRecord({ id: 'second', status: 'uninstalled', card: { ...sampleRecord().card, id: '#CV-007', metricValue: 'UNINSTALLED' } });
    const { records, record } = finish([first, second], remoteFields, 'second');

    expect(records.map((r) => r.id)).toEqual(['first', 'second']);
    expect(record).toMatchObject({
      id: 'second',
      createdAt: second.createdAt,
      status: 'running',
      card: { id: '#CV-007', title: 'Edge', status: 'ONLINE', metricValue: 'ONLINE' },
    });
    // A remote card keeps a remote theme; a leaf (local) theme becomes the globe.
    expect(finish([first], remoteFields, 'first').record.card).toMatchObject({ id: '#CV-001', theme: 'globe', lastStatusCheckAt: 5 });
  });

  it('keeps the skills of the record it updates when the skills step never ran, and takes the step\'s when it did', () => {
    const skills = { selectedCategory: 'all', installedSkillIds: ['weather'], statusBySkillId: { weather: 'success' } };
    const existing = sampleRecord({ id: 'old', skills });
    // The existing-installation path finishes from the installation step: steps 3 to 7 never ran.
    const { record } = finishRecords({ ...finishInput([existing], remoteFields, 'old'), step: 2 });
    expect(record.skills).toEqual(skills);
    expect(skillsSectionStatus({}, record)).toBe('success');

    const stepSkills = { selectedCategory: 'developer', installedSkillIds: [], statusBySkillId: { weather: 'pending' } };
    const fromStep = finishRecords({ ...finishInput([existing], remoteFields, 'old'), selections: { ...freshWizardSelections(), skills: stepSkills } });
    expect(fromStep.record.skills).toEqual(stepSkills);
    expect(finish([], remoteFields).record.skills).toEqual({ selectedCategory: 'all', installedSkillIds: [], statusBySkillId: {} });
  });

  it('stores the placeholder when the run logged nothing, and masks typed secrets in stored lines', () => {
    expect(finish([], remoteFields, undefined, IDLE_INSTALL_RUN).record.install.logs).toEqual([
      { text: '[installer] Ready to start installation.', tone: 'muted' },
    ]);
    const leaky: InstallRunState = { ...DONE, logs: [{ text: 'echo typed-but-not-chosen', tone: 'muted', timestamp: '10:00:00' }] };
    expect(finish([], { ...remoteFields, authMethod: 'password' }, undefined, leaky).record.install.logs).toEqual([
      { text: 'echo ••••••', tone: 'muted', timestamp: '10:00:00' },
    ]);
  });
});
