import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { RemoteQuorvaneConnectionRequest } from '../../bridge';
import { modelRefFor } from '../../catalogs';
import type { InstanceRecord } from '../../instanceRecords';
import { createFakeBridge, type FakeBridge } from '../../testing/fakeBridge';
import { sampleRecord } from '../../testing/instanceRecordFixtures';
import { setupSnapshot } from '../../testing/snapshotFixtures';
import { type ConfigFormsStore, createConfigFormsStore } from '../../configForms/formsStore';
import type { RecordsById } from '../readBackSync';
import { createModelsScreen, type ModelsScreen } from './modelsScreen';
import type { ModelsTarget } from './providerView';
import { currentDefaultRef } from './modelRefs';
import { MODELS_TIMINGS } from './timings';

const REMOTE: RemoteQuorvaneConnectionRequest = { host: '203.0.113.5', port: 22, username: 'root', authMethod: 'password', password: 'pw' };
const SAVED = { configPath: '~/.quorvane/quorvane.json', backupPath: null, primaryModel: 'x/y', providerId: 'x' };
const NO_CONFIG = setupSnapshot({ configPath: '~/.quorvane/quorvane.json', configExists: false });

let fake: FakeBridge;
let records: RecordsById & { list: InstanceRecord[] };
let forms: ConfigFormsStore;
let target: ModelsTarget;
let screen: ModelsScreen;

beforeEach(() => {
  vi.useFakeTimers();
  fake = createFakeBridge();
  fake.install();
  fake.handle('save_quorvane_models_config', () => SAVED);
  fake.handle('load_quorvane_remote_setup_snapshot', () => NO_CONFIG);
  fake.handle('load_quorvane_local_setup_snapshot', () => NO_CONFIG);
  fake.handle('prepare_quorvane_runtime', () => ({ runtimeReady: true, gatewayReady: true, message: '' }));
  const list = [sampleRecord({ id: 'remote-1' }), sampleRecord({ id: 'remote-2', card: { ...sampleRecord().card, id: '#CV-002' } })];
  records = {
    list,
    read: (id) => records.list.find((record) => record.id === id),
    update(id, change) {
      const found = records.list.some((record) => record.id === id);
      records.list = records.list.map((record) => (record.id === id ? change(record) : record));
      return found;
    },
  };
  forms = createConfigFormsStore();
  target = { installType: 'vps', remote: REMOTE, recordId: 'remote-1' };
  screen = createModelsScreen({ forms, target: () => target, records, now: () => 42 });
});

afterEach(() => {
  screen.dispose();
});

const models = (id: string) => records.read(id)!.models;

describe('applying model settings', () => {
  it('sends a remote instance\'s save to its host without preparing anything here, and rewrites that record', async () => {
    screen.selectProvider('openai');
    forms.editModelForm('openai', { credential: ' sk-new ' });
    forms.toggleModel('gpt-5.4-pro');
    forms.editModelForm('openai', { customModelId: 'ft:gpt-4o:team', customModelName: 'Team' });
    forms.addCustomModel();
    const applying = screen.applyModelSettings();
    // Another instance is shown meanwhile: the answer still belongs to the record the apply started on.
    target = { installType: 'local', remote: undefined, recordId: 'remote-2' };
    await applying;

    expect(fake.calls.map((call) => call.name)).toEqual(['save_quorvane_models_config', 'load_quorvane_remote_setup_snapshot']);
    expect(fake.callsOf('save_quorvane_models_config')).toEqual([
      {
        request: {
          providerId: 'openai',
          providerLabel: 'catalog.model_provider.openai.label',
          authMode: 'api-key',
          envVar: 'OPENAI_API_KEY',
          credential: 'sk-new',
          baseUrl: 'https://api.openai.com/v1',
          apiAdapter: 'openai-completions',
          writeProviderConfig: true,
          providerConfigExtras: {},
          models: [
            { id: 'gpt-5.4', name: 'gpt-5.4' },
            { id: 'gpt-5.2', name: 'gpt-5.2' },
            { id: 'gpt-4o', name: 'gpt-4o' },
            { id: 'o3', name: 'o3' },
            { id: 'ft:gpt-4o:team', name: 'ft:gpt-4o:team' },
          ],
          remote: REMOTE,
        },
      },
    ]);
    expect(models('remote-1')).toMatchObject({
      provider: 'openai',
      apiKey: 'sk-new',
      defaultModelRef: 'openai/gpt-5.4',
      lastRefreshedAt: 42,
      cachedProviders: [{ providerId: 'openai', hasCredential: true, selectedModelIds: ['gpt-5.4', 'gpt-5.2', 'gpt-4o', 'o3', 'ft:gpt-4o:team'] }],
      providerStatus: { openai: 'success' },
    });
    expect(models('remote-2').provider).toBe('openai');
    expect(models('remote-2').apiKey).toBe('sk-model-key-of-remote-2');
    expect(screen.snapshot().apply).toMatchObject({ status: 'success', message: { key: 'app.saved_to_quorvane_config', text: SAVED.configPath } });
  });

  it('saves a provider the gateway knows without a base URL and without an entry of its own, and with one when the user gives it', async () => {
    screen.selectProvider('anthropic');
    forms.editModelForm('anthropic', { credential: 'sk-ant' });
    await screen.applyModelSettings();
    const [first] = fake.callsOf('save_quorvane_models_config') as { request: Record<string, unknown> }[];
    expect(first.request).not.toHaveProperty('baseUrl');
    expect(first.request).toMatchObject({ providerId: 'anthropic', envVar: 'ANTHROPIC_API_KEY', credential: 'sk-ant', writeProviderConfig: false });
    expect(models('remote-1')).toMatchObject({ provider: 'anthropic', baseUrl: '', usesProviderConfig: false, providerStatus: { anthropic: 'success' } });

    forms.editModelForm('anthropic', { baseUrl: ' https://anthropic.proxy.example/v1 ' });
    await screen.applyModelSettings();
    const [, second] = fake.callsOf('save_quorvane_models_config') as { request: Record<string, unknown> }[];
    expect(second.request).toMatchObject({ baseUrl: 'https://anthropic.proxy.example/v1', writeProviderConfig: true });
    expect(models('remote-1')).toMatchObject({ baseUrl: 'https://anthropic.proxy.example/v1', usesProviderConfig: true });
  });

  it('refuses the custom provider without a base URL before sending anything', async () => {
    screen.selectProvider('custom-provider');
    forms.editModelForm('custom-provider', { baseUrl: '  ', credential: 'k' });
    await screen.applyModelSettings();
    expect(screen.snapshot().apply).toMatchObject({ status: 'error', message: { key: 'app.base_url_is_required_for_this_provider' } });
    expect(fake.callsOf('save_quorvane_models_config')).toEqual([]);
  });

  it('keeps the record\'s provider and key when a save for another provider fails', async () => {
    fake.handle('save_quorvane_models_config', () => {
      throw 'failed to write config';
    });
    screen.selectProvider('moonshot');
    forms.editModelForm('moonshot', { credential: 'sk-moonshot' });
    await screen.applyModelSettings();
    expect(screen.snapshot().apply).toMatchObject({ status: 'error', message: { key: 'app.failed_to_apply_model_settings', text: 'failed to write config' } });
    expect(models('remote-1')).toMatchObject({ provider: 'openai', apiKey: 'sk-model-key-of-remote-1', providerStatus: { moonshot: 'error' } });
    expect(forms.snapshot().models.statusByProvider.moonshot).toBe('error');
  });

  it.each<[string, { verified: boolean; message: string } | string, string, string]>([
    ['unverified', { verified: false, message: "No auth status found for provider 'google-vertex'." }, "No auth status found for provider 'google-vertex'.", 'pending'],
    ['a failing check', 'Quorvane models status failed (exit code: 1).', 'Quorvane models status failed (exit code: 1).', 'pending'],
  ])('saves gcloud credentials and shows them as not verified when the gateway says %s', async (_, reply, note, status) => {
    fake.handle('check_model_auth_status', () => {
      if (typeof reply === 'string') {
        throw reply;
      }
      return { ...reply, status: null, profileCount: 0 };
    });
    screen.selectProvider('google-vertex');
    forms.editModelForm('google-vertex', { baseUrl: 'https://us-central1-aiplatform.googleapis.com/v1' });
    await screen.applyModelSettings();
    expect(fake.calls.map((call) => call.name)).toEqual(['save_quorvane_models_config', 'load_quorvane_remote_setup_snapshot', 'check_model_auth_status']);
    expect(fake.callsOf('check_model_auth_status')).toEqual([{ request: { providerId: 'google-vertex', expectedAuthMode: 'any', remote: REMOTE } }]);
    expect(screen.snapshot().apply).toMatchObject({ status: 'success', note: { key: 'app.credentials_not_verified_yet', text: note } });
    expect(forms.snapshot().models.statusByProvider['google-vertex']).toBe(status);
    expect(models('remote-1').providerStatus['google-vertex']).toBe(status);
  });

  it('shows a verified gcloud login as configured', async () => {
    fake.handle('check_model_auth_status', () => ({ verified: true, message: 'Auth profile is active.', status: 'ok', profileCount: 1 }));
    screen.selectProvider('bedrock');
    forms.editModelForm('bedrock', { baseUrl: 'https://bedrock-runtime.us-east-1.amazonaws.com' });
    await screen.applyModelSettings();
    expect(screen.snapshot().apply.note).toEqual({ text: '' });
    expect(models('remote-1').providerStatus.bedrock).toBe('success');
  });
});

describe('signing in', () => {
  beforeEach(() => {
    fake.handle('run_model_auth_login', () => ({ success: true, message: 'Opened local SSH tunnel terminal for OAuth login.', output: null }));
    fake.handle('check_model_auth_status', () => ({ verified: false, message: 'not yet', status: null, profileCount: 0 }));
  });

  it('stops checking when another provider is chosen, and leaves the record as it was', async () => {
    screen.selectProvider('openai-codex');
    const signing = screen.signInModelProvider();
    await vi.advanceTimersByTimeAsync(MODELS_TIMINGS.signInPollIntervalMs * 2);
    expect(fake.callsOf('check_model_auth_status')).toHaveLength(3);
    screen.selectProvider('openai');
    await vi.advanceTimersByTimeAsync(MODELS_TIMINGS.signInPollIntervalMs * 10);
    await signing;
    expect(fake.callsOf('check_model_auth_status')).toHaveLength(3);
    expect(screen.snapshot().signIn.status).toBe('idle');
    expect(models('remote-1').providerStatus).toEqual({});
  });

  it('marks the provider of a verified sign-in without making it the record\'s provider', async () => {
    fake.handle('check_model_auth_status', () => ({ verified: true, message: 'ok', status: 'ok', profileCount: 1 }));
    screen.selectProvider('chutes');
    await screen.signInModelProvider();
    expect(screen.snapshot().signIn).toEqual({ status: 'success', message: { key: 'app.oauth_login_verified', text: '' } });
    expect(models('remote-1')).toMatchObject({ provider: 'openai', apiKey: 'sk-model-key-of-remote-1', providerStatus: { chutes: 'success' } });
  });

  it('reports a login the gateway tool refused with its message, else the missing tool', async () => {
    fake.handle('run_model_auth_login', () => ({ success: false, message: '', output: null }));
    screen.selectProvider('qwen-portal');
    await screen.signInModelProvider();
    expect(screen.snapshot().signIn).toEqual({
      status: 'error',
      message: { key: 'app.quorvane_cli_is_not_available_please_install_it_first', text: '' },
    });
    expect(fake.callsOf('run_model_auth_login')).toEqual([{ request: { providerId: 'qwen-portal', methodId: 'device', loginMode: 'provider', remote: REMOTE } }]);
  });
});

describe('the default model', () => {
  it.each<[string, Partial<InstanceRecord['models']>, string]>([
    ['the stored reference', { defaultModelRef: ' openai/gpt-4o ' }, 'openai/gpt-4o'],
    ['the provider and its first model', { defaultModelRef: undefined, selectedModelIds: [' ', 'o3'] }, 'openai/o3'],
    [
      'the first configured provider with models',
      { defaultModelRef: '', selectedModelIds: [], cachedProviders: [{ providerId: 'zai', authMode: '', baseUrl: '', hasCredential: false, selectedModelIds: ['glm-5'] }] },
      'zai/glm-5',
    ],
    ['nothing', { defaultModelRef: '', selectedModelIds: [], cachedProviders: [] }, ''],
  ])('of a record is %s', (_, fields, expected) => {
    expect(currentDefaultRef(sampleRecord({ models: fields }))).toBe(expected);
  });

  it.each<[string, string, string, string]>([
    ['a reference of an alias names the model', 'modelstudio', 'qwen3-coder-plus', 'bailian/qwen3-coder-plus'],
    ['a reference of another model does not', 'modelstudio', 'glm-5', 'modelstudio/glm-5'],
    ['a sign-in id belongs to its catalog row', 'minimax', 'MiniMax-M2.5', 'minimax-portal/MiniMax-M2.5'],
  ])('shows %s', (_, providerId, modelId, expected) => {
    const against = { modelstudio: 'bailian/qwen3-coder-plus', minimax: 'minimax-portal/MiniMax-M2.5' }[providerId]!;
    expect(modelRefFor(providerId, modelId, against)).toBe(expected);
  });

  it('sends the picked reference to the record\'s host and keeps it in the record', async () => {
    fake.handle('save_quorvane_primary_model', () => ({ configPath: SAVED.configPath, backupPath: null, primaryModel: 'openai/o3' }));
    screen.setPendingDefaultRef('openai/o3');
    await screen.updatePrimaryModel();
    // The record's own connection, as the record holds it.
    expect(fake.callsOf('save_quorvane_primary_model')).toEqual([
      { request: { primaryModelRef: 'openai/o3', remote: { ...REMOTE, password: 'ssh-password-of-remote-1' } } },
    ]);
    expect(models('remote-1').defaultModelRef).toBe('openai/o3');
    expect(screen.snapshot().apply.message).toEqual({ key: 'app.updated_default_model', text: SAVED.configPath });
  });
});
