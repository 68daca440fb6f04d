import type { SetupSnapshotResponse } from '../bridge';

/** A setup snapshot of a document with nothing configured; a case names only what it changes. */
export function setupSnapshot(fields: Partial<SetupSnapshotResponse> = {}): SetupSnapshotResponse {
  return {
    configPath: '/home/qa/.quorvane/quorvane.json',
    configExists: true,
    primaryModelRef: null,
    modelProviderId: null,
    modelSelectedIds: [],
    modelAuthModeByProvider: {},
    modelBaseUrlByProvider: {},
    modelHasCredentialByProvider: {},
    modelIdsByProvider: {},
    channelProviderId: null,
    channelSettingsByProvider: {},
    toolProviderId: null,
    toolSettingsByProvider: {},
    ...fields,
  };
}
