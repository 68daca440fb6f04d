// The saves the configuration screens send, kept in fixtures/config-save.json
// for the native read-back test to replay through the real dispatcher. A
// browser test checks what it recorded against the file; with
// QA_UPDATE_FIXTURES=1 it writes the file instead.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { expect } from 'vitest';

export const CONFIG_SAVE_FIXTURE = join(import.meta.dirname, '..', 'fixtures', 'config-save.json');

export interface ConfigSaveCase {
  name: string;
  kind: 'channel' | 'tools';
  /** The request exactly as the screen sent it: `{request: {providerId, settings, remote?}}`. */
  saveRequest: unknown;
}

export function recordFixture(recorded: ConfigSaveCase): void {
  const file = JSON.parse(readFileSync(CONFIG_SAVE_FIXTURE, 'utf8')) as { cases: ConfigSaveCase[] };
  if (process.env.QA_UPDATE_FIXTURES === '1') {
    const others = file.cases.filter((entry) => entry.name !== recorded.name);
    const cases = [...others, recorded].sort((a, b) => a.name.localeCompare(b.name));
    writeFileSync(CONFIG_SAVE_FIXTURE, `${JSON.stringify({ ...file, cases }, null, 2)}\n`);
    return;
  }
  expect(file.cases.find((entry) => entry.name === recorded.name)).toEqual(recorded);
}
