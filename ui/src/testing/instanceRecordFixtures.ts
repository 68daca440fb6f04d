import type { InstanceRecord } from '../instanceRecords';

type RecordOverrides = Partial<Omit<InstanceRecord, 'connection' | 'models' | 'channel' | 'tools'>> & {
  connection?: Partial<InstanceRecord['connection']>;
  models?: Partial<InstanceRecord['models']>;
  channel?: Partial<InstanceRecord['channel']>;
  tools?: Partial<InstanceRecord['tools']>;
};

/** A complete remote record with a secret in every kind of place; each test changes what it is about. */
export function sampleRecord(overrides: RecordOverrides = {}): InstanceRecord {
  const id = overrides.id ?? 'rec-1';
  const base: InstanceRecord = {
    id,
    createdAt: '2025-01-02T03:04:05.000Z',
    updatedAt: '2025-01-02T03:04:05.000Z',
    status: 'running',
    tessik: { name: 'Cloud VPS - 01', description: '' },
    installType: 'vps',
    card: {
      id: '#CV-001',
      title: 'Cloud VPS - 01',
      ip: '203.0.113.5',
      location: 'Remote Data Center',
      status: 'ONLINE',
      metricLabel: 'STATUS',
      metricValue: 'ONLINE',
      theme: 'globe',
    },
    systemInfo: { computerName: 'Unknown', os: 'Linux', cpu: '8 logical cores', memory: '16 GB', availableStorage: 'Unknown' },
    connection: {
      host: '203.0.113.5',
      sshPort: 22,
      gatewayPort: 18789,
      port: 22,
      authMethod: 'password',
      username: 'root',
      password: `ssh-password-of-${id}`,
    },
    install: { currentStep: 7, progress: 100, tasks: [], logs: [], completedAt: '2025-01-02T03:04:05.000Z' },
    models: {
      provider: 'openai',
      apiKey: `sk-model-key-of-${id}`,
      authMode: 'api-key',
      baseUrl: '',
      apiAdapter: 'openai-completions',
      usesProviderConfig: true,
      selectedModelIds: ['gpt-x'],
      lastRefreshedAt: 0,
      cachedProviders: [],
      providerStatus: {},
    },
    channel: {
      provider: 'telegram',
      settings: { botToken: `bot-token-of-${id}`, chatId: `chat-of-${id}` },
      settingsByProvider: { telegram: { botToken: `bot-token-of-${id}`, chatId: `chat-of-${id}` } },
      tested: true,
      testedByProvider: { telegram: true },
      providerStatus: { telegram: 'success' },
    },
    skills: { selectedCategory: 'all', installedSkillIds: [], statusBySkillId: {} },
    tools: {
      provider: 'brave',
      settings: { apiKey: `brave-key-of-${id}`, 'brave.mode': 'web' },
      settingsByProvider: { brave: { apiKey: `brave-key-of-${id}`, 'brave.mode': 'web' } },
      lastRefreshedAt: 0,
      providerStatus: {},
    },
    role: { name: '', title: '', responsibilities: '', traits: '' },
    agents: [],
  };
  return {
    ...base,
    ...overrides,
    connection: { ...base.connection, ...overrides.connection },
    models: { ...base.models, ...overrides.models },
    channel: { ...base.channel, ...overrides.channel },
    tools: { ...base.tools, ...overrides.tools },
  };
}

/**
 * Every secret value of the sample record with that id; the chat id counts,
 * as telegram's catalog row has no field for it.
 */
export function sampleSecrets(id = 'rec-1'): string[] {
  return [`ssh-password-of-${id}`, `sk-model-key-of-${id}`, `bot-token-of-${id}`, `chat-of-${id}`, `brave-key-of-${id}`];
}
