// For tests: a backup screen's context over one record that keeps the state
// the screen's functions set, to read back after they ran.
import { type InstanceRecord, remoteFromRecord } from '../instanceRecords';
import type { BackupContext, BackupSectionState } from './backupScreen';

export function recordingBackupContext(record: InstanceRecord): BackupContext & { state(): BackupSectionState } {
  let state: BackupSectionState | undefined;
  return {
    record,
    remote: remoteFromRecord(record),
    setState(change) {
      state = change(state);
    },
    state: () => state!,
  };
}
