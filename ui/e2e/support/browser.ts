import { appendFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { type BrowserContext, chromium, type Page, type Route } from 'playwright-core';
import { inject } from 'vitest';

import type { FakeBridgeScenario } from './fakeBridgeInit';

export interface AppBrowser {
  context: BrowserContext;
  page: Page;
  baseUrl: string;
  close(): Promise<void>;
}

// Debian's Chromium, never a downloaded one. Without the background-networking
// flags Chromium tries to reach its own services, which this machine refuses.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Whatever still asks for a host name fails here instead of on the network.
  '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1',
];

/**
 * Where this test worker writes the calls its pages make on the fake bridge,
 * one JSON line a call, for the contract replay; none when the folder is not set.
 */
function callRecordFile(): string | undefined {
  const folder = process.env.QA_CONTRACT_CALLS_DIR;
  return folder ? join(folder, `calls-${process.pid}.jsonl`) : undefined;
}

export interface LaunchOptions {
  scenario?: FakeBridgeScenario;
  /** Answers for addresses outside the test server; everything else outside it is refused. */
  outside?: (route: Route) => Promise<void>;
}

export interface ChromiumOptions {
  /** Answers for addresses outside `origin`; everything else outside it is refused. */
  outside?: (route: Route) => Promise<void>;
  /** Headers sent with every request. */
  extraHTTPHeaders?: Record<string, string>;
}

/**
 * Debian's Chromium in a fresh profile under a temporary HOME of its own, at
 * the window's default size, kept to `origin`. `close` removes the folder too.
 */
export async function launchChromium(origin: string, { outside, extraHTTPHeaders }: ChromiumOptions = {}): Promise<AppBrowser> {
  const home = mkdtempSync(join(tmpdir(), 'qa-ui-e2e-'));
  const context = await chromium.launchPersistentContext(join(home, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    // Chromium keeps certificate and cache files under the home folder.
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache') },
    viewport: { width: 1152, height: 736 },
    extraHTTPHeaders,
  });
  await context.route(
    (url) => url.origin !== origin,
    (route) => (outside ? outside(route) : route.abort('internetdisconnected')),
  );
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    baseUrl: origin,
    async close() {
      await context.close();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

/**
 * A fresh Chromium profile in a temporary folder, with the fake bridge injected
 * before the page's scripts, as the native host injects the real one.
 */
export async function launchApp({ scenario = {}, outside }: LaunchOptions = {}): Promise<AppBrowser> {
  const app = await launchChromium(inject('baseUrl'), { outside });
  const { context } = app;
  const record = callRecordFile();
  if (record !== undefined) {
    await context.exposeBinding('__QA_RECORD_CALL__', (_source, command: string, argsText: string) => {
      appendFileSync(record, `${JSON.stringify({ command, args: argsText })}\n`);
    });
  }
  await context.addInitScript((value) => {
    window.__QA_FAKE_SCENARIO__ = value;
  }, scenario);
  await context.addInitScript({ content: inject('fakeBridgeScript') });
  return app;
}

/**
 * Stops a page's fake clock, which after `clock.install()` also runs on with
 * real time: from here on only `clock.runFor` moves it, so the seconds that a
 * loaded machine takes between two steps of a test do not count as the
 * page's own (a poll that runs once too often, a progress a step too far).
 * `pauseAt` runs the clock forward to the time it is given, so it gets one a
 * little ahead of the page's own, beyond what a slow round trip takes.
 */
export async function holdClock(page: Page): Promise<void> {
  const pageNow = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(pageNow + 5_000);
}
