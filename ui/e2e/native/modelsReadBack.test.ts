import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, describe, expect, it } from 'vitest';

import type { SetupSnapshotResponse } from '../../src/bridge/commands';
import { freshConfigForms } from '../../src/config/forms';
import { applySnapshotToForms, applySnapshotToRecord, type ProviderStatusResponse, statusesFromProviderStatus } from '../../src/config/readBack';
import { sampleRecord } from '../../src/testing/instanceRecordFixtures';
import { MODELS_SAVE_FIXTURE, type ModelsSaveCase } from '../support/saveFixtures';
import { invokeIn, QA_INVOKE } from './dispatcher';

// A model save exactly as the screens send it (recorded by the browser tests
// into fixtures/models-save.json) written by the real native side into a
// temporary HOME, and the setup snapshot that the screens then ask for read
// back into what the form showed.

type FixtureCase = ModelsSaveCase & {
  saveRequest: { request: { providerId: string; credential?: string; envVar?: string; writeProviderConfig: boolean } };
};

const { cases } = JSON.parse(readFileSync(MODELS_SAVE_FIXTURE, 'utf8')) as { cases: FixtureCase[] };

let home: string | undefined;

afterEach(() => {
  if (home !== undefined) {
    rmSync(home, { recursive: true, force: true });
    home = undefined;
  }
});

const invoke = <T>(command: string, args: unknown) => invokeIn<T>(home!, command, args);

describe('a model save replayed against the native side', () => {
  it('has qa-invoke (QA_INVOKE) and recorded cases', () => {
    expect(QA_INVOKE !== '' && existsSync(QA_INVOKE)).toBe(true);
    expect(cases.length).toBeGreaterThan(0);
  });

  it.each(cases.map((entry) => [entry.name, entry] as const))('%s: writes the document and reads back into the form it was saved from', (_, entry) => {
    home = mkdtempSync(join(tmpdir(), 'qa-models-readback-'));
    const saved = invoke<{ configPath: string; primaryModel: string; providerId: string }>('save_quorvane_models_config', entry.saveRequest);
    const request = entry.saveRequest.request;
    expect(saved.configPath).toBe(join(home, '.quorvane', 'quorvane.json'));
    expect(saved.providerId).toBe(request.providerId);

    const document = JSON.parse(readFileSync(saved.configPath, 'utf8')) as {
      env?: Record<string, string>;
      models?: { providers: Record<string, { apiKey?: string; baseUrl: string }> };
    };
    if (request.writeProviderConfig) {
      expect(document.models?.providers[request.providerId].baseUrl).toBe(entry.form.baseUrl);
    } else {
      // A provider the gateway knows itself: no entry of its own, and so no endpoint.
      expect(document.models?.providers?.[request.providerId]).toBeUndefined();
    }
    if (request.envVar !== undefined && request.credential !== undefined) {
      // The key sits in the env section; a provider entry only names it.
      expect(document.env?.[request.envVar]).toBe(request.credential);
      if (request.writeProviderConfig) {
        expect(document.models?.providers[request.providerId].apiKey).toBe(`\${${request.envVar}}`);
      }
    }

    const snapshot = invoke<SetupSnapshotResponse>('load_quorvane_local_setup_snapshot', entry.snapshotRequest);
    expect(snapshot.configExists).toBe(true);
    const forms = applySnapshotToForms(freshConfigForms(), snapshot);
    const shown = forms.models.forms[forms.models.providerId];
    expect({
      providerId: forms.models.providerId,
      authOptionId: shown.authOptionId,
      baseUrl: shown.baseUrl,
      // The gateway lists a provider's models in name order, not in the order they were picked.
      selectedModelIds: [...forms.models.selectedModelIds].sort(),
    }).toEqual({ ...entry.form, selectedModelIds: [...entry.form.selectedModelIds].sort() });

    // The dashboard's read-back into a record, and this machine's provider status, agree with it.
    const { record, statuses } = applySnapshotToRecord(sampleRecord({ installType: 'local' }), snapshot, 1);
    expect(record.models).toMatchObject({ provider: entry.form.providerId, baseUrl: entry.form.baseUrl, defaultModelRef: saved.primaryModel });
    expect(statuses.models[entry.form.providerId]).toBe('success');
    const status = invoke<ProviderStatusResponse>('load_quorvane_local_provider_status', entry.snapshotRequest);
    expect(statusesFromProviderStatus(status).models[entry.form.providerId]).toBe('success');
  });
});
