// The shape of one managed gateway instance as the front end keeps it. Records
// come back from local storage written by earlier versions, so everything
// that is read from them is checked where it is used; these types describe
// what the front end writes.

export type InstanceStatus = 'running' | 'offline' | 'uninstalled';
export type InstallType = 'local' | 'vps';
export type AuthMethod = 'password' | 'ssh';
export type ProviderStatus = 'success' | 'error' | 'pending';
/** How the user's last apply of a provider ended (for a channel, a confirmed login counts as one). */
export type ApplyOutcome = 'success' | 'error';
export type SettingsMap = Record<string, string>;

export interface InstanceCard {
  id: string;
  title: string;
  ip: string;
  location: string;
  status: 'ONLINE' | 'OFFLINE';
  metricLabel: string;
  metricValue: string;
  theme: string;
  lastStatusCheckAt?: number;
}

export interface InstanceSystemInfo {
  computerName: string;
  os: string;
  cpu: string;
  memory: string;
  availableStorage: string;
}

export interface InstanceConnection {
  host: string;
  sshPort: number;
  gatewayPort?: number;
  port: number;
  authMethod: AuthMethod;
  username: string;
  password?: string;
  sshPrivateKey?: string;
}

export interface InstallTask {
  label: string;
  status: 'pending' | 'active' | 'done';
}

export interface InstallLogLine {
  text: string;
  tone: 'muted' | 'info' | 'success' | 'warn';
  timestamp?: string;
}

export interface InstanceInstall {
  currentStep: number;
  progress: number;
  tasks: InstallTask[];
  logs: InstallLogLine[];
  completedAt: string;
}

export interface CachedModelProvider {
  providerId: string;
  authMode: string;
  baseUrl: string;
  hasCredential: boolean;
  selectedModelIds: string[];
}

export interface InstanceModels {
  provider: string;
  apiKey?: string;
  authMode: string;
  envVar?: string;
  baseUrl: string;
  apiAdapter: string;
  usesProviderConfig: boolean;
  selectedModelIds: string[];
  defaultModelRef?: string;
  lastRefreshedAt: number;
  cachedProviders: CachedModelProvider[];
  providerStatus: Record<string, ProviderStatus>;
  /**
   * The last apply of each provider, kept apart from the statuses that the
   * gateway's reads rewrite; a provider never applied has no entry. Records
   * stored before it existed have none.
   */
  lastApplyByProvider?: Record<string, ApplyOutcome>;
}

export interface InstanceChannel {
  provider: string;
  settings: SettingsMap;
  settingsByProvider: Record<string, SettingsMap>;
  tested: boolean;
  testedByProvider: Record<string, boolean>;
  providerStatus: Record<string, ProviderStatus>;
  /** As in `InstanceModels`. */
  lastApplyByProvider?: Record<string, ApplyOutcome>;
}

export interface InstanceTools {
  provider: string;
  settings: SettingsMap;
  settingsByProvider: Record<string, SettingsMap>;
  lastRefreshedAt: number;
  providerStatus: Record<string, ProviderStatus>;
  /** As in `InstanceModels`. */
  lastApplyByProvider?: Record<string, ApplyOutcome>;
}

export interface InstanceSkills {
  selectedCategory: string;
  installedSkillIds: string[];
  statusBySkillId: Record<string, string>;
}

export interface InstanceRole {
  name: string;
  title: string;
  responsibilities: string;
  traits: string;
}

/** One agent of the instance; its fields belong to the agents screens, the store keeps it as given. */
export type InstanceAgentEntry = Record<string, unknown>;

export interface InstanceRecord {
  id: string;
  createdAt: string;
  updatedAt: string;
  status: InstanceStatus;
  tessik: { name: string; description: string };
  installType: InstallType;
  card: InstanceCard;
  systemInfo: InstanceSystemInfo;
  connection: InstanceConnection;
  install: InstanceInstall;
  models: InstanceModels;
  channel: InstanceChannel;
  skills: InstanceSkills;
  tools: InstanceTools;
  role: InstanceRole;
  agents: InstanceAgentEntry[];
}
