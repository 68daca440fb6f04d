// Request and response records of the native commands that the front end
// calls, as camelCase JSON. Optional native values arrive as null; fields the
// screens never read are still listed where the record is small, so a reply
// can be checked against the native side's writer in one place.

/** The remote host of a command: nested as `remote`, or flattened into remote-only requests. */
export interface RemoteQuorvaneConnectionRequest {
  host: string;
  port?: number;
  username: string;
  authMethod?: 'password' | 'ssh';
  password?: string;
  sshPrivateKey?: string;
}

/** The remote object that optional-remote requests carry. */
export interface WithRemote {
  remote?: RemoteQuorvaneConnectionRequest;
}

export interface ProviderIdLists {
  modelProviderIds: string[];
  channelProviderIds: string[];
  toolProviderIds: string[];
}

export type ProviderStatus = 'success' | 'error' | 'pending';

export interface LoadQuorvaneDashboardServiceStatusResponse {
  serviceStatus: string;
  serviceRunning: boolean;
  serviceDetail: string;
  gatewayReachable: boolean;
  runtimeVersion: string;
  latestRuntimeVersion: string | null;
  updateAvailable: boolean;
  latencyMs: number | null;
  lastUpdatedMs: number;
  sourceError: string | null;
}

export interface LoadQuorvaneDashboardTokenStatsResponse {
  tokensToday: number | null;
  tokensYesterday: number | null;
  tokensTotal: number | null;
  lastUpdatedMs: number;
  sourceError: string | null;
}

export interface DashboardOverviewAlertItem {
  id: string;
  title: string;
  detail: string;
  tone: 'warning' | 'danger' | 'neutral';
  autoFixSupported: boolean;
  timestampMs: number | null;
}

export interface LoadQuorvaneDashboardSecurityAlertsResponse {
  alerts: DashboardOverviewAlertItem[];
  lastUpdatedMs: number;
  sourceError: string | null;
}

export interface LoadQuorvaneSystemHealthResponse {
  cpuUsage: number;
  ramUsage: number;
  diskUsage: number;
  sourceError: string | null;
}

/** One ready skill of the dashboard overview record; also the shape of the dashboard's installed-skill rows. */
export interface DashboardOverviewSkillItem {
  id: string;
  name: string;
  version: string;
  permissions: string[];
  lastActiveMs: number | null;
}

/** The whole overview record; the screens read the lighter commands above instead. */
export interface LoadQuorvaneDashboardOverviewResponse {
  serviceStatus: string;
  serviceRunning: boolean;
  serviceDetail: string;
  gatewayReachable: boolean;
  activeModel: string;
  activeChannel: string;
  runtimeVersion: string;
  latestRuntimeVersion: string | null;
  updateAvailable: boolean;
  latencyMs: number | null;
  cpuUsage: number;
  ramUsage: number;
  diskUsage: number;
  alerts: DashboardOverviewAlertItem[];
  installedSkills: DashboardOverviewSkillItem[];
  skillsInstalledCount: number;
  skillsTotalCount: number;
  tokensToday: number | null;
  tokensYesterday: number | null;
  tokensTotal: number | null;
  lastUpdatedMs: number;
  sourceError: string | null;
}

/** Shared by the security repair and both uninstall commands. */
export interface OperationOutputResponse {
  success: boolean;
  message: string;
  output: string | null;
}

export interface LocalSystemInfoPayload {
  computerName: string;
  operatingSystem: string;
  cpu: string;
  memory: string;
  availableStorage: string;
}

export interface StartInstallResponse {
  runId: string;
  targetOs: string;
  mode: string;
  scriptPath: string;
}

export interface BackupScopeRequest {
  instanceId: string;
}

export interface QuorvaneBackupItem {
  fileName: string;
  filePath: string;
  createdAtMs: number;
  sizeBytes: number;
}

export interface ConfigWriteResponse {
  configPath: string;
  backupPath: string | null;
}

export interface SetupSnapshotResponse {
  configPath: string;
  configExists: boolean;
  primaryModelRef: string | null;
  modelProviderId: string | null;
  modelSelectedIds: string[];
  modelAuthModeByProvider: Record<string, string>;
  modelBaseUrlByProvider: Record<string, string>;
  modelHasCredentialByProvider: Record<string, boolean>;
  modelIdsByProvider: Record<string, string[]>;
  channelProviderId: string | null;
  channelSettingsByProvider: Record<string, Record<string, string>>;
  toolProviderId: string | null;
  toolSettingsByProvider: Record<string, Record<string, string>>;
}

export interface QuorvaneSkillLookupItem {
  id: string;
  name: string;
  skillKey?: string;
}

export interface QuorvaneSkillStatusItem {
  id: string;
  name: string;
  skillKey: string;
  status: 'success' | 'pending';
  installed: boolean;
  eligible: boolean;
  disabled: boolean;
  recommendedInstallId: string | null;
  message: string | null;
}

export interface QuorvaneAgentListItem {
  id: string;
  workspace: string;
  agentDir: string;
  model: string | null;
  modelProvider: string | null;
  modelName: string | null;
  bindingsCount: number;
  isDefault: boolean;
  routes: string[];
}

interface Command<Request, Response> {
  request: Request;
  response: Response;
}

/** A command without an argument. */
type Bare<Response> = Command<undefined, Response>;

/**
 * Every command the front end calls, by name. A request of `X | undefined`
 * is optional: the command accepts it absent.
 */
export interface CommandMap {
  // Dashboard and monitoring
  load_quorvane_dashboard_overview: Bare<LoadQuorvaneDashboardOverviewResponse>;
  load_quorvane_remote_dashboard_overview: Command<RemoteQuorvaneConnectionRequest, LoadQuorvaneDashboardOverviewResponse>;
  load_quorvane_dashboard_service_status: Bare<LoadQuorvaneDashboardServiceStatusResponse>;
  load_quorvane_remote_dashboard_service_status: Command<RemoteQuorvaneConnectionRequest, LoadQuorvaneDashboardServiceStatusResponse>;
  load_quorvane_dashboard_token_stats: Bare<LoadQuorvaneDashboardTokenStatsResponse>;
  load_quorvane_remote_dashboard_token_stats: Command<RemoteQuorvaneConnectionRequest, LoadQuorvaneDashboardTokenStatsResponse>;
  load_quorvane_dashboard_security_alerts: Bare<LoadQuorvaneDashboardSecurityAlertsResponse>;
  load_quorvane_remote_dashboard_security_alerts: Command<RemoteQuorvaneConnectionRequest, LoadQuorvaneDashboardSecurityAlertsResponse>;
  load_quorvane_system_health: Bare<LoadQuorvaneSystemHealthResponse>;
  load_quorvane_remote_system_health: Command<RemoteQuorvaneConnectionRequest, LoadQuorvaneSystemHealthResponse>;
  repair_quorvane_security_config_with_request: Command<WithRemote | undefined, OperationOutputResponse>;
  get_local_system_info: Bare<LocalSystemInfoPayload>;

  // Installation, runtime and backups
  start_install: Command<{ targetOs?: string; mode?: 'real' | 'mock' }, StartInstallResponse>;
  start_remote_install: Command<RemoteQuorvaneConnectionRequest & { targetOs?: string }, StartInstallResponse>;
  prepare_quorvane_runtime: Command<
    (WithRemote & { ensureGateway?: boolean }) | undefined,
    { runtimeReady: boolean; gatewayReady: boolean; message: string }
  >;
  prepare_quorvane_provider: Command<
    WithRemote & { providerId: string; pluginId?: string; pluginInstallSpec?: string },
    { providerId: string; pluginEnabled: boolean; message: string }
  >;
  list_quorvane_backups: Command<
    (WithRemote & { backupScope?: BackupScopeRequest }) | undefined,
    { backupDir: string; backups: QuorvaneBackupItem[] }
  >;
  create_quorvane_backup: Command<
    (WithRemote & { backupScope?: BackupScopeRequest }) | undefined,
    { backupDir: string; backup: QuorvaneBackupItem; message: string; localMirrorPath: string | null }
  >;
  restore_quorvane_backup: Command<
    WithRemote & { fileName: string; backupScope?: BackupScopeRequest },
    { success: boolean; restoredFileName: string; message: string }
  >;
  delete_quorvane_backup: Command<
    WithRemote & { fileName: string; backupScope?: BackupScopeRequest },
    { success: boolean; deletedFileName: string; message: string }
  >;
  uninstall_quorvane_local: Bare<OperationOutputResponse>;
  uninstall_quorvane_remote: Command<RemoteQuorvaneConnectionRequest & { targetOs?: string }, OperationOutputResponse>;

  // Providers, channels and tools
  load_quorvane_local_setup_snapshot: Command<ProviderIdLists, SetupSnapshotResponse>;
  load_quorvane_remote_setup_snapshot: Command<RemoteQuorvaneConnectionRequest & ProviderIdLists, SetupSnapshotResponse>;
  load_quorvane_local_provider_status: Command<
    ProviderIdLists,
    {
      configPath: string;
      configExists: boolean;
      modelProviderStatus: Record<string, ProviderStatus>;
      channelProviderStatus: Record<string, ProviderStatus>;
      toolProviderStatus: Record<string, ProviderStatus>;
    }
  >;
  save_quorvane_models_config: Command<
    WithRemote & {
      providerId: string;
      providerLabel?: string;
      authMode: string;
      envVar?: string;
      credential?: string;
      baseUrl?: string;
      apiAdapter?: string;
      writeProviderConfig: boolean;
      providerConfigExtras?: Record<string, unknown>;
      models: { id: string; name: string }[];
    },
    ConfigWriteResponse & { primaryModel: string; providerId: string }
  >;
  save_quorvane_primary_model: Command<WithRemote & { primaryModelRef: string }, ConfigWriteResponse & { primaryModel: string }>;
  save_quorvane_channel_config: Command<
    WithRemote & { providerId: string; settings: { key: string; value: string }[] },
    ConfigWriteResponse & { providerId: string }
  >;
  save_quorvane_tools_config: Command<
    WithRemote & { providerId: string; settings: { key: string; value: string }[] },
    ConfigWriteResponse & { providerId: string }
  >;
  check_model_auth_status: Command<
    WithRemote & { providerId: string; expectedAuthMode?: 'oauth' | 'token' | 'any' },
    { verified: boolean; message: string; status: string | null; profileCount: number }
  >;
  run_model_auth_login: Command<
    WithRemote & { providerId: string; methodId?: string; loginMode?: 'provider' | 'github-copilot'; remoteTunnelPort?: number },
    { success: boolean; message: string; output: string | null }
  >;
  start_quorvane_channel_qr_login: Command<
    WithRemote & { providerId: string; force: boolean; timeoutMs?: number },
    { providerId: string; qrDataUrl: string | null; sessionKey: string | null; message: string }
  >;
  wait_quorvane_channel_qr_login: Command<
    WithRemote & { providerId: string; sessionKey?: string; timeoutMs?: number },
    { providerId: string; connected: boolean; message: string }
  >;
  logout_quorvane_channel: Command<WithRemote & { providerId: string }, { providerId: string; cleared: boolean; message: string }>;
  run_quorvane_channel_login: Command<WithRemote & { providerId: string }, { success: boolean; message: string }>;
  start_weixin_inline_login: Command<
    WithRemote & { providerId: string; instanceScope: string },
    { sessionId: string; providerId: string; message: string }
  >;
  get_weixin_inline_login_status: Command<
    { sessionId: string; instanceScope: string },
    {
      sessionId: string;
      providerId: string;
      status: 'starting' | 'waiting' | 'running' | 'success' | 'error';
      message: string;
      logs: string;
      loginUrl: string | null;
      success: boolean;
      finished: boolean;
    }
  >;

  // Skills and agents
  load_quorvane_skills_status: Command<{ skills: QuorvaneSkillLookupItem[] }, { statuses: QuorvaneSkillStatusItem[] }>;
  load_quorvane_remote_skills_status: Command<
    RemoteQuorvaneConnectionRequest & { skills: QuorvaneSkillLookupItem[] },
    { statuses: QuorvaneSkillStatusItem[] }
  >;
  apply_quorvane_skill: Command<
    WithRemote & QuorvaneSkillLookupItem & { action: 'install' | 'remove'; installId?: string },
    Omit<QuorvaneSkillStatusItem, 'message'> & { action: string; installExecuted: boolean; message: string }
  >;
  load_quorvane_agents_list: Bare<{ agents: QuorvaneAgentListItem[] }>;
  load_quorvane_remote_agents_list: Command<RemoteQuorvaneConnectionRequest, { agents: QuorvaneAgentListItem[] }>;
  create_quorvane_agent: Command<
    WithRemote & { agentId: string; workspace: string; agentDir: string; model?: string; bindings?: string[] },
    { agentId: string; name: string; workspace: string; agentDir: string; bindingsAdded: string[] }
  >;
  delete_quorvane_agent: Command<WithRemote & { agentId: string }, { agentId: string; deleted: boolean; message: string }>;

  // The operating system's credential store, holding the secrets of instance records
  store_instance_credential: Command<{ reference: string; value: string }, { reference: string }>;
  read_instance_credential: Command<{ reference: string }, { reference: string; value: string | null }>;
  remove_instance_credential: Command<{ reference: string }, { reference: string; removed: boolean }>;
}

export type CommandName = keyof CommandMap;
export type CommandRequest<C extends CommandName> = CommandMap[C]['request'];
export type CommandResponse<C extends CommandName> = CommandMap[C]['response'];

/** The argument list of `runCommand` for a command: none, optional, or required. */
export type CommandArgs<C extends CommandName> = undefined extends CommandRequest<C>
  ? [request?: Exclude<CommandRequest<C>, undefined>]
  : [request: CommandRequest<C>];

/** The events that installation runs push. */
export interface InstallEventMap {
  'install:started': { runId: string; targetOs: string; mode: string; scriptPath: string };
  'install:step': {
    runId: string;
    stepIndex: number;
    stepTotal: number;
    stepName: string;
    status: 'waiting' | 'running' | 'success' | 'error';
    progress: number;
  };
  'install:log': { runId: string; stream: 'stdout' | 'stderr' | 'system'; line: string; tone: 'warn' | 'success' | 'info' | 'muted' };
  'install:error': { runId: string; message: string };
  'install:done': { runId: string; success: boolean; exitCode: number | null };
}
