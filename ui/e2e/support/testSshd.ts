// The test sshd of the C++ suites for the browser tests: `build/qa-test-sshd`
// (tools/test_sshd) starts a real OpenSSH server on 127.0.0.1 with a user of
// its own and the fake programs on that user's PATH, prints its facts as one
// JSON line, and removes server, user and folder when its standard input
// ends or it gets SIGTERM. Needs root.
import { type ChildProcessWithoutNullStreams, spawn } from 'node:child_process';
import { chownSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { readJsonLines } from './loopback';

const REPO_DIR = join(import.meta.dirname, '..', '..', '..');
const PROGRAM = process.env.QA_TEST_SSHD ?? join(REPO_DIR, 'build', 'qa-test-sshd');

export interface SshdFacts {
  host: string;
  port: number;
  username: string;
  password: string;
  uid: number;
  gid: number;
  clientKeyPath: string;
  hostPublicKey: string;
  userHome: string;
  fakeLogDir: string;
  scenarioDir: string;
}

export interface TestSshd extends SshdFacts {
  /** Sets the answers of one fake program on the host (tests/fixtures/fakelib.py rules). */
  scenario(program: string, rules: unknown): void;
  /** The argument vectors one fake program on the host was run with, in order. */
  runsOf(program: string): string[][];
  /** A file below the user's home, or undefined when there is none. */
  readUserFile(relative: string): string | undefined;
  /** Writes a file below the user's home, owned by the user as the user would have written it. */
  writeUserFile(relative: string, text: string, mode?: number): void;
  stop(): Promise<void>;
}

export type SshdStart = { sshd: TestSshd } | { skip: string };

export interface TestSshdOptions {
  /** Folders of tests/fixtures put on the user's PATH after the fakes of bin/ (install-bin, say). */
  pathFixtures?: string[];
  /** Fakes of bin/ kept off the user's PATH (the gateway tool, before an installation puts it in place). */
  without?: string[];
  /** ~/.local/bin on the user's PATH, where an installation links what it installed. */
  localBinOnPath?: boolean;
  /** Where the fake package managers on the host put what they install, below the user's home. */
  packageBin?: string;
}

/** Starts the server; answers the reason to skip where none can run (not root). */
export async function startTestSshd({ pathFixtures = [], without = [], localBinOnPath = false, packageBin }: TestSshdOptions = {}): Promise<SshdStart> {
  if (!existsSync(PROGRAM)) {
    throw new Error(`${PROGRAM} is missing: build the qa-test-sshd target (or set QA_TEST_SSHD)`);
  }
  const args = [
    ...pathFixtures.flatMap((folder) => ['--path-fixture', folder]),
    ...without.flatMap((fake) => ['--without', fake]),
    ...(localBinOnPath ? ['--local-bin-on-path'] : []),
    ...(packageBin === undefined ? [] : ['--package-bin', packageBin]),
  ];
  // Standard input stays a pipe: the server goes when this process does.
  const child: ChildProcessWithoutNullStreams = spawn(PROGRAM, args, { stdio: 'pipe' });
  let stderr = '';
  child.stderr.on('data', (chunk: Buffer) => {
    stderr += chunk.toString();
  });
  const line = await new Promise<string>((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => {
      // Its input ends: it tidies up whatever it had made so far.
      child.stdin.end();
      reject(new Error(`the test sshd did not start within 60 s: ${stderr}`));
    }, 60_000);
    child.stdout.on('data', (chunk: Buffer) => {
      stdout += chunk.toString();
      const end = stdout.indexOf('\n');
      if (end >= 0) {
        clearTimeout(timer);
        resolve(stdout.slice(0, end));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the test sshd ended with ${code}: ${stderr}`));
    });
  });
  const answer = JSON.parse(line) as SshdFacts | { skip: string };
  if ('skip' in answer) {
    return { skip: answer.skip };
  }
  const facts = answer;
  const own = (path: string) => chownSync(path, facts.uid, facts.gid);
  const writeUserFile = (relative: string, text: string, mode = 0o600) => {
    const path = join(facts.userHome, relative);
    let folder = dirname(path);
    const missing: string[] = [];
    while (!existsSync(folder)) {
      missing.unshift(folder);
      folder = dirname(folder);
    }
    for (const made of missing) {
      mkdirSync(made, { mode: 0o700 });
      own(made);
    }
    writeFileSync(path, text, { mode });
    own(path);
  };
  return {
    sshd: {
      ...facts,
      scenario(program, rules) {
        writeUserFile(join('scenario', `${program}.json`), JSON.stringify(rules), 0o644);
      },
      runsOf(program) {
        return readJsonLines<string[]>(join(facts.fakeLogDir, `${program}.log`));
      },
      readUserFile(relative) {
        const path = join(facts.userHome, relative);
        return existsSync(path) ? readFileSync(path, 'utf8') : undefined;
      },
      writeUserFile,
      stop() {
        if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
        return new Promise((resolve) => {
          child.once('exit', () => resolve());
          // The end of its input lets it tidy up: sshd stopped, user and folder removed.
          child.stdin.end();
          setTimeout(() => child.kill('SIGTERM'), 20_000).unref();
        });
      },
    },
  };
}
