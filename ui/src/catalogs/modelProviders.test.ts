import { describe, expect, it } from 'vitest';

import type { RemoteQuorvaneConnectionRequest } from '../bridge';
import {
  allModelProviderIdAliases,
  baseUrlRule,
  buildLoginCommandText,
  buildOAuthLoginPlan,
  buildRemoteAuthTunnel,
  buildTunnelCommandText,
  credentialRequired,
  defaultBaseUrlFor,
  findModelProvider,
  freshModelProviderForm,
  MODEL_PROVIDERS,
  modelDisplayName,
  modelRefAliases,
  modelRefFor,
  orderCatalog,
  providerIdAliases,
  requiredAuthPluginId,
  resolveAuthOption,
  usesRemoteAuthTunnel,
  type ModelProviderEntry,
  type OAuthLoginPlan,
} from '.';

const option = (providerId: string, optionId?: string) => resolveAuthOption(findModelProvider(providerId), optionId);
const planOf = (providerId: string, optionId: string) =>
  buildOAuthLoginPlan(findModelProvider(providerId), option(providerId, optionId));

describe('orderCatalog', () => {
  const rows = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id }));

  it.each<[string, string[], string[]]>([
    ['listed rows first in list order, the rest in catalog order', ['d', 'b'], ['d', 'b', 'a', 'c', 'e']],
    ['a listed id that no row has is skipped', ['x', 'c'], ['c', 'a', 'b', 'd', 'e']],
    ['no list keeps the catalog order', [], ['a', 'b', 'c', 'd', 'e']],
  ])('puts %s', (_, preferred, expected) => {
    expect(orderCatalog(rows, preferred).map((row) => row.id)).toEqual(expected);
    expect(orderCatalog(rows, preferred).map((row) => row.id)).toEqual(expected);
  });
});

describe('provider lookup', () => {
  it.each([
    ['a known id finds its row', 'openai', 'openai'],
    ['an unknown id falls back to the default provider', 'nope', 'kimi-coding'],
    ['no id falls back to the default provider', undefined, 'kimi-coding'],
  ])('%s', (_, id, expected) => {
    expect(findModelProvider(id).id).toBe(expected);
  });

  it.each([
    ['a catalog model shows its name', 'openai', 'gpt-4o', 'gpt-4o'],
    ['a model the catalog does not list shows its id', 'openai', 'my-finetune', 'my-finetune'],
  ])('%s', (_, providerId, modelId, expected) => {
    expect(modelDisplayName(providerId, modelId)).toBe(expected);
  });
});

describe('resolveAuthOption', () => {
  const withoutOptions: ModelProviderEntry = { ...findModelProvider('openai'), authOptions: [] };

  it.each<[string, ModelProviderEntry, string | undefined, string]>([
    ['the option of that id', findModelProvider('anthropic'), 'setup-token', 'setup-token'],
    ['the first option for an unknown id', findModelProvider('google'), 'nope', 'api-key'],
    ['the first option for no id', findModelProvider('minimax'), undefined, 'global-oauth'],
    ['the implicit "none" option of a provider without options', withoutOptions, 'api-key', 'none'],
  ])('gives %s', (_, provider, id, expected) => {
    expect(resolveAuthOption(provider, id).id).toBe(expected);
  });

  it('makes the implicit option need no credential', () => {
    const implicit = resolveAuthOption({ ...findModelProvider('openai'), authOptions: [] });
    expect(implicit).toEqual({ id: 'none', label: 'No Auth', mode: 'none' });
    expect(credentialRequired(implicit)).toBe(false);
  });
});

describe('defaultBaseUrlFor', () => {
  it.each([
    ['the option endpoint wins over the provider one', 'moonshot', 'cn-api-key', 'https://api.moonshot.cn/v1'],
    ['the provider endpoint stands in for an option without one', 'ollama', 'none', 'http://127.0.0.1:11434'],
    ['a provider endpoint with a path', 'kilocode', 'api-key', 'https://api.kilo.ai/api/gateway/'],
    ['an unknown option resolves to the first one first', 'glm', 'nope', 'https://api.z.ai/api/paas/v4'],
    ['the coding plan of the mainland China site', 'glm', 'coding-cn-api-key', 'https://open.bigmodel.cn/api/coding/paas/v4'],
    ['no endpoint at all gives the empty text', 'anthropic', 'api-key', ''],
    ['a local custom provider', 'custom-provider', 'api-key', 'http://localhost:4000/v1'],
  ])('%s', (_, providerId, optionId, expected) => {
    expect(defaultBaseUrlFor(findModelProvider(providerId), optionId)).toBe(expected);
  });

  it('trims the endpoints it reads', () => {
    const provider: ModelProviderEntry = {
      ...findModelProvider('openai'),
      defaultBaseUrl: '  https://provider.example/v1  ',
      authOptions: [{ id: 'k', label: 'k', mode: 'api-key', defaultBaseUrl: '   ' }],
    };
    expect(defaultBaseUrlFor(provider, 'k')).toBe('https://provider.example/v1');
  });
});

describe('baseUrlRule', () => {
  it.each([
    ['an option with an endpoint of its own', 'moonshot', 'cn-api-key', 'endpoint'],
    ['a key kept in its variable, no endpoint: the gateway knows the provider', 'anthropic', 'api-key', 'known'],
    ['a sign-in without a credential', 'github-copilot', 'github-device-login', 'known'],
    ['a Google sign-in saved under another provider id', 'google', 'gemini-cli-oauth', 'known'],
    ['cloud credentials of the machine', 'google-vertex', 'adc', 'known'],
    ['the custom provider, whatever its option', 'custom-provider', 'none', 'required'],
  ])('%s', (_, providerId, optionId, expected) => {
    expect(baseUrlRule(findModelProvider(providerId), optionId)).toBe(expected);
  });

  it('asks the base URL of a credential that has no variable to live in', () => {
    const provider: ModelProviderEntry = { ...findModelProvider('anthropic'), authOptions: [{ id: 'k', label: 'k', mode: 'api-key' }] };
    expect(baseUrlRule(provider, 'k')).toBe('required');
  });

  it('leaves the endpoint to the gateway for every catalog option without one, except the custom provider', () => {
    const withoutEndpoint = MODEL_PROVIDERS.flatMap((provider) =>
      provider.authOptions.filter((o) => defaultBaseUrlFor(provider, o.id) === '').map((o) => [provider.id, baseUrlRule(provider, o.id)] as const),
    );
    expect(new Set(withoutEndpoint.map(([id]) => id)).size).toBe(23);
    expect(withoutEndpoint.filter(([, rule]) => rule !== 'known')).toEqual([]);
    expect(findModelProvider('custom-provider').authOptions.map((o) => baseUrlRule(findModelProvider('custom-provider'), o.id))).toEqual(['required', 'required']);
  });
});

describe('credentialRequired', () => {
  it.each([
    ['an API key', 'openai', 'api-key', true],
    ['a setup token (mode token, nothing set)', 'anthropic', 'setup-token', true],
    ['the optional vLLM key', 'vllm', 'optional-token', false],
    ['the GitHub device login (mode token, overridden)', 'github-copilot', 'github-device-login', false],
    ['an OAuth sign-in', 'openai-codex', 'oauth', false],
    ['application default credentials (oauth, nothing set)', 'google-vertex', 'adc', false],
    ['no auth', 'ollama', 'none', false],
  ])('%s', (_, providerId, optionId, expected) => {
    expect(credentialRequired(option(providerId, optionId))).toBe(expected);
  });

  it('asks a credential of the combined mode no row uses', () => {
    expect(credentialRequired({ id: 'x', label: 'x', mode: 'oauth+api-key' })).toBe(true);
  });
});

describe('buildOAuthLoginPlan and usesRemoteAuthTunnel', () => {
  it.each<[string, string, OAuthLoginPlan | undefined, boolean, string | undefined]>([
    ['openai-codex', 'oauth', { providerId: 'openai-codex', loginMode: 'provider', expectedAuthMode: 'oauth' }, true, undefined],
    ['google', 'gemini-cli-oauth', { providerId: 'google-gemini-cli', methodId: 'oauth', loginMode: 'provider', expectedAuthMode: 'oauth' }, true, 'google-gemini-cli-auth'],
    ['qwen-portal', 'oauth', { providerId: 'qwen-portal', methodId: 'device', loginMode: 'provider', expectedAuthMode: 'oauth' }, false, 'qwen-portal-auth'],
    ['minimax', 'global-oauth', { providerId: 'minimax-portal', methodId: 'oauth', loginMode: 'provider', expectedAuthMode: 'oauth' }, true, 'minimax-portal-auth'],
    ['minimax', 'cn-oauth', { providerId: 'minimax-portal', methodId: 'oauth-cn', loginMode: 'provider', expectedAuthMode: 'oauth' }, true, 'minimax-portal-auth'],
    ['github-copilot', 'github-device-login', { providerId: 'github-copilot', loginMode: 'github-copilot', expectedAuthMode: 'token' }, false, undefined],
    ['chutes', 'oauth', { providerId: 'chutes', loginMode: 'provider', expectedAuthMode: 'oauth' }, true, undefined],
    ['google-vertex', 'adc', undefined, false, undefined],
    ['bedrock', 'aws-sdk', undefined, false, undefined],
    ['openai', 'api-key', undefined, false, undefined],
  ])('%s / %s', (providerId, optionId, plan, tunnel, plugin) => {
    const chosen = option(providerId, optionId);
    expect(planOf(providerId, optionId)).toEqual(plan);
    expect(usesRemoteAuthTunnel(chosen, planOf(providerId, optionId))).toBe(tunnel);
    expect(requiredAuthPluginId(chosen)).toBe(plugin);
  });

  const provider = findModelProvider('openai');
  it.each<[string, Parameters<typeof buildOAuthLoginPlan>[1], OAuthLoginPlan | undefined, boolean]>([
    ['a blank OAuth provider id without a login command has no plan', { id: 'o', label: 'o', mode: 'oauth', oauthProviderId: '  ' }, undefined, false],
    ['an OAuth option without a flow of its own tunnels its browser sign-in', { id: 'o', label: 'o', mode: 'oauth', oauthProviderId: ' acme ' }, { providerId: 'acme', loginMode: 'provider', expectedAuthMode: 'oauth' }, true],
    ['a device-code method signs in on the host itself', { id: 'o', label: 'o', mode: 'oauth', oauthProviderId: 'acme', oauthMethodId: ' Device-Code ' }, { providerId: 'acme', methodId: 'Device-Code', loginMode: 'provider', expectedAuthMode: 'oauth' }, false],
    ['a token profile is not a browser sign-in', { id: 'o', label: 'o', mode: 'oauth', oauthProviderId: 'acme', oauthProfileMode: 'token' }, { providerId: 'acme', loginMode: 'provider', expectedAuthMode: 'token' }, false],
    ['a login command alone signs in under the row id', { id: 'o', label: 'o', mode: 'token', oauthLoginCommand: 'github-copilot' }, { providerId: 'openai', loginMode: 'github-copilot', expectedAuthMode: 'token' }, false],
  ])('%s', (_, chosen, plan, tunnel) => {
    expect(buildOAuthLoginPlan(provider, chosen)).toEqual(plan);
    expect(usesRemoteAuthTunnel(chosen, buildOAuthLoginPlan(provider, chosen))).toBe(tunnel);
  });
});

describe('the sign-in command texts', () => {
  it.each<[string, string, string | undefined, string, string]>([
    ['the GitHub device login', 'github-copilot', undefined, 'github-copilot', 'quorvane models auth login-github-copilot --yes'],
    ['a provider without a method', 'openai-codex', undefined, 'provider', 'quorvane models auth login --provider openai-codex'],
    ['a provider with a method', 'minimax-portal', ' oauth-cn ', 'provider', 'quorvane models auth login --provider minimax-portal --method oauth-cn'],
    ['a blank method is left out', 'chutes', '  ', 'provider', 'quorvane models auth login --provider chutes'],
    ['a provider id that would end the command stays one word', 'x; rm -rf ~', "it's", 'provider', `quorvane models auth login --provider 'x; rm -rf ~' --method 'it'\\''s'`],
  ])('login: %s', (_, providerId, methodId, mode, expected) => {
    expect(buildLoginCommandText(providerId, methodId, mode)).toBe(expected);
  });

  const target = (fields: Partial<RemoteQuorvaneConnectionRequest>): RemoteQuorvaneConnectionRequest => ({
    host: '',
    username: '',
    ...fields,
  });
  it.each<[string, RemoteQuorvaneConnectionRequest | undefined, number, string]>([
    ['a blank host and user read as root@your-server on port 22', target({}), 1455, 'ssh -tt -o ExitOnForwardFailure=yes -L 1455:127.0.0.1:1455 -p 22 root@your-server'],
    ['no target at all reads the same', undefined, 1455, 'ssh -tt -o ExitOnForwardFailure=yes -L 1455:127.0.0.1:1455 -p 22 root@your-server'],
    ['a host and user are trimmed', target({ host: ' 203.0.113.9 ', username: ' deploy ', port: 2222 }), 1455, 'ssh -tt -o ExitOnForwardFailure=yes -L 1455:127.0.0.1:1455 -p 2222 deploy@203.0.113.9'],
    ['a host holding ";" cannot start a second command', target({ host: 'example.com; rm -rf ~', username: 'root' }), 1455, `ssh -tt -o ExitOnForwardFailure=yes -L 1455:127.0.0.1:1455 -p 22 root@'example.com; rm -rf ~'`],
    ['a user holding blanks and a quote stays one word', target({ host: 'h', username: "a b'c" }), 1455, `ssh -tt -o ExitOnForwardFailure=yes -L 1455:127.0.0.1:1455 -p 22 'a b'\\''c'@h`],
    ['a user made to look like an option is not read as one', target({ host: 'h', username: '-oProxyCommand=id' }), 1455, 'ssh -tt -o ExitOnForwardFailure=yes -L 1455:127.0.0.1:1455 -p 22 -- -oProxyCommand=id@h'],
    ['a port that is no port number reads as 22', target({ host: 'h', username: 'u', port: Number.NaN }), 8085, 'ssh -tt -o ExitOnForwardFailure=yes -L 8085:127.0.0.1:8085 -p 22 u@h'],
  ])('tunnel: %s', (_, remote, port, expected) => {
    expect(buildTunnelCommandText(remote, port)).toBe(expected);
  });

  it('builds the remote sign-in of an option from its callback port and plan', () => {
    const chosen = option('minimax', 'cn-oauth');
    const plan = planOf('minimax', 'cn-oauth');
    expect(plan).toBeDefined();
    expect(buildRemoteAuthTunnel(chosen, plan as OAuthLoginPlan, { host: 'vps.example', username: 'ops' })).toEqual({
      callbackPort: 1455,
      callbackUrl: 'http://127.0.0.1:1455/auth/callback',
      tunnelCommand: 'ssh -tt -o ExitOnForwardFailure=yes -L 1455:127.0.0.1:1455 -p 22 ops@vps.example',
      loginCommand: 'quorvane models auth login --provider minimax-portal --method oauth-cn',
    });
  });
});

describe('provider id aliases', () => {
  it.each([
    ['a provider known by its id only', 'openai', ['openai']],
    ['an override and OAuth id shared by two options count once', 'minimax', ['minimax', 'minimax-portal']],
    ['the Gemini CLI sign-in', 'google', ['google', 'google-gemini-cli']],
  ])('%s', (_, providerId, expected) => {
    expect(providerIdAliases(findModelProvider(providerId))).toEqual(expected);
  });

  it('ask a configuration read about every alias once, in catalog order', () => {
    const aliases = allModelProviderIdAliases();
    expect(aliases.slice(0, 5)).toEqual(['kimi-coding', 'moonshot', 'glm', 'minimax', 'minimax-portal']);
    expect(aliases).toEqual(expect.arrayContaining(['google-gemini-cli', 'qwen-portal', 'github-copilot', 'chutes']));
    expect(new Set(aliases).size).toBe(aliases.length);
  });

  it.each([
    ['Model Studio also answers to bailian', 'modelstudio', ['modelstudio', 'bailian']],
    ['a sign-in id answers to its catalog row', 'minimax-portal', ['minimax-portal', 'minimax']],
    ['an id the catalog does not list answers only to itself', 'nope', ['nope']],
  ])('model references: %s', (_, providerId, expected) => {
    expect(modelRefAliases(providerId)).toEqual(expected);
  });

  it.each([
    ['a bailian reference of that model stays as it is', 'modelstudio', 'qwen3-coder-plus', ' bailian/qwen3-coder-plus ', 'bailian/qwen3-coder-plus'],
    ['an OAuth alias reference of that model stays', 'minimax', 'MiniMax-M2.5', 'minimax-portal/MiniMax-M2.5', 'minimax-portal/MiniMax-M2.5'],
    ['a reference to another model of the provider is rebuilt', 'modelstudio', 'glm-5', 'bailian/qwen3-coder-plus', 'modelstudio/glm-5'],
    ['a reference of another provider is rebuilt', 'zai', 'glm-5', 'glm/glm-5', 'zai/glm-5'],
    ['a sign-in id keeps its catalog row\'s reference', 'minimax-portal', 'MiniMax-M2.5', 'minimax/MiniMax-M2.5', 'minimax/MiniMax-M2.5'],
    ['a provider the catalog does not list never takes the default provider\'s', 'nope', 'k2p5', 'kimi-coding/k2p5', 'nope/k2p5'],
    ['a model id that merely ends the same is rebuilt', 'openai', 'o3', 'openai/gpt-o3', 'openai/o3'],
    ['no reference builds one', 'openai', 'o3', '   ', 'openai/o3'],
  ])('%s', (_, providerId, modelId, current, expected) => {
    expect(modelRefFor(providerId, modelId, current)).toBe(expected);
  });
});

describe('freshModelProviderForm', () => {
  it.each([
    ['starts on the default option and its endpoint', 'moonshot', { authOptionId: 'global-api-key', baseUrl: 'https://api.moonshot.ai/v1' }],
    ['starts an OAuth-first row on its default API-key option', 'minimax', { authOptionId: 'global-api-key', baseUrl: 'https://api.minimax.io/anthropic' }],
    ['starts a row without endpoint on an empty one', 'anthropic', { authOptionId: 'api-key', baseUrl: '' }],
  ])('%s', (_, providerId, expected) => {
    expect(freshModelProviderForm(findModelProvider(providerId))).toEqual({
      ...expected,
      credential: '',
      customModelId: '',
      customModelName: '',
    });
  });
});
