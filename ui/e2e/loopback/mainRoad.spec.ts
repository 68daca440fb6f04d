import { lstatSync, readlinkSync, realpathSync, statSync } from 'node:fs';
import { join } from 'node:path';

import type { Locator, Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';

import {
  type CallLogLine,
  FIXTURES_DIR,
  launchOnLoopback,
  type LoopbackBrowser,
  type LoopbackServer,
  type SandboxMachine,
  sandboxMachine,
  startLoopbackServer,
} from '../support/loopback';

// The main road end to end: the built front end in Chromium against the real
// native side (tools/loopback_server), with the fake system programs first on
// PATH. A local instance is added through the wizard and really installed
// (the shipped scripts against the installer's fakes, the real install
// events), then opened on its dashboard with the gateway tool reporting a
// running gateway. The files the installation left in HOME are checked too.

const INSTANCE_NAME = 'Main Road Workstation';
const RUNNING_STATUS = 'Quorvane v2026.2.3\nService: systemd (enabled)\nRuntime: running (pid 7)\nRPC probe: ok\n';
const STOPPED_STATUS = 'Quorvane v2026.2.3\nService: systemd (enabled)\nRuntime: stopped\n';
const SKILLS_CHECK = JSON.stringify({ eligible: ['weather'], disabled: [], blocked: [], missingRequirements: [] });
/** The gateway tool as npm leaves it: installed, not started, its skills readable. */
const INSTALLED_GATEWAY = [
  { args: ['--version'], stdout: '2026.2.3\n' },
  { args: ['gateway', 'status'], stdout: STOPPED_STATUS },
  { args: ['skills', 'check', '--json'], stdout: `${SKILLS_CHECK}\n` },
];
/** The same gateway, running. */
const RUNNING_GATEWAY = [
  { args: ['--version'], stdout: '2026.2.3\n' },
  { args: ['gateway', 'status'], stdout: RUNNING_STATUS },
  { args: ['skills', 'check', '--json'], stdout: `${SKILLS_CHECK}\n` },
];
const STEP_LABELS = [
  'Installation preparation',
  'Environment check',
  'Dependency installation',
  'Quorvane core installation',
  'Status verification',
  'Quorvane runtime preparation',
];

let machine: SandboxMachine | undefined;
let server: LoopbackServer | undefined;
let browser: LoopbackBrowser | undefined;

afterEach(async () => {
  await browser?.close();
  await server?.stop();
  machine?.remove();
  browser = server = machine = undefined;
});

async function screenshot(page: Page, name: string): Promise<void> {
  const folder = process.env.QA_UI_SCREENSHOT_DIR;
  if (folder) {
    await page.screenshot({ path: join(folder, `loopback-${name}.png`) });
  }
}

const wizard = (page: Page) => page.getByRole('dialog');
const continueButton = (page: Page) => wizard(page).getByRole('button', { name: /^(Continue →|Finish)$/ });
const card = (page: Page, name: string) => page.locator('[data-card-id]').filter({ has: page.getByRole('heading', { name, exact: true }) });

async function pressWhenEnabled(button: Locator, timeout = 30_000): Promise<void> {
  await expect.poll(() => button.isEnabled(), { timeout }).toBe(true);
  await button.click();
}

function calls(log: CallLogLine[]) {
  return log.filter((line): line is Extract<CallLogLine, { command: string }> => 'command' in line);
}

function events(log: CallLogLine[]) {
  return log.filter((line): line is Extract<CallLogLine, { event: string }> => 'event' in line);
}

describe('the main road against the real native side', () => {
  it('adds a local instance through the wizard with a real installation, then opens it running', async () => {
    machine = sandboxMachine({ without: ['quorvane'], extraPath: [join(FIXTURES_DIR, 'install-bin')] });
    machine.scenario('quorvane', INSTALLED_GATEWAY);
    server = await startLoopbackServer(machine);
    browser = await launchOnLoopback(server);
    const { page } = browser;
    await page.goto(`${server.baseUrl}/index.html`);

    // The list starts empty; the wizard takes a name and this machine.
    await page.getByRole('heading', { name: 'Tessiks Manager' }).waitFor();
    expect(await page.locator('[data-card-id]').count()).toBe(0);
    await page.getByRole('button', { name: '＋ Add New Tessiks' }).click();
    await wizard(page).getByLabel('Tessik Name').fill(INSTANCE_NAME);
    await pressWhenEnabled(continueButton(page));
    const local = wizard(page).getByRole('button', { name: /Local Installation/ });
    await local.click();
    await expect.poll(() => local.getAttribute('aria-pressed')).toBe('true');
    const systemInfo = wizard(page).locator('[aria-label="System Info"]');
    await systemInfo.getByText('This information is detected from your current device.').waitFor();
    // This machine's information comes from the native side's own reading.
    const hostName = (await systemInfo.locator('dt', { hasText: 'Computer Name' }).locator('xpath=following-sibling::dd[1]').innerText()).trim();
    expect(hostName).not.toBe('');
    expect(hostName).not.toBe('Unknown');
    await screenshot(page, '01-wizard-type-local');
    await pressWhenEnabled(continueButton(page));

    // The installation runs the shipped scripts; its events fill the checklist and the log.
    await wizard(page).getByRole('heading', { name: 'Installing Quorvane...' }).waitFor();
    const log = wizard(page).getByRole('log');
    await log.getByText('[installer] Install completed successfully.').waitFor({ timeout: 60_000 });
    const checklist = wizard(page).getByTestId('install-checklist').locator('li');
    expect(await checklist.evaluateAll((items) => items.map((item) => item.getAttribute('data-status')))).toEqual(Array(6).fill('done'));
    expect((await checklist.allInnerTexts()).map((text) => text.replace(/^[○●✓]\s*/u, '').trim())).toEqual(STEP_LABELS);
    expect(await wizard(page).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
    await expect.poll(() => log.innerText()).toContain('Quorvane runtime prepared.');
    await screenshot(page, '02-install-done');
    await pressWhenEnabled(continueButton(page));

    // Steps 3 to 7 as they come; the skills step reads the installed gateway tool first.
    for (let step = 3; step <= 7; step += 1) {
      await wizard(page).locator('[aria-label="Add instance steps"] [aria-current="step"]', { hasText: `${step}. ` }).waitFor();
      if (step === 5) {
        await wizard(page).getByText('Skills status synced from Quorvane.').waitFor({ timeout: 60_000 });
      }
      await pressWhenEnabled(continueButton(page), 60_000);
    }
    await wizard(page).waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'Dashboard Overview' }).waitFor();
    await page.getByRole('tab', { name: 'All Tessiks' }).click();
    const added = card(page, INSTANCE_NAME);
    await added.waitFor();
    expect(await added.getAttribute('data-card-id')).toBe('#LC-001');
    await expect.poll(() => added.innerText()).toMatch(/OFFLINE/);
    await screenshot(page, '03-instances-with-card');

    // The real start command ran, and its run reported through the real events, in order, to a success.
    const afterInstall = server.callLog();
    const start = calls(afterInstall).find((line) => line.command === 'start_install');
    expect(start?.ok).toBe(true);
    const installEvents = events(afterInstall).filter((line) => line.event.startsWith('install:'));
    expect(installEvents[0]?.event).toBe('install:started');
    const steps = installEvents.filter((line) => line.event === 'install:step').map((line) => line.payload as { stepIndex: number });
    expect(new Set(steps.map((payload) => payload.stepIndex)).size).toBe(6);
    const runId = (installEvents[0].payload as { runId: string }).runId;
    expect(installEvents.every((line) => (line.payload as { runId: string }).runId === runId)).toBe(true);
    expect(installEvents.filter((line) => line.event === 'install:log').length).toBeGreaterThan(20);
    expect(installEvents.at(-1)).toMatchObject({ event: 'install:done', payload: { success: true } });
    expect(installEvents.some((line) => line.event === 'install:error')).toBe(false);

    // What the installation left on disk.
    const { home } = machine;
    const launcher = join(home, '.local', 'bin', 'quorvane');
    expect(lstatSync(launcher).isSymbolicLink()).toBe(true);
    expect(readlinkSync(launcher)).toBe(join(home, 'npm-global', 'bin', 'quorvane'));
    expect(realpathSync(launcher)).toBe(realpathSync(join(FIXTURES_DIR, 'bin', 'quorvane')));
    expect(statSync(join(home, '.quorvane')).mode & 0o777).toBe(0o700);
    expect(statSync(join(home, '.quorvane', 'quorvane.json')).mode & 0o777).toBe(0o600);
    expect(machine.runsOf('npm').some((run) => run[1] === 'install' && run.includes('--global') && run.at(-1) === 'quorvane@1.0.0')).toBe(true);
    const gatewayRuns = machine.runsOf('quorvane');
    expect(gatewayRuns).toContainEqual(['quorvane', 'doctor', '--repair', '--non-interactive', '--yes']);
    expect(gatewayRuns).toContainEqual(['quorvane', 'skills', 'check', '--json']);
    // The record is stored in the page's local storage.
    const records = () => page.evaluate(() => JSON.parse(localStorage.getItem('quorvane.instanceRecords.v1') ?? '[]') as unknown[]);
    await expect.poll(records).toMatchObject([{ installType: 'local', tessik: { name: INSTANCE_NAME }, connection: { host: '127.0.0.1' }, install: { progress: 100 } }]);

    // Now the gateway runs: after a reload the list's check finds it online, and the dashboard says Running.
    machine.scenario('quorvane', RUNNING_GATEWAY);
    await page.reload();
    const listed = card(page, INSTANCE_NAME);
    await expect.poll(() => listed.innerText(), { timeout: 30_000 }).toMatch(/ONLINE/);
    await listed.getByRole('button', { name: 'Connect' }).click();
    await page.getByRole('heading', { name: 'Dashboard Overview' }).waitFor();
    const service = page.locator('article').filter({ has: page.getByRole('heading', { name: 'Service Status' }) });
    await expect.poll(() => service.innerText(), { timeout: 40_000 }).toMatch(/\bRunning\b/);
    const serviceText = await service.innerText();
    expect(serviceText).toContain('Gateway connected');
    expect(serviceText).toContain('v2026.2.3');
    await screenshot(page, '04-dashboard-running');
    expect(calls(server.callLog()).some((line) => line.command === 'load_quorvane_dashboard_service_status' && line.ok)).toBe(true);
  });
});
