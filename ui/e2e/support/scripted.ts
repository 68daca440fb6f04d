// The app in Chromium with stored records and native answers scripted from
// the test: `{value}`, `{error}` or `{hold: true}`, which keeps the call in
// `window.__held[command]` for the test to answer later.
import { join } from 'node:path';

import type { Page } from 'playwright-core';

import { UI_LANGUAGE_KEY } from '../../src/i18n/language';
import { INSTANCE_RECORDS_KEY } from '../../src/instanceRecords/recordStore';
import type { InstanceRecord } from '../../src/instanceRecords/types';
import { type AppBrowser, launchApp } from './browser';

export type Language = 'en-US' | 'zh-CN';
export type Scripted = { value?: unknown; error?: string; hold?: boolean };

export const DEFAULT_SIZE = { width: 1152, height: 736 };
export const MINIMUM_SIZE = { width: 992, height: 624 };

const SERVICE_UP = {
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

/** What the overview reads when a card opens, so that its timers find an answer. */
export function overviewAnswers(): Record<string, Scripted> {
  const health = { value: { cpuUsage: 10, ramUsage: 20, diskUsage: 30, sourceError: null } };
  const tokens = { value: { tokensToday: 1, tokensYesterday: 2, tokensTotal: 3, lastUpdatedMs: 1, sourceError: null } };
  const alerts = { value: { alerts: [], lastUpdatedMs: 1, sourceError: null } };
  const snapshot = { value: { configExists: false } };
  const skills = { value: { statuses: [] } };
  return {
    load_quorvane_dashboard_service_status: { value: SERVICE_UP },
    load_quorvane_remote_dashboard_service_status: { value: SERVICE_UP },
    load_quorvane_local_setup_snapshot: snapshot,
    load_quorvane_remote_setup_snapshot: snapshot,
    load_quorvane_dashboard_token_stats: tokens,
    load_quorvane_remote_dashboard_token_stats: tokens,
    load_quorvane_dashboard_security_alerts: alerts,
    load_quorvane_remote_dashboard_security_alerts: alerts,
    load_quorvane_skills_status: skills,
    load_quorvane_remote_skills_status: skills,
    load_quorvane_system_health: health,
    load_quorvane_remote_system_health: health,
  };
}

export interface OpenOptions {
  language?: Language;
  records: InstanceRecord[];
  answers?: Record<string, Scripted>;
  /** Commands a test scripts later with `answer`. */
  later?: string[];
  fakeClock?: boolean;
}

export interface ScriptedApp {
  app: AppBrowser;
  page: Page;
}

export async function openScripted({ language = 'en-US', records, answers = {}, later = [], fakeClock = false }: OpenOptions): Promise<ScriptedApp> {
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
        __answers: Record<string, { value?: unknown; error?: string; hold?: boolean }>;
        __held: Record<string, { resolve(value: unknown): void; reject(error: unknown): void; args: unknown }[]>;
      };
      w.__answers = scripted as typeof w.__answers;
      w.__held = {};
      const fake = window.__QA_FAKE_BRIDGE__!;
      for (const name of new Set([...Object.keys(w.__answers), ...names])) {
        fake.handle(name, (args) => {
          const answer = w.__answers[name];
          if (answer === undefined) {
            throw `${name} is not scripted in the fake bridge`;
          }
          if (answer.hold === true) {
            return new Promise((resolve, reject) => (w.__held[name] ??= []).push({ resolve, reject, args }));
          }
          if (answer.error !== undefined) {
            throw answer.error;
          }
          return answer.value;
        });
      }
    },
    [UI_LANGUAGE_KEY, INSTANCE_RECORDS_KEY, language, JSON.stringify(records), { ...overviewAnswers(), ...answers }, later] as const,
  );
  await page.goto(`${baseUrl}/index.html`);
  await page.locator('.hero h1').waitFor();
  return { app, page };
}

export async function answer(page: Page, command: string, value: Scripted): Promise<void> {
  await page.evaluate(([name, scripted]) => {
    (window as unknown as { __answers: Record<string, unknown> }).__answers[name] = scripted;
  }, [command, value] as const);
}

/** Answers the oldest held call of a command. */
export async function release(page: Page, command: string, value: unknown): Promise<void> {
  await page.evaluate(([name, reply]) => {
    const held = (window as unknown as { __held: Record<string, { resolve(value: unknown): void }[]> }).__held[name];
    held.shift()!.resolve(reply);
  }, [command, value] as const);
}

/** Fails the oldest held call of a command with a native error text. */
export async function fail(page: Page, command: string, error: string): Promise<void> {
  await page.evaluate(([name, text]) => {
    const held = (window as unknown as { __held: Record<string, { reject(error: unknown): void }[]> }).__held[name];
    held.shift()!.reject(text);
  }, [command, error] as const);
}

export const heldCount = (page: Page, command: string) =>
  page.evaluate((name) => (window as unknown as { __held: Record<string, unknown[]> }).__held[name]?.length ?? 0, command);

export const callsOf = (page: Page, command: string) => page.evaluate((name) => window.__QA_FAKE_BRIDGE__!.callsOf(name), command);

export const storedRecords = (page: Page) =>
  page.evaluate((key) => JSON.parse(window.localStorage.getItem(key) ?? '[]') as InstanceRecord[], INSTANCE_RECORDS_KEY);

export async function screenshot(page: Page, name: string): Promise<void> {
  const folder = process.env.QA_UI_SCREENSHOT_DIR;
  if (folder) {
    await page.screenshot({ path: join(folder, `${name}.png`) });
  }
}

/** Pictures at the window's default and minimum sizes. */
export async function screenshots(page: Page, name: string): Promise<void> {
  await screenshot(page, name);
  await page.setViewportSize(MINIMUM_SIZE);
  await screenshot(page, `${name}-min`);
  await page.setViewportSize(DEFAULT_SIZE);
}

export async function openCard(page: Page, cardId: string): Promise<void> {
  await page.locator(`.instance-card[data-card-id="${cardId}"]`).click();
  await page.locator(`.instance-dashboard[data-card-id="${cardId}"]`).waitFor();
}

export const menuEntry = (page: Page, section: string) => page.locator(`.dashboard-menu-item[data-section="${section}"]`);
export const text = (page: Page, selector: string) => page.locator(selector).first().textContent();
