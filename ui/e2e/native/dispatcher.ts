// The real dispatcher for the read-back tests: build/qa-invoke (its path in
// QA_INVOKE) run once per command in a temporary HOME, with the fake gateway
// tool first on PATH, so no real one may run here.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { expect } from 'vitest';

export const QA_INVOKE = process.env.QA_INVOKE ?? '';
export const FAKE_BIN = join(import.meta.dirname, '..', '..', '..', 'tests', 'fixtures', 'bin');

/** One command through the real dispatcher in `home`; its answer, or the test fails with what it printed. */
export function invokeIn<T>(home: string, command: string, args: unknown): T {
  const output = execFileSync(QA_INVOKE, [command, JSON.stringify(args)], {
    env: {
      PATH: `${FAKE_BIN}:${process.env.PATH ?? ''}`,
      HOME: home,
      TMPDIR: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      QA_FAKE_LOG_DIR: home,
    },
    encoding: 'utf8',
  }).trim();
  expect(output).toMatch(/^RESOLVE /);
  return JSON.parse(output.slice('RESOLVE '.length)) as T;
}
