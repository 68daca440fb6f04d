import { describe, expect, it } from 'vitest';

import type { QuorvaneAgentListItem } from '../bridge';
import { sampleRecord } from '../testing/instanceRecordFixtures';
import { type AgentEntry, agentSlug, defaultAgentEntry, mergeRuntimeAgents, NO_EXPLICIT_RULES, proposedAgentName, recordAgents } from './agentEntries';
import { agentDraft, createAgentRequest } from './agentsScreen';

const NOW = 1_700_000_000_000;

describe('agentSlug', () => {
  it.each<[string, string]>([
    ['  Ops  Bot!! ', 'ops-bot'],
    ['Research Assistant', 'research-assistant'],
    ['main', 'main'],
    ['snake_case-and-dash', 'snake_case-and-dash'],
    ['--Édith--', 'dith'],
    ['a...b', 'a-b'],
    ['研究助理 2', '2'],
    ['!!!', `agent-${NOW}`],
    ['   ', `agent-${NOW}`],
    ['研究助理', `agent-${NOW}`],
  ])('%j gives %j', (name, expected) => {
    expect(agentSlug(name, NOW)).toBe(expected);
  });
});

const entry = (fields: Partial<AgentEntry>): AgentEntry => ({ ...defaultAgentEntry({ id: 'r', role: {} }), ...fields });

describe('proposedAgentName', () => {
  it.each<[string, string, string[], string]>([
    ['the role title as a slug', 'Research Assistant', ['main'], 'research-assistant'],
    ['numbered past a name taken in another case', 'Research Assistant', ['main', 'Research-Assistant'], 'research-assistant-2'],
    ['numbered past several', 'Research Assistant', ['research-assistant', 'research-assistant-2'], 'research-assistant-3'],
    ['"agent" without a title', '', ['main'], 'agent'],
  ])('%s', (_, title, taken, expected) => {
    const agents = taken.map((name) => entry({ name }));
    expect(proposedAgentName({ title }, agents, NOW)).toBe(expected);
  });
});

describe('the agents of a record', () => {
  it('are the default agent, described by the role, when the record has none stored', () => {
    const { agents: _agents, ...withoutAgents } = sampleRecord({ role: { name: 'Ada', title: 'Guide', responsibilities: '', traits: 'Calm.' } });
    expect(recordAgents(withoutAgents)).toEqual([
      {
        id: 'agent-rec-1-main',
        name: 'main',
        appellation: 'Ada',
        role: 'Guide',
        identity: 'Calm.',
        channelProvider: 'none',
        linkedChannelProviderIds: [],
        channelBindings: [NO_EXPLICIT_RULES],
        modelProvider: 'none',
        modelIds: [],
        workspace: '~/.quorvane/workspace',
        agentDir: '~/.quorvane/agents/main',
        isolated: false,
        status: 'ready',
        source: 'default',
      },
    ]);
  });

  it('are none when the stored list is empty', () => {
    expect(recordAgents(sampleRecord({ agents: [] }))).toEqual([]);
  });
});

const listed = (fields: Partial<QuorvaneAgentListItem>): Partial<QuorvaneAgentListItem> => ({
  workspace: '',
  agentDir: '',
  model: null,
  modelProvider: null,
  modelName: null,
  bindingsCount: 0,
  isDefault: false,
  routes: [],
  ...fields,
});

describe('mergeRuntimeAgents', () => {
  const role = { name: 'Ada', title: 'Research Assistant', responsibilities: '', traits: 'Curious.' };
  const known = entry({
    id: 'agent-ops-abcde',
    name: 'Ops',
    appellation: ' Opsy ',
    role: 'Operator',
    identity: 'Keeps things running.',
    linkedChannelProviderIds: ['telegram'],
    channelProvider: 'telegram',
    channelBindings: ['telegram'],
    isolated: true,
    source: 'custom',
  });
  const record = sampleRecord({ role, agents: [known] });

  it.each<[string, Partial<QuorvaneAgentListItem>, Partial<AgentEntry>]>([
    [
      'an agent the record knows keeps what only the record holds',
      listed({ id: 'ops', model: 'openai/gpt-5', routes: ['telegram:42'] }),
      {
        id: 'agent-ops-abcde',
        name: 'ops',
        appellation: 'Opsy',
        role: 'Operator',
        identity: 'Keeps things running.',
        channelProvider: 'telegram',
        linkedChannelProviderIds: ['telegram'],
        channelBindings: ['telegram:42'],
        modelProvider: 'openai',
        modelIds: ['gpt-5'],
        isolated: true,
        source: 'custom',
      },
    ],
    [
      'without routes the record keeps its bindings',
      listed({ id: 'ops' }),
      { channelBindings: ['telegram'], modelProvider: 'none', modelIds: [] },
    ],
    [
      'an unknown agent is a runtime entry with the default texts',
      listed({ id: 'helper', routes: [' slack ', ''] }),
      {
        id: 'runtime-helper',
        appellation: 'helper',
        role: 'Agent',
        identity: 'slack',
        channelProvider: 'none',
        linkedChannelProviderIds: [],
        channelBindings: ['slack'],
        workspace: '~/.quorvane/workspace',
        agentDir: '~/.quorvane/agents/helper',
        isolated: false,
        source: 'custom',
      },
    ],
    [
      "the gateway's default agent takes the role title",
      listed({ id: 'main', isDefault: true, workspace: ' ~/w ', agentDir: '~/a' }),
      { id: 'runtime-main', role: 'Research Assistant', identity: 'Curious.', channelBindings: [NO_EXPLICIT_RULES], workspace: '~/w', agentDir: '~/a', source: 'default' },
    ],
    ['a model without "/" is a model id of no provider', listed({ id: 'x', model: 'gpt-5' }), { modelProvider: 'none', modelIds: ['gpt-5'] }],
    [
      'the named provider and model win over the split',
      listed({ id: 'x', model: 'a/b', modelProvider: ' acme ', modelName: ' m1 ' }),
      { modelProvider: 'acme', modelIds: ['m1'] },
    ],
  ])('%s', (_, agent, expected) => {
    expect(mergeRuntimeAgents([agent], record)[0]).toMatchObject(expected);
  });

  it('drops entries without an id and keeps the gateway order', () => {
    const merged = mergeRuntimeAgents([listed({ id: 'b' }), listed({ id: '  ' }), listed({ id: 'a' })], record);
    expect(merged.map((agent) => agent.name)).toEqual(['b', 'a']);
  });

  it('takes a renamed record entry back under its gateway id', () => {
    const renamed = sampleRecord({ role, agents: [{ ...known, name: 'Renamed' }] });
    expect(mergeRuntimeAgents([listed({ id: 'ops' })], renamed)[0]).toMatchObject({ id: 'runtime-ops', name: 'ops', role: 'Agent' });
  });
});

describe('the create request', () => {
  const record = sampleRecord({
    models: { provider: 'openai', selectedModelIds: ['gpt-5.2'], providerStatus: { openai: 'success' } },
  });

  it('sends the slug the folders use as the id, and the model with its provider', () => {
    const draft = agentDraft(
      {
        agentName: '  Ops  Bot!! ',
        role: 'Watches',
        appellation: 'Opsy',
        modelProvider: 'openai',
        modelId: 'gpt-5.2',
        linkedChannelProviders: ['telegram', ' telegram '],
        isolated: true,
      },
      record,
    );
    expect(draft === undefined ? undefined : createAgentRequest(draft, undefined)).toEqual({
      agentId: 'ops-bot',
      workspace: '~/.quorvane/workspace/agents/ops-bot',
      agentDir: '~/.quorvane/agents/ops-bot/agent',
      model: 'openai/gpt-5.2',
      bindings: ['telegram'],
    });
  });

  it.each<[string, string, string]>([
    ['a name of punctuation only', '!!!', 'x'],
    ['an empty role', 'ops', ''],
  ])('is not made from %s', (_, agentName, role) => {
    const form = { agentName, role, appellation: 'A', modelProvider: '', modelId: '', linkedChannelProviders: [], isolated: false };
    expect(agentDraft(form, record)).toBeUndefined();
  });
});
