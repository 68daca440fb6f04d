// The status of the models, channel, skills and tools sections: the mark of
// their menu entries and the pill of their heading.
import { foldStatusMap } from '../configForms/readBack';
import type { InstanceRecord, ProviderStatus } from '../instanceRecords';

// The models, channel and tools sections take their status from the
// configuration read-back, which the wizard shares.
export { foldStatusMap, recordSectionStatus, sectionStatus } from '../configForms/readBack';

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
