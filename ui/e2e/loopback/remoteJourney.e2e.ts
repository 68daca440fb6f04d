import { existsSync, lstatSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { afterEach, describe, expect, it, type TestContext } from 'vitest';

import {
  at,
  backUpAndRestore,
  callsOf,
  configureChannel,
  configureModel,
  configureTool,
  credentialRefs,
  describeRoleAndFinish,
  explainingFailure,
  expectRunningOverview,
  GATEWAY_RULES,
  installRemoteInstanceThroughWizard,
  journeySnapshots,
  localStorageText,
  enableSkill,
  JOURNEY_SKILL,
  readCredential,
  ROLE,
  SECRETS,
  JOURNEY_TIMEOUT,
  STEP_TIMEOUT,
  storedRecords,
  uninstallFromDashboard,
} from '../support/journeys';
import { launchOnLoopback, type LoopbackBrowser, type LoopbackServer, type SandboxMachine, sandboxMachine, startLoopbackServer } from '../support/loopback';
import { instanceCard } from '../support/mainRoad';
import { startTestSshd, type TestSshd } from '../support/testSshd';

// The journey of the local one (journeys.e2e.ts) for an instance on a host
// over SSH: the real OpenSSH server of the C++ suites (tools/test_sshd) on
// 127.0.0.1 with a user of its own, the fake programs on its PATH and no
// gateway tool until the installation, which stages the shipped scripts on
// the host and runs them there. The host's files and its fakes' calls are
// checked, not only the screen. Shorter than the local one where the code is
// the same for both: the role lives in the record on either, and adding an
// agent differs only in where the gateway tool runs, as the saves here show.

let machine: SandboxMachine | undefined;
let server: LoopbackServer | undefined;
let browser: LoopbackBrowser | undefined;
let sshd: TestSshd | undefined;

afterEach(async () => {
  await browser?.close();
  await server?.stop();
  machine?.remove();
  // Stopped even when the test failed: sshd, its user and its folder go with it.
  await sshd?.stop();
  browser = server = machine = sshd = undefined;
});

describe('a remote user journey against the real native side', () => {
  it('installs a remote instance over SSH, configures its model, channel, a skill and a web tool there, opens it running, backs it up and restores it there, and uninstalls it keeping the record', async (context: TestContext) => {
    // A host without the gateway tool, whose installer's own tools (node, npm, uname) are fakes.
    // What its fake package managers install lands in ~/.local/bin, on its PATH.
    const started = await startTestSshd({ pathFixtures: ['install-bin'], without: ['quorvane'], localBinOnPath: true, packageBin: '.local/bin' });
    if ('skip' in started) {
      context.skip(started.skip);
      return;
    }
    sshd = started.sshd;
    const host = sshd;
    host.scenario('quorvane', GATEWAY_RULES);
    machine = sandboxMachine();
    server = await startLoopbackServer(machine, { keyring: true });
    browser = await launchOnLoopback(server);
    const { page } = browser;
    // Each action may wait long on a loaded machine; every bound here is generous.
    page.setDefaultTimeout(STEP_TIMEOUT);
    const loopback = server;
    const sandbox = machine;
    const snapshot = journeySnapshots(page, 'remote');
    const remoteConfigPath = join(host.userHome, '.quorvane', 'quorvane.json');
    const remoteDocument = () => JSON.parse(host.readUserFile('.quorvane/quorvane.json') ?? 'null') as Record<string, unknown>;
    await page.goto(`${server.baseUrl}/index.html`);

    await explainingFailure(loopback, snapshot, async () => {
      await installRemoteInstanceThroughWizard(page, 'Journey Server', { host: host.host, port: host.port, username: host.username, password: host.password }, snapshot);

      // The run really went over SSH: the start command, the host's staging folder gone again, the shipped scripts run there.
      expect(callsOf(loopback, 'start_remote_install').at(-1)?.ok).toBe(true);
      const started = loopback.callLog().find((line) => 'event' in line && line.event === 'install:started');
      const staging = (started as { payload: { scriptPath: string } } | undefined)?.payload.scriptPath ?? '';
      expect(staging).toMatch(/^\/tmp\/quorvane-assistant-install-/);
      expect(existsSync(staging)).toBe(false);
      expect(host.runsOf('npm').some((run) => run[1] === 'pack' && run.at(-1) === 'https://registry.npmjs.org/quorvane/-/quorvane-1.0.0.tgz')).toBe(true);
      expect(host.runsOf('npm').some((run) => run[1] === 'install' && run.includes('--global') && /\/quorvane-1\.0\.0\.tgz$/.test(run.at(-1) ?? ''))).toBe(true);
      expect(host.runsOf('quorvane')).toContainEqual(['quorvane', 'doctor', '--repair', '--non-interactive', '--yes']);
      expect(lstatSync(join(host.userHome, '.local', 'bin', 'quorvane')).isSymbolicLink()).toBe(true);
      expect(statSync(join(host.userHome, '.quorvane')).mode & 0o777).toBe(0o700);
      expect(statSync(remoteConfigPath).mode & 0o777).toBe(0o600);
      // The host's key was recorded at first contact, in the sandbox HOME's known hosts.
      expect(readFileSync(join(sandbox.home, '.ssh', 'known_hosts'), 'utf8')).toContain(host.hostPublicKey.split(' ')[1]);
      // Nothing was written on this machine's side.
      expect(existsSync(join(sandbox.home, '.quorvane'))).toBe(false);

      // The model and the channel are written into the host's document, over SSH.
      await configureModel(page, snapshot, remoteConfigPath);
      expect(at(remoteDocument(), 'agents.defaults.model.primary')).toBe('kimi-coding/k2p5');
      expect(at(remoteDocument(), 'env.KIMI_API_KEY')).toBe(SECRETS.modelKey);
      expect(statSync(remoteConfigPath).mode & 0o777).toBe(0o600);
      await configureChannel(page, snapshot, remoteConfigPath);
      expect(at(remoteDocument(), 'channels.telegram')).toMatchObject({ enabled: true, botToken: SECRETS.channelToken });
      expect(at(remoteDocument(), 'agents.defaults.model.primary')).toBe('kimi-coding/k2p5');

      // A skill whose program the host's package manager installs, enabled in the host's document.
      await enableSkill(page, snapshot);
      const installs = host.runsOf('apt-get').filter((run) => run.includes('install'));
      expect(installs.map((run) => run.at(-1))).toContain(JOURNEY_SKILL.package);
      expect(host.runsOf('brew').filter((run) => run.includes('install'))).toEqual([]);
      expect(existsSync(join(host.userHome, '.local', 'bin', JOURNEY_SKILL.program))).toBe(true);
      expect(at(remoteDocument(), `skills.entries.${JOURNEY_SKILL.key}.enabled`)).toBe(true);
      // The web tool too.
      await configureTool(page, snapshot, remoteConfigPath);
      expect(at(remoteDocument(), 'tools.web.search')).toMatchObject({ enabled: true, provider: 'brave' });
      expect(at(remoteDocument(), 'plugins.entries.brave.config.webSearch.apiKey')).toBe(SECRETS.toolKey);
      expect(at(remoteDocument(), 'channels.telegram.enabled')).toBe(true);
      // The role, then Finish (the role is kept in the record, as for a local instance).
      await describeRoleAndFinish(page, snapshot);
      await page.getByRole('heading', { name: 'Dashboard Overview' }).waitFor();
      await expectRunningOverview(page);
      await snapshot('dashboard-running');
      expect(callsOf(loopback, 'load_quorvane_remote_dashboard_service_status').some((line) => line.ok)).toBe(true);

      // The record keeps the SSH password and the secrets as references only.
      await expect.poll(async () => (await storedRecords(page)).length, { timeout: STEP_TIMEOUT }).toBe(1);
      const [record] = await storedRecords(page);
      expect(record).toMatchObject({ installType: 'vps', connection: { host: host.host, username: host.username }, role: ROLE });
      const stored = await localStorageText(page);
      for (const secret of [...Object.values(SECRETS), host.password]) {
        expect(stored, `local storage holds ${secret.slice(0, 6)}...`).not.toContain(secret);
      }
      const values = await Promise.all(credentialRefs(record).map((reference) => readCredential(page, reference)));
      expect(values).toEqual(expect.arrayContaining([...Object.values(SECRETS), host.password]));

      // A backup on the host, in its private folder, listed as the host's row; a lost channel there comes back with its restore.
      const before = host.readUserFile('.quorvane/quorvane.json') ?? '';
      const { fileName, listedDir } = await backUpAndRestore(
        page,
        snapshot,
        () => {
          const changed = JSON.parse(before) as Record<string, unknown>;
          delete changed.channels;
          host.writeUserFile('.quorvane/quorvane.json', `${JSON.stringify(changed, null, 2)}\n`);
        },
        'remote',
      );
      const archive = join(listedDir.replace(/^~(?=\/)/, host.userHome), fileName);
      expect(statSync(archive).size).toBeGreaterThan(0);
      expect(statSync(archive).mode & 0o777).toBe(0o600);
      expect(statSync(dirname(archive)).mode & 0o777).toBe(0o700);
      await expect.poll(() => host.readUserFile('.quorvane/quorvane.json'), { timeout: STEP_TIMEOUT }).toBe(before);
      expect(callsOf(loopback, 'restore_quorvane_backup').at(-1)?.ok).toBe(true);
      // The restore keeps the data folder it replaced beside the new one on the host, keys and all.
      const replacedFolders = () => readdirSync(host.userHome).filter((name) => name.startsWith('.quorvane_old_'));
      expect(replacedFolders()).toHaveLength(1);
      // This machine keeps a private copy of the host's archive.
      const localCopy = join((await page.locator('.backup-dir.local code').innerText()).trim(), fileName);
      expect(statSync(localCopy).mode & 0o777).toBe(0o600);

      // Uninstall on the host, keeping the record: the host's package and launcher go, the card says so.
      const said = await uninstallFromDashboard(page, snapshot, 'keep');
      expect(said).not.toMatch(/failed/i);
      expect(replacedFolders()).toEqual([]);
      expect(host.runsOf('quorvane')).toContainEqual(['quorvane', 'gateway', 'uninstall']);
      expect(host.runsOf('npm').some((run) => run[1] === 'uninstall' && run.includes('--global'))).toBe(true);
      expect(existsSync(join(host.userHome, '.local', 'bin', 'quorvane'))).toBe(false);
      expect(existsSync(join(host.userHome, 'npm-global', 'lib', 'node_modules', 'quorvane'))).toBe(false);
      await page.getByRole('heading', { name: 'Tessiks Manager' }).waitFor({ timeout: STEP_TIMEOUT });
      await expect.poll(async () => (await storedRecords(page)).map((kept) => kept.status), { timeout: STEP_TIMEOUT }).toEqual(['uninstalled']);
      const kept = instanceCard(page, 'Journey Server');
      await expect.poll(() => kept.innerText(), { timeout: STEP_TIMEOUT }).toMatch(/Status\s+Uninstalled/);
      await kept.getByRole('button', { name: 'Reinstall' }).waitFor();
      await snapshot('record-kept');
    });
  }, JOURNEY_TIMEOUT);
});
