// What the web-tool screen does: choose the gateway's web-search provider,
// edit its settings and apply them, with the save state that shows it. One
// screen per place (the wizard's step 6, an opening of the dashboard), like
// the forms it works on. An apply captures its target when it starts, so its
// answer lands on the record it was meant for, by id, or nowhere.
import { errorText, type RemoteQuorvaneConnectionRequest, runCommand, withRemote } from '../../bridge';
import { findToolProvider, missingRequiredFields, settingsToSend, type SettingsMap, toolPluginId } from '../../catalogs';
import type { InstanceRecord, InstanceTools } from '../../instanceRecords';
import { type ConfigText, NO_CONFIG_TEXT } from '../configText';
import { entryOf, withApplyOutcome } from '../../configForms/forms';
import type { ConfigFormsStore } from '../../configForms/formsStore';
import { createListeners } from '../../common/observable';
import { partWithProvider } from '../../configForms/readBack';
import { type RecordsById, refreshRecordFromSnapshot } from '../readBackSync';

export type ToolSaveStatus = 'idle' | 'saving' | 'success' | 'error';

export interface ToolsScreenState {
  save: { status: ToolSaveStatus; message: ConfigText };
}

export interface ToolsTarget {
  installType: 'local' | 'vps';
  remote: RemoteQuorvaneConnectionRequest | undefined;
  /** The record shown (dashboard); none in the wizard. */
  recordId: string | undefined;
}

export interface ToolsScreenHost {
  forms: ConfigFormsStore;
  target(): ToolsTarget;
  records?: RecordsById;
  /** Told whether an apply runs (the wizard keeps Continue disabled meanwhile). */
  onBusyChange?(busy: boolean): void;
  now?(): number;
}

export interface ToolsScreen {
  snapshot(): ToolsScreenState;
  subscribe(listener: () => void): () => void;
  selectTool(toolId: string): void;
  editSetting(key: string, value: string): void;
  applyToolSettings(): Promise<void>;
  dispose(): void;
}

const IDLE_SAVE: ToolsScreenState['save'] = { status: 'idle', message: NO_CONFIG_TEXT };

function toolsOf(record: InstanceRecord): InstanceTools {
  const tools = record.tools ?? ({} as Partial<InstanceTools>);
  return {
    provider: typeof tools.provider === 'string' ? tools.provider : '',
    settings: tools.settings ?? {},
    settingsByProvider: tools.settingsByProvider ?? {},
    lastRefreshedAt: typeof tools.lastRefreshedAt === 'number' ? tools.lastRefreshedAt : 0,
    providerStatus: tools.providerStatus ?? {},
    lastApplyByProvider: tools.lastApplyByProvider ?? {},
  };
}

/** An applied tool: all its settings as the screen holds them (defaults and blanks included) become the record's current ones. */
export function recordAfterToolSave(record: InstanceRecord, toolId: string, settings: SettingsMap, nowMs: number): InstanceRecord {
  const tools = partWithProvider(toolsOf(record), toolId);
  return {
    ...record,
    tools: {
      ...tools,
      settings: { ...settings },
      settingsByProvider: { ...tools.settingsByProvider, [toolId]: { ...settings } },
      lastRefreshedAt: nowMs,
      providerStatus: { ...tools.providerStatus, [toolId]: 'success' },
      lastApplyByProvider: withApplyOutcome(tools.lastApplyByProvider, toolId, 'success'),
    },
  };
}

/** A failed apply: the tool becomes the record's current one (with its own settings) marked "error". */
export function recordAfterToolError(record: InstanceRecord, toolId: string): InstanceRecord {
  const tools = partWithProvider(toolsOf(record), toolId);
  return {
    ...record,
    tools: {
      ...tools,
      providerStatus: { ...tools.providerStatus, [toolId]: 'error' },
      lastApplyByProvider: withApplyOutcome(tools.lastApplyByProvider, toolId, 'error'),
    },
  };
}

export function createToolsScreen(host: ToolsScreenHost): ToolsScreen {
  let state: ToolsScreenState = { save: IDLE_SAVE };
  let disposed = false;
  const listeners = createListeners();
  const now = host.now ?? Date.now;
  const stopReloads = host.forms.onReload(() => {
    if (state.save.status !== 'saving') {
      set({ save: IDLE_SAVE });
    }
  });

  function set(change: Partial<ToolsScreenState>): void {
    if (disposed) {
      return;
    }
    const busyBefore = state.save.status === 'saving';
    state = { ...state, ...change };
    listeners.notify();
    const busyAfter = state.save.status === 'saving';
    if (busyAfter !== busyBefore) {
      host.onBusyChange?.(busyAfter);
    }
  }

  function updateRecord(recordId: string | undefined, change: (record: InstanceRecord) => InstanceRecord): void {
    if (!disposed && recordId !== undefined && host.records !== undefined) {
      host.records.update(recordId, change);
    }
  }

  async function applyToolSettings(): Promise<void> {
    if (disposed || state.save.status === 'saving') {
      return;
    }
    const forms = host.forms.snapshot().tools;
    const target = host.target();
    const tool = findToolProvider(forms.providerId);
    const settings = { ...entryOf(forms.settingsByProvider, tool.id) };
    const fail = (message: ConfigText) => {
      set({ save: { status: 'error', message } });
      if (!disposed) {
        host.forms.setApplyOutcome('tools', tool.id, 'error');
      }
      updateRecord(target.recordId, (record) => recordAfterToolError(record, tool.id));
    };
    const saving = (key: string) => set({ save: { status: 'saving', message: { key, text: '' } } });

    const [missing] = missingRequiredFields(tool, settings);
    if (missing !== undefined) {
      fail({ key: 'app.missing_required_field', detailKey: missing.label, text: '' });
      return;
    }
    const request = withRemote({ providerId: tool.id, settings: settingsToSend(tool, settings) }, target.remote);

    // A remote host gets its runtime and plugin prepared as well, as a channel's do:
    // a plugin missing there would leave the saved provider without its search.
    saving('app.preparing_quorvane_runtime');
    try {
      await runCommand('prepare_quorvane_runtime', withRemote({ ensureGateway: true }, target.remote));
    } catch (error) {
      fail({ key: 'app.failed_to_prepare_quorvane_runtime', text: errorText(error).trim() });
      return;
    }
    const pluginId = toolPluginId(tool);
    if (pluginId !== undefined) {
      saving('app.preparing_provider_dependencies');
      try {
        await runCommand('prepare_quorvane_provider', withRemote({ providerId: tool.id, pluginId }, target.remote));
      } catch (error) {
        fail({ key: 'app.failed_to_prepare_provider_dependencies', text: errorText(error).trim() });
        return;
      }
    }

    saving('app.saving');
    let configPath: string;
    try {
      configPath = (await runCommand('save_quorvane_tools_config', request)).configPath;
    } catch (error) {
      fail({ key: 'app.failed_to_apply_tool_settings', text: errorText(error).trim() });
      return;
    }
    set({ save: { status: 'success', message: { key: 'app.saved_to_quorvane_config', text: configPath } } });
    if (!disposed) {
      host.forms.setApplyOutcome('tools', tool.id, 'success');
    }
    updateRecord(target.recordId, (record) => recordAfterToolSave(record, tool.id, settings, now()));
    if (target.recordId !== undefined && host.records !== undefined) {
      const recordId = target.recordId;
      await refreshRecordFromSnapshot(host.records, recordId, {
        now,
        onStatuses(statuses) {
          if (!disposed && host.target().recordId === recordId) {
            host.forms.overlayStatuses(statuses);
          }
        },
      });
    }
  }

  return {
    snapshot: () => state,
    subscribe: listeners.subscribe,
    selectTool(toolId) {
      if (disposed) {
        return;
      }
      host.forms.selectSettingsRow('tools', toolId);
      if (state.save.status !== 'saving') {
        set({ save: IDLE_SAVE });
      }
    },
    editSetting(key, value) {
      if (disposed) {
        return;
      }
      host.forms.editSettings('tools', host.forms.snapshot().tools.providerId, { [key]: value });
      if (state.save.status !== 'saving' && state.save !== IDLE_SAVE) {
        set({ save: IDLE_SAVE });
      }
    },
    applyToolSettings,
    dispose() {
      stopReloads();
      disposed = true;
      listeners.clear();
    },
  };
}
