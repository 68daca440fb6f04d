import { lstatSync, readlinkSync, realpathSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { afterEach, describe, expect, it } from 'vitest';

import { storedRecords } from '../support/journeys';
import {
  calls,
  events,
  FIXTURES_DIR,
  launchOnLoopback,
  type LoopbackBrowser,
  type LoopbackServer,
  type SandboxMachine,
  sandboxMachine,
  startLoopbackServer,
} from '../support/loopback';
import { addLocalInstanceThroughWizard, instanceCard, mainRoadGateway, RUNNING_STATUS, STOPPED_STATUS } from '../support/mainRoad';
import { screenshot } from '../support/scripted';

// The main road end to end: the built front end in Chromium against the real
// native side (tools/loopback_server), with the fake system programs first on
// PATH. A local instance is added through the wizard and really installed
// (the shipped scripts against the installer's fakes, the real install
// events), then opened on its dashboard with the gateway tool reporting a
// running gateway. The files the installation left in HOME are checked too.

const INSTANCE_NAME = 'Main Road Workstation';

let machine: SandboxMachine | undefined;
let server: LoopbackServer | undefined;
let browser: LoopbackBrowser | undefined;

afterEach(async () => {
  await browser?.close();
  await server?.stop();
  machine?.remove();
  browser = server = machine = undefined;
});

describe('the main road against the real native side', () => {
  it('adds a local instance through the wizard with a real installation, then opens it running', async () => {
    machine = sandboxMachine({ without: ['quorvane'], extraPath: [join(FIXTURES_DIR, 'install-bin')] });
    machine.scenario('quorvane', mainRoadGateway(STOPPED_STATUS));
    server = await startLoopbackServer(machine);
    browser = await launchOnLoopback(server);
    const { page } = browser;
    await page.goto(`${server.baseUrl}/index.html`);

    await addLocalInstanceThroughWizard(page, INSTANCE_NAME, (name) => screenshot(page, `loopback-${name}`));
    // The list's check asked the gateway tool, which reports a gateway installed but stopped.
    await expect.poll(() => instanceCard(page, INSTANCE_NAME).innerText()).toMatch(/OFFLINE/);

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
    expect(machine.runsOf('npm').some((run) => run[1] === 'pack' && run.at(-1) === 'https://registry.npmjs.org/quorvane/-/quorvane-1.0.0.tgz')).toBe(true);
    expect(machine.runsOf('npm').some((run) => run[1] === 'install' && run.includes('--global') && /\/quorvane-1\.0\.0\.tgz$/.test(run.at(-1) ?? ''))).toBe(true);
    const gatewayRuns = machine.runsOf('quorvane');
    expect(gatewayRuns).toContainEqual(['quorvane', 'doctor', '--repair', '--non-interactive', '--yes']);
    expect(gatewayRuns).toContainEqual(['quorvane', 'skills', 'check', '--json']);
    // The record is stored in the page's local storage.
    await expect.poll(() => storedRecords(page)).toMatchObject([{ installType: 'local', tessik: { name: INSTANCE_NAME }, connection: { host: '127.0.0.1' }, install: { progress: 100 } }]);

    // Now the gateway runs: after a reload the list's check finds it online, and the dashboard says Running.
    machine.scenario('quorvane', mainRoadGateway(RUNNING_STATUS));
    await page.reload();
    const listed = instanceCard(page, INSTANCE_NAME);
    await expect.poll(() => listed.innerText(), { timeout: 30_000 }).toMatch(/ONLINE/);
    await listed.getByRole('button', { name: 'Connect' }).click();
    await page.getByRole('heading', { name: 'Dashboard Overview' }).waitFor();
    const service = page.locator('article').filter({ has: page.getByRole('heading', { name: 'Service Status' }) });
    await expect.poll(() => service.innerText(), { timeout: 40_000 }).toMatch(/\bRunning\b/);
    const serviceText = await service.innerText();
    expect(serviceText).toContain('Gateway connected');
    expect(serviceText).toContain('v2026.2.3');
    await screenshot(page, 'loopback-04-dashboard-running');
    expect(calls(server.callLog()).some((line) => line.command === 'load_quorvane_dashboard_service_status' && line.ok)).toBe(true);
  });
});
