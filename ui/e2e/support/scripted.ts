// The app in Chromium against the fake bridge, with stored records and every
// native answer scripted from the test: `{value}`, `{error}`, `{sequence}`
// (one value per call, the last one repeated) or `{hold: true}`, which keeps
// the call in `window.__held[command]` for the test to settle later. A test
// can change an answer while the page runs; the helpers below read back the
// call log, the stored records and the fake credential store, and take
// screenshots at both window sizes.
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { afterEach, expect } from 'vitest';

import { UI_LANGUAGE_KEY } from '../../src/i18n/language';
import { INSTANCE_RECORDS_KEY } from '../../src/instanceRecords/recordStore';
import type { InstanceRecord } from '../../src/instanceRecords/types';
import { sampleRecord } from '../../src/testing/instanceRecordFixtures';
import { setupSnapshot } from '../../src/testing/snapshotFixtures';
import { type AppBrowser, launchApp } from './browser';

export type Language = 'en-US' | 'zh-CN';
export type Scripted = { value?: unknown; error?: string; hold?: boolean; sequence?: unknown[] };

export const DEFAULT_SIZE = { width: 1152, height: 736 };
export const MINIMUM_SIZE = { width: 992, height: 624 };
export const CONFIG_PATH = '/home/qa/.quorvane/quorvane.json';

export const EMPTY_SNAPSHOT = setupSnapshot({ configPath: CONFIG_PATH, configExists: false });

export const NO_STATUS = { configPath: CONFIG_PATH, configExists: false, modelProviderStatus: {}, channelProviderStatus: {}, toolProviderStatus: {} };

export const SERVICE_UP = {
  serviceStatus: 'running',
  serviceRunning: true,
  serviceDetail: 'RPC probe: ok',
  gatewayReachable: true,
  runtimeVersion: '2026.2.3',
  latestRuntimeVersion: null,
  updateAvailable: false,
  latencyMs: null,
  lastUpdatedMs: 1,
  sourceError: null,
};

/** What every command answers unless a test says otherwise: a fresh machine whose gateway runs. */
export function commonAnswers(): Record<string, Scripted> {
  const tokens = { tokensToday: 1, tokensYesterday: 2, tokensTotal: 3, lastUpdatedMs: 1, sourceError: null };
  const alerts = { alerts: [], lastUpdatedMs: 1, sourceError: null };
  const health = { cpuUsage: 10, ramUsage: 20, diskUsage: 30, sourceError: null };
  return {
    get_local_system_info: {
      value: { computerName: 'qa', operatingSystem: 'Debian GNU/Linux 12 (bookworm)', cpu: '8 logical cores', memory: '16 GB', availableStorage: '100 GB' },
    },
    start_install: { value: { runId: 'run-1', targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' } },
    start_remote_install: { value: { runId: 'run-1', targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' } },
    load_quorvane_local_setup_snapshot: { value: EMPTY_SNAPSHOT },
    load_quorvane_remote_setup_snapshot: { value: EMPTY_SNAPSHOT },
    load_quorvane_local_provider_status: { value: NO_STATUS },
    prepare_quorvane_runtime: { value: { runtimeReady: true, gatewayReady: true, message: 'Quorvane runtime and gateway are ready.' } },
    prepare_quorvane_provider: { value: { providerId: 'x', pluginEnabled: true, message: 'Provider dependencies are ready.' } },
    save_quorvane_channel_config: { value: { configPath: CONFIG_PATH, backupPath: null, providerId: 'x' } },
    save_quorvane_tools_config: { value: { configPath: CONFIG_PATH, backupPath: null, providerId: 'x' } },
    load_quorvane_dashboard_service_status: { value: SERVICE_UP },
    load_quorvane_remote_dashboard_service_status: { value: SERVICE_UP },
    load_quorvane_dashboard_token_stats: { value: tokens },
    load_quorvane_remote_dashboard_token_stats: { value: tokens },
    load_quorvane_dashboard_security_alerts: { value: alerts },
    load_quorvane_remote_dashboard_security_alerts: { value: alerts },
    load_quorvane_skills_status: { value: { statuses: [] } },
    load_quorvane_remote_skills_status: { value: { statuses: [] } },
    load_quorvane_system_health: { value: health },
    load_quorvane_remote_system_health: { value: health },
  };
}

/** A skill as the status check reports it: not found unless a case says otherwise. */
export const skillStatus = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  name: id,
  skillKey: id,
  status: 'pending',
  installed: false,
  eligible: false,
  disabled: false,
  recommendedInstallId: null,
  message: 'Skill not found in this Quorvane runtime.',
  ...fields,
});

export interface OpenOptions {
  language?: Language;
  records?: InstanceRecord[];
  /** What every command answers unless the test says otherwise; `commonAnswers()` when left out. */
  defaults?: Record<string, Scripted>;
  answers?: Record<string, Scripted>;
  /** Commands the test scripts only later: until then a call fails as not scripted. */
  later?: string[];
  fakeClock?: boolean;
}

export interface ScriptedApp {
  app: AppBrowser;
  page: Page;
}

export async function openScripted({ language = 'en-US', records = [], defaults, answers = {}, later = [], fakeClock = false }: OpenOptions = {}): Promise<ScriptedApp> {
  const app = await launchApp();
  const { page, baseUrl } = app;
  if (fakeClock) {
    await page.clock.install();
  }
  await page.addInitScript(
    ([languageKey, recordsKey, chosen, stored, scripted, names]) => {
      window.localStorage.setItem(languageKey, chosen);
      if (window.localStorage.getItem(recordsKey) === null) {
        window.localStorage.setItem(recordsKey, stored);
      }
      const w = window as unknown as {
        __answers: Record<string, { value?: unknown; error?: string; hold?: boolean; sequence?: unknown[] }>;
        __held: Record<string, { resolve(value: unknown): void; reject(error: unknown): void; args: unknown }[]>;
        __counts: Record<string, number>;
        __script(name: string): void;
      };
      w.__answers = scripted;
      w.__held = {};
      w.__counts = {};
      const fake = window.__QA_FAKE_BRIDGE__!;
      w.__script = (name) =>
        fake.handle(name, (args) => {
          const answer = w.__answers[name];
          if (answer === undefined) {
            throw `${name} is not scripted in the fake bridge`;
          }
          const count = (w.__counts[name] = (w.__counts[name] ?? 0) + 1);
          if (answer.hold === true) {
            return new Promise((resolve, reject) => (w.__held[name] ??= []).push({ resolve, reject, args }));
          }
          if (answer.error !== undefined) {
            throw answer.error;
          }
          if (answer.sequence !== undefined) {
            return answer.sequence[Math.min(count, answer.sequence.length) - 1];
          }
          return answer.value;
        });
      for (const name of new Set([...Object.keys(w.__answers), ...names])) {
        w.__script(name);
      }
    },
    [UI_LANGUAGE_KEY, INSTANCE_RECORDS_KEY, language, JSON.stringify(records), { ...(defaults ?? commonAnswers()), ...answers }, later] as const,
  );
  await page.goto(`${baseUrl}/index.html`);
  await page.locator('.hero h1').waitFor();
  return { app, page };
}

/**
 * The `open` of a test file: `openScripted` with the file's own `base`
 * options under each test's, the app closed after each test.
 */
export function scriptedOpener(base: OpenOptions = {}): (options?: OpenOptions) => Promise<Page> {
  let app: AppBrowser | undefined;
  afterEach(async () => {
    await app?.close();
    app = undefined;
  });
  return async (options = {}) => {
    const opened = await openScripted({ ...base, ...options });
    app = opened.app;
    return opened.page;
  };
}

/** Changes what a command answers from now on (its `sequence` starts again). */
export async function answer(page: Page, command: string, scripted: Scripted): Promise<void> {
  await page.evaluate(
    ([name, value]) => {
      const w = window as unknown as { __answers: Record<string, unknown>; __counts: Record<string, number>; __script(name: string): void };
      w.__answers[name] = value;
      w.__counts[name] = 0;
      w.__script(name);
    },
    [command, scripted] as const,
  );
}

export const heldCount = (page: Page, command: string) =>
  page.evaluate((name) => (window as unknown as { __held: Record<string, unknown[]> }).__held[name]?.length ?? 0, command);

/**
 * Waits until the page has made a call of `command` that is held: the page's
 * call is the event waited for, however long a loaded machine takes to make
 * it, and the test's own bound is the only one.
 */
export async function untilHeld(page: Page, command: string): Promise<void> {
  await page.waitForFunction((name) => ((window as unknown as { __held: Record<string, unknown[]> }).__held[name]?.length ?? 0) > 0, command, { timeout: 0 });
}

async function settleOldest(page: Page, command: string, outcome: { value?: unknown; error?: string }): Promise<void> {
  await untilHeld(page, command);
  await page.evaluate(
    ([name, settle]) => {
      const held = (window as unknown as { __held: Record<string, { resolve(value: unknown): void; reject(error: unknown): void }[]> }).__held[name];
      const call = held.shift()!;
      if (settle.error !== undefined) {
        call.reject(settle.error);
      } else {
        call.resolve(settle.value);
      }
    },
    [command, outcome] as const,
  );
}

/** Answers the oldest held call of a command. */
export const release = (page: Page, command: string, value: unknown) => settleOldest(page, command, { value });
/** Fails the oldest held call of a command with a native error text. */
export const fail = (page: Page, command: string, error: string) => settleOldest(page, command, { error });

export const callsOf = (page: Page, command: string) => page.evaluate((name) => window.__QA_FAKE_BRIDGE__!.callsOf(name), command);
export const callCount = async (page: Page, command: string) => (await callsOf(page, command)).length;
/** The commands called so far, in order, without the credential store's. */
export const commandLog = (page: Page) =>
  page.evaluate(() => window.__QA_FAKE_BRIDGE__!.calls.map((call) => call.name).filter((name) => !name.endsWith('_credential')));

/** The record list exactly as local storage holds it. */
export const storedText = (page: Page) => page.evaluate((key) => window.localStorage.getItem(key) ?? '', INSTANCE_RECORDS_KEY);
export const storedRecords = async (page: Page) => JSON.parse((await storedText(page)) || '[]') as InstanceRecord[];

/** The stored first record once the record store's debounced write holds what the test waits for. */
export async function storedWhen(page: Page, test: (record: InstanceRecord) => boolean): Promise<InstanceRecord> {
  await expect
    .poll(async () => {
      const [record] = await storedRecords(page);
      return record !== undefined && test(record);
    })
    .toBe(true);
  return (await storedRecords(page))[0];
}

/** The value the credential store holds for a stored reference. */
export const credentialOf = (page: Page, stored: unknown) =>
  page.evaluate((reference) => window.__QA_FAKE_BRIDGE__!.credentials.get(reference) ?? null, (stored as { credentialRef: string }).credentialRef);

export async function screenshot(page: Page, name: string): Promise<void> {
  const folder = process.env.QA_UI_SCREENSHOT_DIR;
  if (folder) {
    await page.screenshot({ path: join(folder, `${name}.png`) });
  }
}

/** The screen at the window's default size, then at its minimum size. */
export async function screenshots(page: Page, name: string): Promise<void> {
  await screenshot(page, name);
  await page.setViewportSize(MINIMUM_SIZE);
  await screenshot(page, `${name}-min`);
  await page.setViewportSize(DEFAULT_SIZE);
}

export const WIZARD_ADD = { 'en-US': '＋ Add New Tessiks', 'zh-CN': '＋ 新建 Tessik' } as const;

/** Through steps 0 to 2 of a local wizard, with a scripted successful installation, onto step 3. */
export async function toWizardModelsStep(page: Page, language: Language): Promise<void> {
  await page.getByRole('button', { name: WIZARD_ADD[language] }).click();
  await page.locator('.btn-continue').click();
  await page.locator('.type-card.selected').waitFor();
  await page.locator('.btn-continue').click();
  await page.locator('.install-layout').waitFor();
  await finishScriptedInstall(page, 'start_install');
}

/** Once the wizard has started an installation, its run succeeds; the wizard goes on to step 3. */
export async function finishScriptedInstall(page: Page, startCommand: 'start_install' | 'start_remote_install'): Promise<void> {
  await expect.poll(() => callCount(page, startCommand)).toBe(1);
  await page.evaluate(() => {
    const fake = window.__QA_FAKE_BRIDGE__!;
    fake.emit('install:started', { runId: 'run-1', targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' });
    for (let i = 0; i < 6; i += 1) {
      fake.emit('install:step', { runId: 'run-1', stepIndex: i, stepTotal: 6, stepName: '', status: 'success', progress: Math.round(((i + 1) / 6) * 100) });
    }
    fake.emit('install:done', { runId: 'run-1', success: true, exitCode: 0 });
  });
  await expect.poll(() => page.locator('.btn-continue').isDisabled()).toBe(false);
  await page.locator('.btn-continue').click();
  await page.locator('.models-step').waitFor();
}

/** The local record of the tests: this machine, its card "#LC-001". */
export function localRecord(overrides: Parameters<typeof sampleRecord>[0] = {}): InstanceRecord {
  return sampleRecord({
    id: 'local-record',
    installType: 'local',
    tessik: { name: 'Studio Mac', description: '' },
    card: {
      id: '#LC-001',
      title: 'Local Node 01',
      ip: '127.0.0.1',
      location: 'This Machine',
      status: 'ONLINE',
      metricLabel: 'STATUS',
      metricValue: 'ONLINE',
      theme: 'leaf',
    },
    connection: { host: '127.0.0.1', password: undefined },
    ...overrides,
  });
}

/** The remote object every command about `sampleRecord({ id })` carries. */
export const sampleRemote = (id = 'rec-1') => ({ host: '203.0.113.5', port: 22, username: 'root', authMethod: 'password', password: `ssh-password-of-${id}` });
export const SAMPLE_REMOTE = sampleRemote();

/** A remote record beside `localRecord()`: "Tokyo box", its card "#CV-001", its commands carrying `sampleRemote('remote-record')`. */
export const remoteRecord = () => sampleRecord({ id: 'remote-record', tessik: { name: 'Tokyo box', description: '' } });

export async function openCard(page: Page, cardId: string): Promise<void> {
  await page.locator(`.instance-card[data-card-id="${cardId}"]`).click();
  await page.locator(`.instance-dashboard[data-card-id="${cardId}"]`).waitFor();
}

/** Opens an instance's card and one of its dashboard sections. */
export async function openSection(page: Page, cardId: string, section: string): Promise<void> {
  await openCard(page, cardId);
  await menuEntry(page, section).click();
  await page.locator(`.instance-dashboard[data-section="${section}"]`).waitFor();
}

export const menuEntry = (page: Page, section: string) => page.locator(`.dashboard-menu-item[data-section="${section}"]`);
export const text = (page: Page, selector: string) => page.locator(selector).first().textContent();
