export type * from './types';
export { normalizeInstanceRecord, DEFAULT_GATEWAY_PORT, DEFAULT_SSH_PORT } from './normalize';
export {
  createInstanceRecordStore,
  INSTANCE_RECORDS_KEY,
  UNREADABLE_RECORDS_KEY_PREFIX,
  type CredentialProblem,
  type InstanceRecordStore,
  type InstanceRecordStoreOptions,
} from './recordStore';
export {
  activeRemoteTarget,
  buildInstanceRecord,
  createInstanceId,
  remoteFromRecord,
  replaceByCardId,
  type InstanceRecordDraft,
  type WizardRemoteFields,
} from './records';
export { credentialReference, type SecretSettingTest } from './secrets';
export { nativeCredentialStore, type CredentialStore } from './credentialStore';
export {
  createInstanceRecordsState,
  type InstanceRecordsSnapshot,
  type InstanceRecordsState,
} from './instanceRecordsState';
export { InstanceRecordsProvider, useInstanceRecords, useInstanceRecordsState } from './InstanceRecordsContext';
export { CARD_ID_HIGH_WATER_KEY, cardKindOf, nextCardId, rememberCardId, type CardKind } from './cardIds';
export { targetMachine, type TargetMachine } from './targetMachine';
