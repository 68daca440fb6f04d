// The status of the models, channel, skills and tools sections: the mark of
// their menu entries and the pill of their heading.
import type { InstanceRecord, ProviderStatus } from '../instanceRecords';
import { recordSettingsByProvider } from '../wizard/selections';

/** One status for a whole map: success if any entry is, else error if any is, else pending. */
export function foldStatusMap(map: Readonly<Record<string, unknown>> | null | undefined): ProviderStatus {
  const values = map === null || map === undefined || typeof map !== 'object' ? [] : Object.values(map);
  if (values.includes('success')) {
    return 'success';
  }
  return values.includes('error') ? 'error' : 'pending';
}

const CREDENTIAL_MODES = new Set(['api-key', 'oauth+api-key', 'token']);

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === '';

function hasValue(settings: Readonly<Record<string, unknown>> | null | undefined): boolean {
  return settings !== null && settings !== undefined && Object.values(settings).some((value) => !blank(value));
}

/** What the record alone says of a configuration section (records come from storage, so nothing is assumed). */
export function recordSectionStatus(section: 'models' | 'channel' | 'tools', record: InstanceRecord | undefined): ProviderStatus {
  if (record === undefined) {
    return 'pending';
  }
  if (section === 'models') {
    const models = record.models;
    const folded = foldStatusMap(models?.providerStatus);
    if (folded !== 'pending') {
      return folded;
    }
    if (!Array.isArray(models?.selectedModelIds) || models.selectedModelIds.length === 0) {
      return 'pending';
    }
    const mode = typeof models.authMode === 'string' ? models.authMode.trim().toLowerCase() : '';
    return CREDENTIAL_MODES.has(mode) && blank(models.apiKey) ? 'error' : 'success';
  }
  if (section === 'channel') {
    const channel = record.channel;
    const folded = foldStatusMap(channel?.providerStatus);
    if (folded !== 'pending') {
      return folded;
    }
    const settings = Object.values(recordSettingsByProvider(channel));
    return channel?.tested === true || settings.some(hasValue) ? 'success' : 'pending';
  }
  const tools = record.tools;
  const folded = foldStatusMap(tools?.providerStatus);
  if (folded !== 'pending') {
    return folded;
  }
  return hasValue(tools?.settings) ? 'success' : 'pending';
}

/** The skills section: the screen's statuses, else the record's, else whether the record lists installed skills. */
export function skillsSectionStatus(statuses: Readonly<Record<string, string>>, record: InstanceRecord | undefined): ProviderStatus {
  const fromScreen = foldStatusMap(statuses);
  if (fromScreen !== 'pending') {
    return fromScreen;
  }
  const fromRecord = foldStatusMap(record?.skills?.statusBySkillId);
  if (fromRecord !== 'pending') {
    return fromRecord;
  }
  const installed = record?.skills?.installedSkillIds;
  return Array.isArray(installed) && installed.length > 0 ? 'success' : 'pending';
}

export const STATUS_MARK: Readonly<Record<ProviderStatus, string>> = { success: '✓', error: '!', pending: '○' };

/** The pill's word, an English phrase for the translation lookup. */
export const STATUS_WORD: Readonly<Record<ProviderStatus, string>> = { success: 'Configured', error: 'Error', pending: 'Pending' };
