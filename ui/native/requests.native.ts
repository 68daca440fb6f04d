// The requests of the backup, uninstall and agents screens, made by the
// screens' own code, answered by the real native dispatcher (qa-invoke) in
// the sandbox of run.sh: a field name that the two sides spell differently
// fails here, not in front of a user.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { beforeAll, describe, expect, it } from 'vitest';

import { defaultAgentEntry, recordAgents } from '../src/agents/agentEntries';
import { type AgentsContext, type AgentsSectionState, deleteAgent, INITIAL_AGENTS_STATE, saveAgent, syncAgents } from '../src/agents/agentsScreen';
import { backupProgress } from '../src/backups/backupProgress';
import { type BackupSectionState, createBackup, deleteBackup, loadBackupList } from '../src/backups/backupScreen';
import { type InstanceRecord, remoteFromRecord } from '../src/instanceRecords';
import { sampleRecord } from '../src/testing/instanceRecordFixtures';
import { recordingSectionContext } from '../src/testing/recordingSectionContext';
import { uninstallProgress } from '../src/uninstall/uninstallProgress';
import { type UninstallSectionState, uninstallInstance } from '../src/uninstall/uninstallScreen';
import { type InvokedCall, qaInvokeBridge } from './qaInvokeBridge';

const qaInvoke = process.env.QA_INVOKE;
const fakeLog = process.env.QA_FAKE_LOG_DIR;
const calls: InvokedCall[] = [];

beforeAll(() => {
  if (qaInvoke === undefined || fakeLog === undefined) {
    throw new Error('run through native/run.sh, which prepares the sandbox and names qa-invoke');
  }
  (globalThis as unknown as { window: Window }).window = { __QUORVANE_BRIDGE__: qaInvokeBridge(qaInvoke, calls) } as unknown as Window;
});

const callsOf = (name: string) => calls.filter((call) => call.name === name).map((call) => call.args);
const gatewayCalls = () =>
  readFileSync(join(fakeLog!, 'quorvane.log'), 'utf8')
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line) as string[]);

/** A host nobody answers on: the dispatcher must get as far as connecting to it. */
const UNREACHABLE = { host: '127.0.0.1', sshPort: 1, username: 'qa', authMethod: 'password' as const, password: 'not-used' };

function expectConnectionFailure(error: string): void {
  expect(error).not.toMatch(/invalid args/);
  if (error.startsWith('failed to connect to 127.0.0.1:')) {
    // The request's port was read: it is the first one tried.
    expect(error).toContain('Tried SSH ports: 1,');
  }
}

describe('backups against the native side', () => {
  const record = sampleRecord({ id: 'Team A/1', installType: 'local', connection: { host: '127.0.0.1' } });

  it('lists, creates and deletes as the backup section sends them', async () => {
    const context = recordingSectionContext<BackupSectionState>(record);
    await loadBackupList(context);
    expect(context.state().list.status).toBe('idle');
    expect(context.state().localDir).toMatch(/\/backups\/team-a-1$/);
    expect(context.state().entries).toEqual([]);

    await createBackup(context);
    expect(backupProgress.snapshot()).toMatchObject({ open: true, state: 'success', message: { text: 'Backup completed successfully.' } });
    backupProgress.close();
    const [made] = context.state().entries;
    expect(made).toMatchObject({ source: 'local', fileName: expect.stringMatching(/^quorvane_full_backup_\d{8}_\d{6}\.tar\.gz$/) });

    await deleteBackup(context, made);
    expect(context.state().operation).toEqual({ message: { text: 'Backup deleted successfully.' }, tone: 'info' });
    expect(context.state().entries).toEqual([]);

    const scope = { backupScope: { instanceId: 'Team A/1' } };
    expect(callsOf('list_quorvane_backups')).toEqual([{ request: scope }, { request: scope }, { request: scope }]);
    expect(callsOf('create_quorvane_backup')).toEqual([{ request: scope }]);
    expect(callsOf('delete_quorvane_backup')).toEqual([{ request: { fileName: made.fileName, ...scope } }]);
  });

  it('sends a remote instance its host, which the dispatcher reads and tries', async () => {
    const remote = sampleRecord({ id: 'remote-1', connection: UNREACHABLE });
    const context = recordingSectionContext<BackupSectionState>(remote);
    await loadBackupList(context);
    const { list } = context.state();
    expect(list.status).toBe('error');
    expectConnectionFailure(list.message.text);
  });
});

describe('agents against the native side', () => {
  const record = sampleRecord({
    id: 'local-agents',
    installType: 'local',
    connection: { host: '127.0.0.1' },
    role: { name: 'Ada', title: 'Research Assistant', responsibilities: '', traits: '' },
    models: { provider: 'openai', selectedModelIds: ['gpt-5.2'], providerStatus: { openai: 'success' } },
    channel: { provider: 'telegram', providerStatus: { telegram: 'success' } },
  });

  function agentsContext(initial: InstanceRecord) {
    let current: InstanceRecord = { ...initial, agents: [defaultAgentEntry(initial)] };
    let state: AgentsSectionState | undefined;
    const context: AgentsContext & { state(): AgentsSectionState; record: InstanceRecord } = {
      get record() {
        return current;
      },
      get remote() {
        return remoteFromRecord(current);
      },
      setState(change) {
        state = change(state);
      },
      updateRecord(change) {
        current = change(current);
        return true;
      },
      runSync: ({ silent = true } = {}) => syncAgents(context, { silent }),
      state: () => state ?? INITIAL_AGENTS_STATE,
    };
    return context;
  }

  it('creates and deletes an agent as the agents section sends them', async () => {
    const context = agentsContext(record);
    context.setState(() => ({
      ...INITIAL_AGENTS_STATE,
      dialog: {
        ...INITIAL_AGENTS_STATE.dialog,
        open: true,
        form: {
          agentName: '  Ops  Bot!! ',
          role: 'Watches deployments',
          appellation: 'Opsy',
          modelProvider: 'openai',
          modelId: 'gpt-5.2',
          linkedChannelProviders: ['telegram'],
          isolated: true,
        },
      },
    }));
    await saveAgent(context, 'en-US');
    expect(context.state().dialog).toMatchObject({ open: false, status: 'idle' });
    expect(gatewayCalls()).toContainEqual([
      'quorvane', 'agents', 'add', 'ops-bot',
      '--workspace', '~/.quorvane/workspace/agents/ops-bot',
      '--agent-dir', '~/.quorvane/agents/ops-bot/agent',
      '--non-interactive', '--json',
      '--model', 'openai/gpt-5.2',
      '--bind', 'telegram',
    ]);
    expect(recordAgents(context.record).map((agent) => [agent.name, agent.appellation, agent.channelBindings])).toEqual([
      ['main', 'Ada', ['default (no explicit rules)']],
      ['ops-bot', 'Opsy', ['telegram']],
    ]);

    context.setState((state) => ({ ...state!, dialog: { ...state!.dialog, editedName: 'ops-bot' }, deleteDialog: { name: 'ops-bot', status: 'idle', message: { text: '' } } }));
    await deleteAgent(context);
    expect(context.state().deleteDialog.name).toBeNull();
    expect(gatewayCalls()).toContainEqual(['quorvane', 'agents', 'delete', 'ops-bot', '--force', '--json']);
    expect(recordAgents(context.record).map((agent) => agent.name)).toEqual(['main']);
  });

  it('sends a remote instance its host when creating', async () => {
    const context = agentsContext(sampleRecord({ ...record, installType: 'vps', connection: UNREACHABLE }));
    context.setState(() => ({
      ...INITIAL_AGENTS_STATE,
      dialog: { ...INITIAL_AGENTS_STATE.dialog, open: true, form: { ...INITIAL_AGENTS_STATE.dialog.form, agentName: 'helper', role: 'r', appellation: 'a' } },
    }));
    await saveAgent(context, 'en-US');
    const { dialog } = context.state();
    expect(dialog.status).toBe('error');
    expectConnectionFailure(dialog.message.text);
  });

  it('sends a remote uninstall its host and target system', async () => {
    const remote = sampleRecord({ connection: UNREACHABLE });
    let state: UninstallSectionState | undefined;
    const context = { card: remote.card, setState: (change: (current: UninstallSectionState | undefined) => UninstallSectionState) => (state = change(state)), closeInstance() {} };
    const records = { snapshot: () => ({ loaded: true, records: [remote], problems: [] }), setRecords() {} };
    await uninstallInstance(context, records);
    expect(callsOf('uninstall_quorvane_remote')).toEqual([{ request: { ...remoteFromRecord(remote), targetOs: 'linux' } }]);
    expect(state?.status).toBe('error');
    expectConnectionFailure(state?.message.text ?? '');
    uninstallProgress.close();
  });
});
