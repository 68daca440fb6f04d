// The rules every model screen applies to a row of the model-provider catalog.
import type { RemoteQuorvaneConnectionRequest } from '../bridge';
import { orderCatalog } from './catalogOrder';
import { MODEL_PROVIDER_ROWS } from './modelProviderCatalog';
import type {
  ModelAuthOption,
  ModelProviderEntry,
  ModelProviderForm,
  OAuthLoginPlan,
  RemoteAuthTunnel,
} from './types';

export const PREFERRED_MODEL_PROVIDER_IDS: readonly string[] = [
  'kimi-coding',
  'moonshot',
  'glm',
  'minimax',
  'modelstudio',
  'openai',
  'anthropic',
  'openai-codex',
  'google',
];

/** The providers in display order. */
export const MODEL_PROVIDERS: readonly ModelProviderEntry[] = orderCatalog(MODEL_PROVIDER_ROWS, PREFERRED_MODEL_PROVIDER_IDS);

/** The provider whose endpoint and models the user gives; the gateway knows nothing of it. */
export const CUSTOM_PROVIDER_ID = 'custom-provider';

/** The provider a fresh form starts with: the first in display order. */
export const DEFAULT_MODEL_PROVIDER: ModelProviderEntry = MODEL_PROVIDERS[0];

/** The provider of that id; an unknown id yields the default provider. */
export function findModelProvider(id: string | undefined): ModelProviderEntry {
  return MODEL_PROVIDERS.find((provider) => provider.id === id) ?? DEFAULT_MODEL_PROVIDER;
}

/** The catalog name of a provider's model; a model the catalog does not list shows its id. */
export function modelDisplayName(providerId: string, modelId: string): string {
  return findModelProvider(providerId).models.find((model) => model.id === modelId)?.name ?? modelId;
}

const IMPLICIT_NO_AUTH: ModelAuthOption = { id: 'none', label: 'No Auth', mode: 'none' };

/** The option of that id; else the provider's first option; a provider without options needs no auth. */
export function resolveAuthOption(provider: ModelProviderEntry, optionId?: string): ModelAuthOption {
  return (
    provider.authOptions.find((option) => option.id === optionId) ?? provider.authOptions[0] ?? IMPLICIT_NO_AUTH
  );
}

/** The endpoint a fresh form shows: the option's own, else the provider's, else "". */
export function defaultBaseUrlFor(provider: ModelProviderEntry, optionId?: string): string {
  return resolveAuthOption(provider, optionId).defaultBaseUrl?.trim() || provider.defaultBaseUrl?.trim() || '';
}

/** Whether applying the option needs a credential typed into the form. */
export function credentialRequired(option: ModelAuthOption): boolean {
  return option.requiresCredential ?? ['api-key', 'token', 'oauth+api-key'].includes(option.mode);
}

/**
 * What a save needs of the base URL for an option:
 * - "endpoint": the option (or its provider) has an endpoint of its own,
 *   written into the provider's entry;
 * - "known": no endpoint of its own, but the gateway knows the provider
 *   itself, as its credential goes to `env.<envVar>` or it has none (a
 *   sign-in): the base URL is optional, and without one the save writes no
 *   entry for the provider;
 * - "required": the credential can only live in the provider's entry (it has
 *   no variable), and the custom provider, which the gateway cannot know.
 */
export function baseUrlRule(provider: ModelProviderEntry, optionId?: string): 'endpoint' | 'known' | 'required' {
  const option = resolveAuthOption(provider, optionId);
  if (provider.id === CUSTOM_PROVIDER_ID || (credentialRequired(option) && (option.envVar?.trim() ?? '') === '')) {
    return 'required';
  }
  return defaultBaseUrlFor(provider, option.id) === '' ? 'known' : 'endpoint';
}

/** How the option signs in, or none for an option that is not signed in through the gateway. */
export function buildOAuthLoginPlan(provider: ModelProviderEntry, option: ModelAuthOption): OAuthLoginPlan | undefined {
  const oauthProviderId = option.oauthProviderId?.trim() ?? '';
  const loginCommand = option.oauthLoginCommand;
  if (oauthProviderId === '' && loginCommand === undefined) {
    return undefined;
  }
  const methodId = option.oauthMethodId?.trim() || undefined;
  return {
    providerId: oauthProviderId || provider.id,
    ...(methodId !== undefined ? { methodId } : {}),
    loginMode: loginCommand ?? 'provider',
    expectedAuthMode: option.oauthProfileMode ?? (option.mode === 'token' ? 'token' : 'oauth'),
  };
}

/** The gateway plugin to prepare before this option's models are applied, if any. */
export function requiredAuthPluginId(option: ModelAuthOption): string | undefined {
  return option.requiredPluginId?.trim() || undefined;
}

/** Whether a sign-in on a remote host has to bring the OAuth callback home through an SSH tunnel. */
export function usesRemoteAuthTunnel(option: ModelAuthOption, plan: OAuthLoginPlan | undefined): boolean {
  if (plan === undefined) {
    return false;
  }
  if (option.remoteAuthFlow === 'ssh-tunnel-browser') {
    return true;
  }
  if (option.mode !== 'oauth' || plan.loginMode === 'github-copilot') {
    return false;
  }
  const method = plan.methodId?.toLowerCase();
  if (method === 'device' || method === 'device-code') {
    return false;
  }
  return plan.expectedAuthMode === 'oauth';
}

// Words that a POSIX shell reads as themselves; anything else is single-quoted,
// so a value holding blanks, ";" or "$(...)" stays one argument when the user
// pastes the command into a terminal.
const PLAIN_SHELL_WORD = /^[A-Za-z0-9_@%+=:,./-]+$/;

function shellWord(text: string): string {
  return PLAIN_SHELL_WORD.test(text) ? text : `'${text.replaceAll("'", `'\\''`)}'`;
}

const DEFAULT_CALLBACK_PORT = 1455;

function validPort(port: number | undefined, fallback: number): number {
  return port !== undefined && Number.isInteger(port) && port > 0 && port <= 65535 ? port : fallback;
}

/** The gateway's own sign-in command, shown for the user to run on the host. */
export function buildLoginCommandText(providerId: string, methodId: string | undefined, loginMode: string): string {
  if (loginMode === 'github-copilot') {
    return 'quorvane models auth login-github-copilot --yes';
  }
  const words = ['quorvane', 'models', 'auth', 'login', '--provider', shellWord(providerId)];
  const method = methodId?.trim() ?? '';
  if (method !== '') {
    words.push('--method', shellWord(method));
  }
  return words.join(' ');
}

/** The SSH command that forwards the OAuth callback port of a remote sign-in; for display only. */
export function buildTunnelCommandText(target: RemoteQuorvaneConnectionRequest | undefined, port: number): string {
  const callbackPort = validPort(port, DEFAULT_CALLBACK_PORT);
  const sshPort = validPort(target?.port, 22);
  const user = target?.username?.trim() || 'root';
  const host = target?.host?.trim() || 'your-server';
  const destination = `${shellWord(user)}@${shellWord(host)}`;
  // ssh reads a destination that begins with "-" as an option (-oProxyCommand=...).
  const guard = destination.startsWith('-') ? '-- ' : '';
  return `ssh -tt -o ExitOnForwardFailure=yes -L ${callbackPort}:127.0.0.1:${callbackPort} -p ${sshPort} ${guard}${destination}`;
}

/** The callback and commands of a remote sign-in; the caller checks that the instance is remote with a host. */
export function buildRemoteAuthTunnel(
  option: ModelAuthOption,
  plan: OAuthLoginPlan,
  target: RemoteQuorvaneConnectionRequest | undefined,
): RemoteAuthTunnel {
  const callbackPort = validPort(option.remoteCallbackPort, DEFAULT_CALLBACK_PORT);
  return {
    callbackPort,
    callbackUrl: `http://127.0.0.1:${callbackPort}/auth/callback`,
    tunnelCommand: buildTunnelCommandText(target, callbackPort),
    loginCommand: buildLoginCommandText(plan.providerId, plan.methodId, plan.loginMode),
  };
}

function uniqueTrimmed(ids: readonly (string | undefined)[]): string[] {
  return [...new Set(ids.map((id) => id?.trim() ?? '').filter((id) => id !== ''))];
}

/** Every id under which the gateway may keep this provider's configuration or sign-in. */
export function providerIdAliases(provider: ModelProviderEntry): string[] {
  return uniqueTrimmed([
    provider.id,
    ...provider.authOptions.map((option) => option.providerIdOverride),
    ...provider.authOptions.map((option) => option.oauthProviderId),
  ]);
}

/** The model provider ids a configuration read asks the gateway about: every alias of every provider. */
export function allModelProviderIdAliases(): string[] {
  return uniqueTrimmed(MODEL_PROVIDERS.flatMap(providerIdAliases));
}

// Older configurations name Model Studio by its Chinese product name.
const EXTRA_MODEL_REF_ALIASES: Readonly<Record<string, readonly string[]>> = { modelstudio: ['bailian'] };

/**
 * The catalog row of a provider id as the gateway keeps it: the row itself,
 * or the row whose sign-in or override id it is ("minimax-portal" is MiniMax);
 * none for a provider the catalog does not list.
 */
export function catalogProviderOf(providerId: string): ModelProviderEntry | undefined {
  return (
    MODEL_PROVIDERS.find((provider) => provider.id === providerId) ??
    MODEL_PROVIDERS.find((provider) => providerIdAliases(provider).includes(providerId))
  );
}

/**
 * The prefixes a model reference "<alias>/<model id>" of this provider id may
 * carry: the id itself, as the gateway may keep a provider the catalog does
 * not list, and every alias of its catalog row.
 */
export function modelRefAliases(providerId: string): string[] {
  const provider = catalogProviderOf(providerId.trim());
  const ofRow = provider === undefined ? [] : [...providerIdAliases(provider), ...(EXTRA_MODEL_REF_ALIASES[provider.id] ?? [])];
  return uniqueTrimmed([providerId, ...ofRow]);
}

/** Whether a model reference names a model of this provider (by any of its aliases). */
export function modelRefBelongsTo(ref: string, providerId: string): boolean {
  const trimmed = ref.trim();
  const slash = trimmed.indexOf('/');
  return slash > 0 && modelRefAliases(providerId).includes(trimmed.slice(0, slash));
}

/** The reference to show for a provider's model: the current one when it already names that model, else "<provider>/<model>". */
export function modelRefFor(providerId: string, modelId: string, currentRef?: string): string {
  const current = currentRef?.trim() ?? '';
  if (current !== '' && modelRefBelongsTo(current, providerId) && current.endsWith(`/${modelId}`)) {
    return current;
  }
  return `${providerId}/${modelId}`;
}

/** The form a provider starts with: its default option, no credential, that option's endpoint. */
export function freshModelProviderForm(provider: ModelProviderEntry): ModelProviderForm {
  const option = resolveAuthOption(provider, provider.defaultAuthOptionId);
  return {
    authOptionId: option.id,
    credential: '',
    baseUrl: defaultBaseUrlFor(provider, option.id),
    customModelId: '',
    customModelName: '',
  };
}

/** One fresh form per catalog provider, keyed by provider id. */
export function freshModelProviderForms(): Record<string, ModelProviderForm> {
  return Object.fromEntries(MODEL_PROVIDERS.map((provider) => [provider.id, freshModelProviderForm(provider)]));
}
