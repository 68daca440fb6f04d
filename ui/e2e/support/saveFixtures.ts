// The saves the configuration screens send, kept in fixtures/ for the native
// read-back tests to replay through the real dispatcher: the channel and
// web-tool saves in config-save.json, the model saves in models-save.json. A
// browser test checks what it recorded against its file; with
// QA_UPDATE_FIXTURES=1 it writes the file instead.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { expect } from 'vitest';

const FIXTURES = join(import.meta.dirname, '..', 'fixtures');
export const CONFIG_SAVE_FIXTURE = join(FIXTURES, 'config-save.json');
export const MODELS_SAVE_FIXTURE = join(FIXTURES, 'models-save.json');

export interface ConfigSaveCase {
  name: string;
  kind: 'channel' | 'tools';
  /** The request exactly as the screen sent it: `{request: {providerId, settings, remote?}}`. */
  saveRequest: unknown;
}

export interface ModelsSaveCase {
  name: string;
  snapshotRequest: unknown;
  saveRequest: unknown;
  /** What the form showed when it was saved. */
  form: { providerId: string; authOptionId: string; baseUrl: string; selectedModelIds: string[] };
}

/** Checks one recorded case against the fixture file (its case of the same name), or writes it there. */
export function matchFixture<Case extends { name: string }>(fixture: string, recorded: Case): void {
  const file = JSON.parse(readFileSync(fixture, 'utf8')) as { cases: Case[] };
  if (process.env.QA_UPDATE_FIXTURES === '1') {
    const others = file.cases.filter((entry) => entry.name !== recorded.name);
    const cases = [...others, recorded].sort((a, b) => a.name.localeCompare(b.name));
    writeFileSync(fixture, `${JSON.stringify({ ...file, cases }, null, 2)}\n`);
    return;
  }
  expect(file.cases.find((entry) => entry.name === recorded.name)).toEqual(recorded);
}

export const recordFixture = (recorded: ConfigSaveCase) => matchFixture(CONFIG_SAVE_FIXTURE, recorded);
