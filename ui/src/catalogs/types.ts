// The shapes of the built-in catalogs. Every visible text in a row is a
// translation key; screens show it through `translate`.

export type ModelProviderCategory = 'built-in' | 'oauth' | 'custom' | 'local' | 'gateway' | 'provider';

/** The gateway's request adapter for a provider, sent unchanged when models are saved. */
export type ApiAdapter =
  | 'openai-completions'
  | 'anthropic-messages'
  | 'openai-codex-responses'
  | 'google-generative-ai'
  | 'ollama-chat';

/** Sent as `authMode` when models are saved. No row uses "oauth+api-key", but the rules understand it. */
export type AuthMode = 'api-key' | 'oauth' | 'token' | 'none' | 'oauth+api-key';

export interface ModelAuthOption {
  id: string;
  label: string;
  placeholder?: string;
  hint?: string;
  mode: AuthMode;
  /** The environment variable under which the gateway keeps the credential. */
  envVar?: string;
  /** Overrides what the mode implies (see `credentialRequired`). */
  requiresCredential?: boolean;
  /** Takes precedence over the provider's endpoint. */
  defaultBaseUrl?: string;
  oauthProviderId?: string;
  oauthMethodId?: string;
  oauthProfileMode?: 'oauth' | 'token';
  oauthLoginCommand?: 'github-copilot';
  /** A sign-in on a remote host goes through a local SSH tunnel and the local browser. */
  remoteAuthFlow?: 'ssh-tunnel-browser';
  remoteCallbackPort?: number;
  /** The provider id written into the configuration instead of the row's id. */
  providerIdOverride?: string;
  /** The gateway plugin to prepare before the models are applied (local instances). */
  requiredPluginId?: string;
  /** Merged into the saved provider configuration. */
  providerConfigExtras?: Readonly<Record<string, unknown>>;
}

export interface CatalogModel {
  id: string;
  name: string;
  recommended?: boolean;
}

export interface ModelProviderEntry {
  id: string;
  label: string;
  icon: string;
  docsUrl: string;
  category: ModelProviderCategory;
  apiAdapter: ApiAdapter;
  defaultBaseUrl?: string;
  supportsCustomProviderConfig: boolean;
  requiresProviderConfig: boolean;
  authOptions: readonly ModelAuthOption[];
  defaultAuthOptionId: string;
  models: readonly CatalogModel[];
}

export interface OAuthLoginPlan {
  providerId: string;
  methodId?: string;
  loginMode: 'provider' | 'github-copilot';
  expectedAuthMode: 'oauth' | 'token';
}

/** What a sign-in on a remote instance shows: the callback the browser reaches through the tunnel, and the commands. */
export interface RemoteAuthTunnel {
  callbackPort: number;
  callbackUrl: string;
  tunnelCommand: string;
  loginCommand: string;
}

/** The model form of one provider; the model screens keep one per catalog provider. */
export interface ModelProviderForm {
  authOptionId: string;
  credential: string;
  baseUrl: string;
  customModelId: string;
  customModelName: string;
}

/** Holds when the current value of setting `key` (missing counts as "") equals `equals`. */
export interface FieldCondition {
  key: string;
  equals: string;
}

export type ProviderFieldType = 'text' | 'password' | 'select' | 'number' | 'textarea';

export interface ProviderField {
  /** The setting key in the gateway configuration; a dotted key such as `brave.mode` is a path. */
  key: string;
  label: string;
  placeholder?: string;
  type: ProviderFieldType;
  required: boolean;
  defaultValue?: string;
  options?: readonly { value: string; label: string }[];
  requiredWhen?: FieldCondition;
  visibleWhen?: FieldCondition;
}

export interface ChannelProviderEntry {
  id: string;
  label: string;
  description: string;
  icon: string;
  docsUrl: string;
  pluginRequired?: boolean;
  pluginId?: string;
  /** The package the plugin is installed from, where the gateway cannot find it by id. */
  pluginInstallSpec?: string;
  minimalFields: readonly ProviderField[];
}

export interface ToolProviderEntry {
  id: string;
  label: string;
  description: string;
  icon: string;
  docsUrl: string;
  pluginRequired?: boolean;
  pluginId?: string;
  minimalFields: readonly ProviderField[];
}

/** A provider row of either settings catalog: what the shared field rules need. */
export type SettingsProviderEntry = ChannelProviderEntry | ToolProviderEntry;

export type SettingsMap = Record<string, string>;

export type SkillCategoryId = 'all' | 'productivity' | 'information' | 'developer' | 'social';

export interface SkillCategory {
  id: SkillCategoryId;
  icon: string;
  label: string;
}

export interface SkillEntry {
  id: string;
  /** The skill's name in the gateway. */
  quorvaneName: string;
  /** The skill's configuration key in the gateway. */
  quorvaneSkillKey: string;
  name: string;
  description: string;
  author: string;
  icon: string;
  category: Exclude<SkillCategoryId, 'all'>;
  recommended?: boolean;
}
