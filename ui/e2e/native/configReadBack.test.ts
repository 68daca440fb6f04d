import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterEach, describe, expect, it } from 'vitest';

import type { SetupSnapshotResponse } from '../../src/bridge/commands';
import { freshConfigForms } from '../../src/configForms/forms';
import {
  applySnapshotToForms,
  applySnapshotToRecord,
  loadFormsFromRecord,
  type ProviderStatusResponse,
  providerIdLists,
  statusesFromProviderStatus,
} from '../../src/configForms/readBack';
import { sampleRecord } from '../../src/testing/instanceRecordFixtures';
import { CONFIG_SAVE_FIXTURE, type ConfigSaveCase } from '../support/saveFixtures';
import { FAKE_BIN, invokeIn, QA_INVOKE } from './dispatcher';

// A channel or web-tool save exactly as the screens send it (recorded by the
// browser tests into fixtures/config-save.json) written by the real native
// side into a temporary HOME, and the setup snapshot and provider status
// that the screens then ask for read back into what the forms show. The
// fake gateway tool goes first on PATH: the channel writer registers the
// channel with it, and no real one may run here.

type SaveRequest = { request: { providerId: string; settings: { key: string; value: string }[] } };

const { cases } = JSON.parse(readFileSync(CONFIG_SAVE_FIXTURE, 'utf8')) as { cases: ConfigSaveCase[] };

let home: string | undefined;

afterEach(() => {
  if (home !== undefined) {
    rmSync(home, { recursive: true, force: true });
    home = undefined;
  }
});

const invoke = <T>(command: string, args: unknown) => invokeIn<T>(home!, command, args);

describe('a channel or web-tool save replayed against the native side', () => {
  it('has qa-invoke (QA_INVOKE), the fake gateway tool and recorded cases of both kinds', () => {
    expect(QA_INVOKE !== '' && existsSync(QA_INVOKE)).toBe(true);
    expect(existsSync(join(FAKE_BIN, 'quorvane'))).toBe(true);
    expect(new Set(cases.map((entry) => entry.kind))).toEqual(new Set(['channel', 'tools']));
  });

  it.each(cases.map((entry) => [entry.name, entry] as const))('%s: writes the document and reads back into the form it was saved from', (_, entry) => {
    home = mkdtempSync(join(tmpdir(), 'qa-config-readback-'));
    const { request } = entry.saveRequest as SaveRequest;
    const kind = entry.kind;
    const saved = invoke<{ configPath: string; providerId: string }>(
      kind === 'channel' ? 'save_quorvane_channel_config' : 'save_quorvane_tools_config',
      entry.saveRequest,
    );
    expect(saved.configPath).toBe(join(home, '.quorvane', 'quorvane.json'));
    expect(saved.providerId).toBe(request.providerId);
    const sent = Object.fromEntries(request.settings.map(({ key, value }) => [key, value]));

    const lists = { request: providerIdLists() };
    const snapshot = invoke<SetupSnapshotResponse>('load_quorvane_local_setup_snapshot', lists);
    expect(snapshot.configExists).toBe(true);

    // The wizard's forms, filled from the configuration, show what was saved.
    const forms = applySnapshotToForms(freshConfigForms(), snapshot)[kind];
    expect(forms.providerId).toBe(request.providerId);
    expect(forms.settingsByProvider[request.providerId]).toMatchObject(sent);

    // The dashboard's read-back into a record, and the forms that record opens with, agree.
    const { record, statuses } = applySnapshotToRecord(sampleRecord({ installType: 'local' }), snapshot, 1);
    expect(record[kind].provider).toBe(request.providerId);
    expect(record[kind].settings).toMatchObject(sent);
    expect(statuses[kind][request.providerId]).toBe('success');
    const opened = loadFormsFromRecord(record)[kind];
    expect(opened.providerId).toBe(request.providerId);
    expect(opened.settingsByProvider[request.providerId]).toMatchObject(sent);

    // This machine's provider status counts the saved row as configured.
    const status = invoke<ProviderStatusResponse>('load_quorvane_local_provider_status', lists);
    expect(statusesFromProviderStatus(status)[kind][request.providerId]).toBe('success');
  });
});
