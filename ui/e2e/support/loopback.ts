// The front end against the real native side: the test-only loopback server
// (tools/loopback_server) serves the embedded front end and the real command
// dispatcher on 127.0.0.1, and Chromium runs the page with the window host's
// own bridge script, whose message channel and event delivery a small
// transport carries over HTTP. The server runs in the environment the test
// gives it (HOME, PATH, TMPDIR, the fake programs' scenario and log folders).
import { type ChildProcessWithoutNullStreams, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { type AppBrowser, launchChromium } from './browser';

const REPO_DIR = join(import.meta.dirname, '..', '..', '..');
export const FIXTURES_DIR = process.env.QA_FIXTURES_DIR ?? join(REPO_DIR, 'tests', 'fixtures');
const SERVER = process.env.QA_LOOPBACK_SERVER ?? join(REPO_DIR, 'build', 'qa-loopback-server');
/** The header every request to the server carries (tools/loopback_server/loopback_rules.hpp). */
export const TOKEN_HEADER = 'X-Quorvane-Token';

/** The records of a file of JSON lines (a fake program's argument vectors, the server's call log); none before the first is written. */
export function readJsonLines<T>(path: string): T[] {
  if (!existsSync(path)) return [];
  return readFileSync(path, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line) as T);
}

/** A temporary machine for one test: its HOME, TMPDIR and XDG folders, and the fake programs' folders. */
export interface SandboxMachine {
  root: string;
  home: string;
  /** Where the fake programs record their argument vectors (`<program>.log`). */
  fakeLogDir: string;
  /** Where the fake programs read their scenario (`<program>.json`). */
  scenarioDir: string;
  /** The folder of fake system programs put first on PATH. */
  fakeBin: string;
  env: Record<string, string>;
  /** Sets the answers of one fake program (see tests/fixtures/fakelib.py); read anew on every run of it. */
  scenario(program: string, rules: unknown): void;
  /** The argument vectors one fake program was run with, in order. */
  runsOf(program: string): string[][];
  remove(): void;
}

export interface SandboxOptions {
  /** Fake programs of tests/fixtures/bin to leave out (the gateway tool, before an installation puts it in place). */
  without?: string[];
  /** Folders put on PATH after the fakes, before the machine's own PATH. */
  extraPath?: string[];
}

export function sandboxMachine({ without = [], extraPath = [] }: SandboxOptions = {}): SandboxMachine {
  const root = mkdtempSync(join(tmpdir(), 'qa-loopback-'));
  const folder = (name: string) => {
    const path = join(root, name);
    mkdirSync(path, { recursive: true, mode: 0o700 });
    return path;
  };
  const home = folder('home');
  const fakeLogDir = folder('fake-log');
  const scenarioDir = folder('scenario');
  const fakeBin = folder('bin');
  for (const name of readdirSync(join(FIXTURES_DIR, 'bin'))) {
    if (!without.includes(name)) {
      symlinkSync(join(FIXTURES_DIR, 'bin', name), join(fakeBin, name));
    }
  }
  const localBin = join(home, '.local', 'bin');
  // What the fake package managers install lands here, on PATH like a system folder.
  const packageBin = join(root, 'packages');
  // The server's own search path is the one a session began with before the installation
  // made ~/.local/bin: the native side must find what is installed there by itself.
  const path = [fakeBin, ...extraPath, packageBin, process.env.PATH ?? '/usr/bin:/bin'].join(':');
  // The user's startup files put ~/.local/bin on the search path of the shells started later
  // (Debian's /etc/profile resets PATH for login shells), as Fedora's ~/.bashrc does: bash reads
  // it for a command over SSH, whose search path the installer links into.
  for (const profile of ['.profile', '.bash_profile', '.bashrc']) {
    writeFileSync(join(home, profile), `PATH='${[fakeBin, ...extraPath, localBin, packageBin].join(':')}':"$PATH"; export PATH\n`);
  }
  const env: Record<string, string> = {
    PATH: path,
    HOME: home,
    TMPDIR: folder('tmp'),
    XDG_DATA_HOME: folder('data'),
    XDG_CACHE_HOME: folder('cache'),
    XDG_CONFIG_HOME: folder('config'),
    XDG_STATE_HOME: folder('state'),
    XDG_RUNTIME_DIR: folder('runtime'),
    LANG: 'C.UTF-8',
    QA_FAKE_LOG_DIR: fakeLogDir,
    QA_FAKE_SCENARIO: scenarioDir,
    QA_FAKE_PACKAGE_BIN: packageBin,
    // The release check asks a closed local port: nothing leaves the machine.
    QUORVANE_ASSISTANT_RELEASE_API_URL: 'https://127.0.0.1:1',
    QUORVANE_ASSISTANT_BACKUPS_IN_DATA_DIR: '1',
    // No session bus: GLib must not start a daemon that outlives the test.
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(root, 'no-session-bus')}`,
  };
  return {
    root,
    home,
    fakeLogDir,
    scenarioDir,
    fakeBin,
    env,
    scenario(program, rules) {
      writeFileSync(join(scenarioDir, `${program}.json`), JSON.stringify(rules));
    },
    runsOf(program) {
      return readJsonLines<string[]>(join(fakeLogDir, `${program}.log`));
    },
    remove() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

/** One line of the server's call log. */
export type CallLogLine =
  | { command: string; args: string; startedUs: number; endedUs: number; ok: boolean; error?: unknown }
  | { event: string; payload: unknown; atUs: number };

export type AnsweredCall = Extract<CallLogLine, { command: string }>;
export type SentEvent = Extract<CallLogLine, { event: string }>;

/** The answered calls of a call log, in order. */
export const calls = (log: CallLogLine[]) => log.filter((line): line is AnsweredCall => 'command' in line);
/** The events of a call log, in order. */
export const events = (log: CallLogLine[]) => log.filter((line): line is SentEvent => 'event' in line);

/** What the server answers a bridge message. */
export interface BridgeAnswer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

export interface LoopbackServer {
  baseUrl: string;
  token: string;
  /** Calls answered and events sent so far, in order. */
  callLog(): CallLogLine[];
  /** GET or POST on the server with the token. */
  request(path: string, init?: RequestInit): Promise<Response>;
  /** Posts a bridge message as the bridge script does (the arguments as JSON text, with `token`, by default the server's own). */
  invoke(command: string, args?: unknown, token?: string): Promise<BridgeAnswer>;
  stop(): Promise<void>;
}

export interface ServerOptions {
  /** Installation runs pause 50 ms between steps instead of seconds. */
  shortPauses?: boolean;
  /**
   * The server runs with a Secret Service of its own (tests/platform/throwaway_keyring.sh:
   * a private session bus and keyring, gone when the server ends), so the
   * credential commands work as in the window.
   */
  keyring?: boolean;
}

const KEYRING_RUNNER = join(REPO_DIR, 'tests', 'platform', 'throwaway_keyring.sh');

/** Starts the server in `machine`'s environment and waits until it listens. */
export async function startLoopbackServer(machine: SandboxMachine, { shortPauses = true, keyring = false }: ServerOptions = {}): Promise<LoopbackServer> {
  if (!existsSync(SERVER)) {
    throw new Error(`${SERVER} is missing: build the qa-loopback-server target (or set QA_LOOPBACK_SERVER)`);
  }
  const log = join(machine.root, 'calls.jsonl');
  const args = ['--call-log', log, ...(shortPauses ? ['--short-pauses'] : [])];
  // Standard input stays a pipe: the server ends when this process does.
  // The keyring runner gives its command a HOME and XDG folders of its own;
  // `env` puts the machine's back, keeping only the runner's session bus.
  const withoutBus = Object.fromEntries(Object.entries(machine.env).filter(([name]) => name !== 'DBUS_SESSION_BUS_ADDRESS'));
  const child: ChildProcessWithoutNullStreams = keyring
    ? spawn(KEYRING_RUNNER, ['env', ...Object.entries(withoutBus).map(([name, value]) => `${name}=${value}`), SERVER, ...args], {
        env: withoutBus,
        stdio: 'pipe',
      })
    : spawn(SERVER, args, { env: machine.env, stdio: 'pipe' });
  let stderr = '';
  child.stderr.on('data', (chunk: Buffer) => {
    stderr += chunk.toString();
  });
  const listening = await new Promise<string>((resolve, reject) => {
    let stdout = '';
    // A loaded machine can take many seconds to start the keyring and the server;
    // the bound stays below the hooks' own, so this message is the one shown.
    const timer = setTimeout(() => reject(new Error(`the loopback server did not listen within 45 s: ${stderr}`)), 45_000);
    child.stdout.on('data', (chunk: Buffer) => {
      stdout += chunk.toString();
      const line = stdout.split('\n').find((candidate) => candidate.startsWith('LISTENING '));
      if (line !== undefined) {
        clearTimeout(timer);
        resolve(line);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the loopback server ended with ${code}: ${stderr}`));
    });
  });
  const [, baseUrl, token] = listening.trim().split(' ');
  const request = (path: string, init: RequestInit = {}) =>
    fetch(`${baseUrl}${path}`, { ...init, headers: { ...(init.headers as Record<string, string>), [TOKEN_HEADER]: token } });
  return {
    baseUrl,
    token,
    callLog() {
      return readJsonLines<CallLogLine>(log);
    },
    request,
    async invoke(command, args = {}, messageToken = token) {
      const response = await request('/bridge/invoke', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ token: messageToken, command, args: JSON.stringify(args), bytes: false }),
      });
      // The server answers every message it reads with 200; the refusal, if any, is in the body.
      if (response.status !== 200) {
        throw new Error(`the server answered ${command} with HTTP ${response.status}: ${await response.text()}`);
      }
      return (await response.json()) as BridgeAnswer;
    },
    stop() {
      if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
      return new Promise((resolve) => {
        child.once('exit', () => resolve());
        if (keyring) {
          // The runner's shells wait for the server: the end of its input stops
          // it, and then the runner stops the keyring and the bus behind it.
          child.stdin.end();
          setTimeout(() => child.kill('SIGTERM'), 20_000).unref();
        } else {
          child.kill('SIGTERM');
        }
      });
    },
  };
}

/**
 * Runs in the page at document start, before the bridge script: the message
 * channel the window host registers (`window.webkit.messageHandlers.quorvane`)
 * and its event delivery (a batch of events a frame), both over HTTP with the token. Calls wait until the
 * event stream is open, so no event of a call can pass before the page listens.
 * Self-contained: Playwright sends its source to the page.
 */
export function installLoopbackTransport({ token, header }: { token: string; header: string }): void {
  if (window !== window.top) return;
  const headers: Record<string, string> = { [header]: token };
  const page = window as unknown as { __QUORVANE_BRIDGE_EVENTS__?: (batch: string) => Promise<void> | undefined };
  const ready = new Promise<void>((opened, failed) => {
    fetch('/bridge/events', { headers, cache: 'no-store' })
      .then(async (response) => {
        if (!response.ok || response.body === null) throw new Error(`the event stream answered ${response.status}`);
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) return;
          buffer += decoder.decode(value, { stream: true });
          for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
            const frame = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            if (frame.startsWith(': ready')) {
              opened();
            } else if (frame.startsWith('data: ')) {
              // A batch's JSON text, handed over as the window host hands it: as
              // data, the next once the page has taken this one.
              await page.__QUORVANE_BRIDGE_EVENTS__?.(frame.slice('data: '.length));
            }
          }
        }
      })
      .catch(failed);
  });
  const channel = {
    postMessage(message: unknown): Promise<string> {
      return ready
        .then(() => fetch('/bridge/invoke', { method: 'POST', headers: { ...headers, 'content-type': 'application/json' }, body: JSON.stringify(message) }))
        .then((response) => response.text());
    },
  };
  Object.defineProperty(window, 'webkit', { value: { messageHandlers: { quorvane: channel } } });
}

export type LoopbackBrowser = AppBrowser;

/**
 * Chromium in a fresh profile with the window host's bridge script (as the
 * server hands it out for its origin) over the HTTP transport; every request
 * carries the token, and nothing outside the server is reached.
 */
export async function launchOnLoopback(server: LoopbackServer): Promise<LoopbackBrowser> {
  const bridgeScript = await (await server.request('/bridge/script.js')).text();
  const browser = await launchChromium(server.baseUrl, { extraHTTPHeaders: { [TOKEN_HEADER]: server.token } });
  await browser.context.addInitScript(installLoopbackTransport, { token: server.token, header: TOKEN_HEADER });
  await browser.context.addInitScript({ content: bridgeScript });
  return browser;
}
