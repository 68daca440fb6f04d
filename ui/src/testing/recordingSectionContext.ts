// For tests: a section's context over one record that keeps the state the
// section's functions set, to read back after they ran.
import type { RemoteQuorvaneConnectionRequest } from '../bridge';
import { type InstanceRecord, remoteFromRecord } from '../instanceRecords';

export interface RecordingSectionContext<State> {
  record: InstanceRecord;
  remote: RemoteQuorvaneConnectionRequest | undefined;
  setState(change: (current: State | undefined) => State): void;
  state(): State;
}

export function recordingSectionContext<State>(record: InstanceRecord): RecordingSectionContext<State> {
  let state: State | undefined;
  return {
    record,
    remote: remoteFromRecord(record),
    setState(change) {
      state = change(state);
    },
    state: () => state!,
  };
}
