import { describe, expect, it } from 'vitest';

import type { SetupSnapshotResponse } from '../bridge';
import type { InstanceRecord } from '../instanceRecords';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { setupSnapshot } from '../testing/snapshotFixtures';
import { type ConfigForms, editModelForm, freshConfigForms } from '../configForms/forms';
import {
  applySnapshotToForms,
  applySnapshotToRecord,
  foldStatusMap,
  loadFormsFromRecord,
  modelStatusThroughAliases,
  partWithProvider,
  providerIdLists,
  recordSectionStatus,
  recordSettingsByProvider,
  recordWithProviderStatus,
  sectionStatus,
  statusesFromProviderStatus,
} from '../configForms/readBack';
import { applySnapshotById, createReadGuard, type RecordsById } from './readBackSync';
import { findModelProvider } from '../catalogs';
import { recordAfterChannelError, recordAfterChannelLogin, recordAfterChannelSave } from './channels/channelRecords';
import { recordAfterToolError, recordAfterToolSave } from './tools/toolsScreen';
import { createConfigFormsStore } from '../configForms/formsStore';
import { freshWizardSelections, recordPartsFromSelections } from '../configForms/selections';

const snapshot = setupSnapshot;

const NOW = 1_750_000_000_000;

describe('the provider ids every read names', () => {
  it('lists every model alias once, in catalog order, and every channel and tool', () => {
    const lists = providerIdLists();
    expect(lists.modelProviderIds.slice(0, 6)).toEqual(['kimi-coding', 'moonshot', 'glm', 'minimax', 'minimax-portal', 'modelstudio']);
    expect(lists.modelProviderIds).toContain('google-gemini-cli');
    expect(new Set(lists.modelProviderIds).size).toBe(lists.modelProviderIds.length);
    expect(lists.channelProviderIds[0]).toBe('feishu');
    expect(lists.toolProviderIds).toContain('brave');
  });
});

describe('applySnapshotToForms', () => {
  const typed = (): ConfigForms => {
    const forms = freshConfigForms();
    return { ...forms, models: editModelForm(forms.models, 'moonshot', { credential: 'sk-typed' }) };
  };

  it.each<[string, Partial<SetupSnapshotResponse>, { providerId: string; selected: string[]; option?: string; baseUrl?: string }]>([
    ['a provider outside the catalog leaves the models as they were', { modelProviderId: 'google-gemini-cli', modelSelectedIds: ['gemini-3-flash-preview'] }, { providerId: 'kimi-coding', selected: ['k2p5'] }],
    [
      'the gateway provider with its mode, endpoint and chosen catalog models',
      {
        modelProviderId: 'moonshot',
        modelAuthModeByProvider: { moonshot: ' API-KEY ' },
        modelBaseUrlByProvider: { moonshot: ' https://api.moonshot.cn/v1 ' },
        modelSelectedIds: ['kimi-k2-thinking', 'not-in-catalog'],
        modelIdsByProvider: { moonshot: ['kimi-k2.5'] },
      },
      { providerId: 'moonshot', selected: ['kimi-k2-thinking'], option: 'global-api-key', baseUrl: 'https://api.moonshot.cn/v1' },
    ],
    [
      'the provider\'s configured models when none of the chosen ones is in the catalog',
      { modelProviderId: 'moonshot', modelSelectedIds: ['custom-x'], modelIdsByProvider: { moonshot: ['kimi-k2.5', 'custom-x'] } },
      { providerId: 'moonshot', selected: ['kimi-k2.5'], option: 'global-api-key', baseUrl: 'https://api.moonshot.ai/v1' },
    ],
    [
      'the selection as it was when the gateway names no catalog model',
      { modelProviderId: 'moonshot', modelSelectedIds: ['custom-x'] },
      { providerId: 'moonshot', selected: ['k2p5'] },
    ],
  ])('%s', (_, fields, expected) => {
    const forms = applySnapshotToForms(typed(), snapshot(fields));
    expect(forms.models.providerId).toBe(expected.providerId);
    expect(forms.models.selectedModelIds).toEqual(expected.selected);
    if (expected.option !== undefined) {
      expect(forms.models.forms[expected.providerId]).toMatchObject({ authOptionId: expected.option, baseUrl: expected.baseUrl, credential: 'sk-typed' });
    }
  });

  it('chooses a listed channel, else the first catalog channel with settings, and overlays each one\'s settings', () => {
    const forms = applySnapshotToForms(
      freshConfigForms(),
      snapshot({
        channelProviderId: 'my-bot',
        channelSettingsByProvider: { 'my-bot': { token: 'x' }, telegram: { botToken: 'bot-1', enabled: 'false' } },
        toolProviderId: 'tavily',
        toolSettingsByProvider: { brave: { apiKey: 'k' } },
      }),
    );
    expect(forms.channel.providerId).toBe('telegram');
    expect(forms.channel.settingsByProvider.telegram).toMatchObject({ botToken: 'bot-1', enabled: 'false' });
    expect(forms.channel.settingsByProvider).not.toHaveProperty('my-bot');
    expect(forms.tools.providerId).toBe('tavily');
    expect(forms.tools.settingsByProvider.brave.apiKey).toBe('k');
  });
});

const record = (overrides: Parameters<typeof sampleRecord>[0] = {}) => sampleRecord({ id: 'r1', ...overrides });

describe('applySnapshotToRecord', () => {
  it('keeps a provider outside the catalog out of the record, and takes the primary reference as it is', () => {
    const { record: next } = applySnapshotToRecord(
      record(),
      snapshot({
        primaryModelRef: ' minimax-portal/MiniMax-M2.5 ',
        modelProviderId: 'minimax-portal',
        modelIdsByProvider: { 'minimax-portal': ['MiniMax-M2.5'] },
        modelAuthModeByProvider: { 'minimax-portal': 'oauth' },
      }),
      NOW,
    );
    expect(next.models).toMatchObject({
      provider: 'openai',
      apiKey: 'sk-model-key-of-r1',
      defaultModelRef: 'minimax-portal/MiniMax-M2.5',
      lastRefreshedAt: NOW,
      cachedProviders: [{ providerId: 'minimax-portal', authMode: 'oauth', baseUrl: '', hasCredential: false, selectedModelIds: ['MiniMax-M2.5'] }],
    });
  });

  it('never lets a key follow the record to the provider the gateway now uses', () => {
    const { record: next } = applySnapshotToRecord(
      record(),
      snapshot({
        modelProviderId: 'anthropic',
        modelSelectedIds: ['claude-opus-4-6'],
        modelIdsByProvider: { anthropic: ['claude-opus-4-6'] },
        modelAuthModeByProvider: { anthropic: 'api-key' },
      }),
      NOW,
    );
    expect(next.models).toMatchObject({ provider: 'anthropic', apiKey: '', authMode: 'api-key', selectedModelIds: ['claude-opus-4-6'], defaultModelRef: 'anthropic/claude-opus-4-6' });
    expect(next.models).not.toHaveProperty('envVar');
  });

  it.each<[string, Partial<SetupSnapshotResponse>, Record<string, string>]>([
    ['google stays pending when only its sign-in id has models', { modelIdsByProvider: { 'google-gemini-cli': ['gemini-3-flash-preview'] } }, { google: 'pending' }],
    ['a key mode without a stored key is an error', { modelIdsByProvider: { openai: ['gpt-4o'] }, modelAuthModeByProvider: { openai: 'api-key' } }, { openai: 'error' }],
    [
      'a key mode with a stored key is a success',
      { modelIdsByProvider: { openai: ['gpt-4o'] }, modelAuthModeByProvider: { openai: ' Token ' }, modelHasCredentialByProvider: { openai: true } },
      { openai: 'success' },
    ],
    ['the current provider with chosen models counts as configured', { modelProviderId: 'ollama', modelSelectedIds: ['llama3.3'], modelAuthModeByProvider: { ollama: 'none' } }, { ollama: 'success' }],
    [
      'an alias without a key spoils its catalog row',
      { modelIdsByProvider: { minimax: ['MiniMax-M2.5'] }, modelAuthModeByProvider: { minimax: 'oauth', 'minimax-portal': 'api-key' } },
      { minimax: 'error' },
    ],
  ])('statuses: %s', (_, fields, expected) => {
    const { record: next, statuses } = applySnapshotToRecord(record({ models: { providerStatus: { google: 'success', custom: 'error' } } }), snapshot(fields), NOW);
    expect(statuses.models).toMatchObject(expected);
    expect(next.models.providerStatus).toMatchObject({ ...expected, custom: 'error' });
  });

  it('keeps a channel and a tool that only the record knows when the gateway reports none', () => {
    const before = record();
    const { record: next, statuses } = applySnapshotToRecord(before, snapshot(), NOW);
    expect(next.channel.provider).toBe('telegram');
    expect(next.channel.settings).toEqual(before.channel.settings);
    expect(next.channel.settingsByProvider).toEqual({ telegram: { botToken: 'bot-token-of-r1', chatId: 'chat-of-r1' } });
    expect(next.tools.settingsByProvider.brave).toEqual({ apiKey: 'brave-key-of-r1', 'brave.mode': 'web' });
    expect(next.tools.lastRefreshedAt).toBe(NOW);
    expect(statuses.channel.telegram).toBe('pending');
    expect(next.models).not.toHaveProperty('defaultModelRef');
  });

  it('takes the gateway\'s channel and tool, replacing the entries it reports and keeping the others', () => {
    const { record: next, statuses } = applySnapshotToRecord(
      record(),
      snapshot({
        channelProviderId: 'discord',
        channelSettingsByProvider: { discord: { token: 'd-1' }, telegram: { botToken: '', chatId: ' ' } },
        toolProviderId: 'not-a-tool',
        toolSettingsByProvider: { tavily: { 'tavily.apiKey': 'tv' } },
      }),
      NOW,
    );
    expect(next.channel).toMatchObject({
      provider: 'discord',
      settings: { token: 'd-1' },
      settingsByProvider: { discord: { token: 'd-1' }, telegram: { botToken: '', chatId: ' ' } },
      tested: true,
    });
    expect(statuses.channel).toMatchObject({ discord: 'success', telegram: 'pending' });
    expect(next.tools).toMatchObject({ provider: 'tavily', settings: { 'tavily.apiKey': 'tv' } });
    expect(next.tools.settingsByProvider).toHaveProperty('brave');
  });

  it('sorts the configured providers by id, dropping empty ones and repeated ids', () => {
    const { record: next } = applySnapshotToRecord(
      record(),
      snapshot({ modelIdsByProvider: { zai: ['glm-5', ' glm-5 ', ''], anthropic: ['claude-opus-4-6'], openai: [] } }),
      NOW,
    );
    expect(next.models.cachedProviders.map((entry) => [entry.providerId, entry.selectedModelIds])).toEqual([
      ['anthropic', ['claude-opus-4-6']],
      ['zai', ['glm-5']],
    ]);
  });
});

describe('a read-back into a record', () => {
  function port(initial: InstanceRecord): RecordsById & { current(): InstanceRecord; updates: number } {
    let current = initial;
    const result = {
      updates: 0,
      current: () => current,
      read: (id: string) => (id === current.id ? current : undefined),
      update(id: string, change: (record: InstanceRecord) => InstanceRecord) {
        if (id !== current.id) {
          return false;
        }
        result.updates += 1;
        current = change(current);
        return true;
      },
    };
    return result;
  }

  it('leaves the record alone when the gateway has no configuration', () => {
    const records = port(record());
    expect(applySnapshotById(records, 'r1', snapshot({ configExists: false, modelProviderId: 'anthropic' }))).toBeUndefined();
    expect(records.updates).toBe(0);
  });

  it('applies a configuration to the record of that id only', () => {
    const records = port(record());
    expect(applySnapshotById(records, 'other', snapshot({ modelProviderId: 'anthropic' }))).toBeUndefined();
    expect(records.current().models.provider).toBe('openai');
    applySnapshotById(records, 'r1', snapshot({ modelProviderId: 'anthropic', modelSelectedIds: ['claude-opus-4-6'] }), () => NOW);
    expect(records.current().models).toMatchObject({ provider: 'anthropic', lastRefreshedAt: NOW });
  });
});

describe('loadFormsFromRecord', () => {
  it('opens on the record\'s provider with the option that agrees with it, its key, endpoint and selection', () => {
    const forms = loadFormsFromRecord(
      record({
        models: {
          provider: 'glm',
          apiKey: 'zai-key',
          authMode: 'api-key',
          envVar: ' zai_api_key ',
          baseUrl: ' https://open.bigmodel.cn/api/coding/paas/v4 ',
          selectedModelIds: ['glm-4.7'],
          providerStatus: { glm: 'success' },
        },
      }),
    );
    expect(forms.models.providerId).toBe('glm');
    expect(forms.models.forms.glm).toMatchObject({ authOptionId: 'global-api-key', credential: 'zai-key', baseUrl: 'https://open.bigmodel.cn/api/coding/paas/v4' });
    expect(forms.models.selectedModelIds).toEqual(['glm-4.7']);
    expect(forms.models.statusByProvider).toMatchObject({ glm: 'success', openai: 'pending' });
    expect(forms.channel).toMatchObject({ providerId: 'telegram', statusByProvider: { telegram: 'success', feishu: 'pending' } });
    expect(forms.channel.settingsByProvider.telegram).toMatchObject({ botToken: 'bot-token-of-r1', chatId: 'chat-of-r1' });
    expect(forms.tools.settingsByProvider.brave).toMatchObject({ apiKey: 'brave-key-of-r1', 'brave.mode': 'web' });
  });

  it('never lends the key of a provider outside the catalog to the default provider', () => {
    const forms = loadFormsFromRecord(record({ models: { provider: 'my-proxy', apiKey: 'secret', selectedModelIds: [] }, channel: { provider: 'nope' } }));
    expect(forms.models.providerId).toBe('kimi-coding');
    expect(forms.models.forms['kimi-coding'].credential).toBe('');
    expect(forms.models.selectedModelIds).toEqual(['k2p5']);
    expect(forms.channel.providerId).toBe('feishu');
  });

  it('lays the record\'s statuses over the screen\'s, and those over pending', () => {
    const current = freshConfigForms();
    current.models.statusByProvider = { ...current.models.statusByProvider, openai: 'error', anthropic: 'success' };
    const forms = loadFormsFromRecord(record({ models: { providerStatus: { openai: 'success' } } }), current);
    expect(forms.models.statusByProvider).toMatchObject({ openai: 'success', anthropic: 'success', glm: 'pending' });
  });

  it('takes the first option of the record\'s mode when no option agrees with its variable', () => {
    const forms = loadFormsFromRecord(record({ models: { provider: 'minimax', authMode: 'api-key', envVar: 'OTHER', apiKey: 'k', baseUrl: '' } }));
    expect(forms.models.forms.minimax).toMatchObject({ authOptionId: 'global-api-key', baseUrl: 'https://api.minimax.io/anthropic', credential: 'k' });
  });
});

describe('statuses', () => {
  it.each<[string, Record<string, unknown> | null | undefined, string]>([
    ['no map', undefined, 'pending'],
    ['an empty map', {}, 'pending'],
    ['any success', { a: 'error', b: 'success' }, 'success'],
    ['an error among pendings', { a: 'pending', b: 'error' }, 'error'],
    ['other words', { a: 'checking' }, 'pending'],
  ])('fold %s', (_, map, expected) => {
    expect(foldStatusMap(map)).toBe(expected);
  });

  it.each<[string, 'models' | 'channel' | 'tools', Record<string, string> | undefined, Parameters<typeof sampleRecord>[0] | undefined, string]>([
    ['the screen\'s map wins', 'models', { openai: 'error' }, { models: { providerStatus: { openai: 'success' } } }, 'error'],
    ['a pending screen falls back to the record', 'models', { openai: 'pending' }, { models: { providerStatus: { openai: 'success' } } }, 'success'],
    ['a key mode without a key: nothing failed yet', 'models', {}, { models: { providerStatus: {}, authMode: ' API-Key ', apiKey: ' ' } }, 'pending'],
    ['no model chosen', 'models', {}, { models: { providerStatus: {}, selectedModelIds: [] } }, 'pending'],
    ['a tested channel', 'channel', {}, { channel: { providerStatus: {}, settings: {}, settingsByProvider: {}, tested: true } }, 'success'],
    ['a channel with settings only in its map, never applied', 'channel', {}, { channel: { providerStatus: {}, settings: {}, tested: false } }, 'pending'],
    [
      'a failed apply that the screen\'s map no longer shows',
      'channel',
      { telegram: 'pending' },
      { channel: { providerStatus: { telegram: 'pending' }, tested: false, lastApplyByProvider: { telegram: 'error' } } },
      'error',
    ],
    ['a tool without settings', 'tools', {}, { tools: { providerStatus: {}, settings: { apiKey: ' ' } } }, 'pending'],
    ['no record', 'tools', undefined, undefined, 'pending'],
  ])('section: %s', (_, section, screenMap, overrides, expected) => {
    expect(sectionStatus(section, screenMap, overrides === undefined ? undefined : record(overrides))).toBe(expected);
  });

  it('gives a provider the best status of its aliases', () => {
    expect(modelStatusThroughAliases(findModelProvider('google'), { google: 'pending', 'google-gemini-cli': 'success' })).toBe('success');
    expect(modelStatusThroughAliases(findModelProvider('minimax'), { 'minimax-portal': 'error' })).toBe('error');
    const maps = statusesFromProviderStatus({ modelProviderStatus: { 'google-gemini-cli': 'success' }, channelProviderStatus: { telegram: 'error' }, toolProviderStatus: {} });
    expect([maps.models.google, maps.models.openai, maps.channel.telegram, maps.channel.feishu, maps.tools.brave]).toEqual(['success', 'pending', 'error', 'pending', 'pending']);
  });

  it('changes a record\'s status maps only when the status read says something new', () => {
    const status = { modelProviderStatus: { openai: 'success' as const }, channelProviderStatus: {}, toolProviderStatus: {} };
    const next = recordWithProviderStatus(record({ models: { providerStatus: { custom: 'error' } } }), status)!;
    expect(next.models.providerStatus).toMatchObject({ openai: 'success', custom: 'error', google: 'pending' });
    expect(recordWithProviderStatus(next, status)).toBeUndefined();
  });

  it('reads a record\'s per-row settings with its current settings over its map', () => {
    expect(
      recordSettingsByProvider({ provider: ' telegram ', settings: { ' botToken ': ' new ', chatId: ' ' }, settingsByProvider: { telegram: { botToken: 'old', chatId: '1' }, discord: { token: 'd' } } }),
    ).toEqual({ telegram: { botToken: 'new', chatId: '1' }, discord: { token: 'd' } });
  });
});

describe('the gateway\'s reads after an apply', () => {
  // A gateway whose document holds none of the providers: an apply it refused
  // left nothing there, and so does an apply that never happened.
  const holdsNothing = { modelProviderStatus: {}, channelProviderStatus: {}, toolProviderStatus: {} };
  const bare = () =>
    record({
      models: { providerStatus: {} },
      channel: { providerStatus: {}, tested: false, testedByProvider: {} },
      tools: { providerStatus: {} },
    });
  type Section = 'models' | 'channel' | 'tools';
  // "none": nothing applied that stands, while the record holds what was typed (a key, a token, a search key).
  const applied: Record<Section, Record<'error' | 'success' | 'none', () => InstanceRecord>> = {
    models: {
      error: () => record({ ...bare(), models: { ...bare().models, providerStatus: { openai: 'error' }, lastApplyByProvider: { openai: 'error' } } }),
      success: () => record({ ...bare(), models: { ...bare().models, providerStatus: { openai: 'success' }, lastApplyByProvider: { openai: 'success' } } }),
      // Saved, but the gateway could not confirm the credential.
      none: () => record({ ...bare(), models: { ...bare().models, providerStatus: { openai: 'pending' }, lastApplyByProvider: {} } }),
    },
    channel: {
      error: () => recordAfterChannelError(bare(), 'discord', true),
      success: () => recordAfterChannelSave(bare(), 'discord', { token: 'discord-token' }),
      none: () => bare(),
    },
    tools: {
      error: () => recordAfterToolError(bare(), 'tavily'),
      success: () => recordAfterToolSave(bare(), 'tavily', { 'tavily.apiKey': 'tv' }, NOW),
      none: () => bare(),
    },
  };
  const afterReads = (given: InstanceRecord) => {
    const read = recordWithProviderStatus(given, holdsNothing) ?? given;
    return applySnapshotToRecord(read, snapshot(), NOW).record;
  };

  it.each<[Section, 'error' | 'success' | 'none', string]>([
    ['models', 'error', 'error'],
    ['models', 'success', 'success'],
    ['models', 'none', 'pending'],
    ['channel', 'error', 'error'],
    ['channel', 'success', 'success'],
    ['channel', 'none', 'pending'],
    ['tools', 'error', 'error'],
    ['tools', 'success', 'success'],
    ['tools', 'none', 'pending'],
  ])('leave the %s apply that ended in %s showing as %s, in the record and in the forms opened from it', (section, outcome, expected) => {
    const read = afterReads(applied[section][outcome]());
    expect(recordSectionStatus(section, read)).toBe(expected);
    const store = createConfigFormsStore(loadFormsFromRecord(read));
    store.applyProviderStatus(holdsNothing);
    store.overlayStatuses(applySnapshotToRecord(read, snapshot(), NOW).statuses);
    expect(foldStatusMap(store.snapshot()[section].statusByProvider)).toBe(expected);
  });

  it('keep the wizard\'s badges of its applies, which become the new record\'s', () => {
    const store = createConfigFormsStore();
    store.setApplyOutcome('channel', 'telegram', 'error');
    store.setApplyOutcome('tools', 'brave', 'success');
    store.setApplyOutcome('models', 'kimi-coding', 'error');
    store.applyProviderStatus(holdsNothing);
    const forms = store.snapshot();
    expect([forms.models.statusByProvider['kimi-coding'], forms.channel.statusByProvider.telegram, forms.tools.statusByProvider.brave]).toEqual(['error', 'error', 'success']);
    const finished = { ...bare(), ...recordPartsFromSelections({ ...freshWizardSelections(), ...forms }, undefined, NOW) };
    expect(finished.channel).toMatchObject({ provider: 'feishu', tested: false, testedByProvider: { telegram: false }, lastApplyByProvider: { telegram: 'error' } });
    expect((['models', 'channel', 'tools'] as const).map((section) => recordSectionStatus(section, afterReads(finished)))).toEqual(['error', 'error', 'success']);
  });
});

describe('createReadGuard', () => {
  it('runs one read at a time and the newest one asked for meanwhile once more', async () => {
    const guard = createReadGuard();
    const ran: string[] = [];
    let release!: () => void;
    const first = guard(() => new Promise<void>((done) => {
      ran.push('first');
      release = done;
    }));
    void guard(async () => void ran.push('second'));
    const third = guard(async () => void ran.push('third'));
    expect(ran).toEqual(['first']);
    release();
    await Promise.all([first, third]);
    expect(ran).toEqual(['first', 'third']);
  });
});

describe('a record whose current channel or tool changes', () => {
  const telegram = { botToken: 'bot-token-of-r1', chatId: 'chat-of-r1' };
  const part = () => ({ provider: 'telegram', settings: { ...telegram }, settingsByProvider: { telegram: { ...telegram }, discord: { token: 'discord-own' } } });

  it.each<[string, string, Record<string, string>]>([
    ['another row takes its own settings', 'discord', { token: 'discord-own' }],
    ['a row without settings of its own takes none', 'matrix', {}],
    ['the same row keeps what it has', 'telegram', telegram],
  ])('%s', (_, providerId, settings) => {
    const next = partWithProvider(part(), providerId);
    expect(next.provider).toBe(providerId);
    expect(next.settings).toEqual(settings);
    // The row held before keeps its settings under its own entry.
    expect(next.settingsByProvider.telegram).toEqual(telegram);
  });

  it.each<[string, (record: InstanceRecord) => InstanceRecord]>([
    ['a failed channel save', (record) => recordAfterChannelError(record, 'matrix', true)],
    ['a confirmed channel login', (record) => recordAfterChannelLogin(record, 'matrix')],
  ])('%s moves the channel without the token of the one before', (_, change) => {
    const next = change(sampleRecord({ id: 'r1' }));
    expect(next.channel.provider).toBe('matrix');
    expect(next.channel.settings).toEqual({});
    expect(next.channel.settingsByProvider.telegram.botToken).toBe('bot-token-of-r1');
  });

  it('a failed tool apply moves the tool without the key of the one before', () => {
    const next = recordAfterToolError(sampleRecord({ id: 'r1' }), 'tavily');
    expect(next.tools).toMatchObject({ provider: 'tavily', settings: {}, providerStatus: { tavily: 'error' } });
    expect(next.tools.settingsByProvider.brave.apiKey).toBe('brave-key-of-r1');
  });

  it.each<[string, Partial<SetupSnapshotResponse>, { channel: Record<string, string>; tools: Record<string, string> }]>([
    [
      'the gateway names another tool without settings: the record holds none for it',
      { toolProviderId: 'tavily' },
      { channel: telegram, tools: {} },
    ],
    [
      'the gateway names another channel with settings: those',
      { channelProviderId: 'discord', channelSettingsByProvider: { discord: { token: 'from-gateway' } } },
      { channel: { token: 'from-gateway' }, tools: { apiKey: 'brave-key-of-r1', 'brave.mode': 'web' } },
    ],
    [
      'the gateway holds nothing of the record\'s rows: the record keeps its settings',
      {},
      { channel: telegram, tools: { apiKey: 'brave-key-of-r1', 'brave.mode': 'web' } },
    ],
  ])('%s', (_, fields, expected) => {
    const { record } = applySnapshotToRecord(sampleRecord({ id: 'r1' }), snapshot(fields), 1);
    expect(record.channel.settings).toEqual(expected.channel);
    expect(record.tools.settings).toEqual(expected.tools);
    expect(record.channel.settingsByProvider.telegram).toEqual(telegram);
    expect(record.tools.settingsByProvider.brave.apiKey).toBe('brave-key-of-r1');
  });
});
