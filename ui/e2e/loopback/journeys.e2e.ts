import { existsSync, lstatSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { afterEach, describe, expect, it } from 'vitest';

import {
  addAgent,
  at,
  backUpAndRestore,
  callsOf,
  configureChannel,
  configureModel,
  configureTool,
  credentialRefs,
  describeRoleAndFinish,
  enableSkill,
  explainingFailure,
  expectRunningOverview,
  GATEWAY_RULES,
  gatewayDocument,
  JOURNEY_SKILL,
  journeySnapshots,
  localStorageText,
  NEW_AGENT,
  openSection,
  readCredential,
  ROLE,
  SECRETS,
  JOURNEY_TIMEOUT,
  STEP_TIMEOUT,
  storedRecords,
  uninstallFromDashboard,
} from '../support/journeys';
import {
  FIXTURES_DIR,
  launchOnLoopback,
  type LoopbackBrowser,
  type LoopbackServer,
  type SandboxMachine,
  sandboxMachine,
  startLoopbackServer,
} from '../support/loopback';
import { installLocalInstanceThroughWizard, instanceCard } from '../support/mainRoad';

// A user's whole journey against the real native side (the loopback server
// with the fake gateway tool and package managers, the keyring of a private
// session bus): a local instance from the wizard's first step to its running
// dashboard, a backup made and restored, and the instance uninstalled. After
// each step that writes, the gateway document and the files in the sandbox
// HOME are checked, not only the screen. The remote journey is in
// remoteJourney.e2e.ts, so the two run side by side.

const INSTANCE_NAME = 'Journey Workstation';

let machine: SandboxMachine | undefined;
let server: LoopbackServer | undefined;
let browser: LoopbackBrowser | undefined;

afterEach(async () => {
  await browser?.close();
  await server?.stop();
  machine?.remove();
  browser = server = machine = undefined;
});

describe('a user journey against the real native side', () => {
  it('adds a local instance with model, channel, skills, tools and role, backs it up, restores it and uninstalls it', async () => {
    machine = sandboxMachine({ without: ['quorvane'], extraPath: [join(FIXTURES_DIR, 'install-bin')] });
    machine.scenario('quorvane', GATEWAY_RULES);
    server = await startLoopbackServer(machine, { keyring: true });
    browser = await launchOnLoopback(server);
    const { page } = browser;
    // Each action may wait long on a loaded machine; every bound here is generous.
    page.setDefaultTimeout(STEP_TIMEOUT);
    const { home } = machine;
    const sandbox = machine;
    const loopback = server;
    const snapshot = journeySnapshots(page, 'local');
    const configPath = join(home, '.quorvane', 'quorvane.json');
    await page.goto(`${server.baseUrl}/index.html`);

    await explainingFailure(loopback, snapshot, async () => {
      await installLocalInstanceThroughWizard(page, INSTANCE_NAME, snapshot);
      expect(lstatSync(join(home, '.local', 'bin', 'quorvane')).isSymbolicLink()).toBe(true);

      // The model: its provider, its key (kept in the document's env, referred to by the provider) and the default.
      await configureModel(page, snapshot, configPath);
      let document = gatewayDocument(home);
      expect(at(document, 'agents.defaults.model.primary')).toBe('kimi-coding/k2p5');
      expect(at(document, 'models.providers.kimi-coding')).toMatchObject({ apiKey: '${KIMI_API_KEY}', baseUrl: 'https://api.kimi.com/coding/', models: [{ id: 'k2p5' }] });
      expect(at(document, 'env.KIMI_API_KEY')).toBe(SECRETS.modelKey);
      // The document holds secrets: only its owner reads it.
      expect(statSync(configPath).mode & 0o777).toBe(0o600);

      // The channel, through the gateway tool's own command.
      await configureChannel(page, snapshot, configPath);
      expect(sandbox.runsOf('quorvane').some((run) => run[1] === 'channels' && run[2] === 'add' && run.includes('telegram'))).toBe(true);
      expect(at(gatewayDocument(home), 'channels.telegram')).toMatchObject({ enabled: true, botToken: SECRETS.channelToken });

      // A skill whose program is missing: the package manager installs it, and the document enables the skill.
      await enableSkill(page, snapshot);
      // (The system's apt-get comes before a Homebrew that is on the search path too, as the installer has it.)
      const installs = sandbox.runsOf('apt-get').filter((run) => run.includes('install'));
      expect(installs.map((run) => run.at(-1))).toContain(JOURNEY_SKILL.package);
      expect(sandbox.runsOf('brew').filter((run) => run.includes('install'))).toEqual([]);
      expect(existsSync(join(sandbox.env.QA_FAKE_PACKAGE_BIN, JOURNEY_SKILL.program))).toBe(true);
      expect(at(gatewayDocument(home), `skills.entries.${JOURNEY_SKILL.key}.enabled`)).toBe(true);

      // The web search tool.
      await configureTool(page, snapshot, configPath);
      document = gatewayDocument(home);
      expect(at(document, 'tools.web.search')).toMatchObject({ enabled: true, provider: 'brave' });
      expect(at(document, 'plugins.entries.brave.config.webSearch.apiKey')).toBe(SECRETS.toolKey);
      // Each save kept what the ones before wrote.
      expect(at(document, 'agents.defaults.model.primary')).toBe('kimi-coding/k2p5');
      expect(at(document, 'channels.telegram.enabled')).toBe(true);

      // The role, then Finish: the dashboard opens on the new instance.
      await describeRoleAndFinish(page, snapshot);
      await page.getByRole('heading', { name: 'Dashboard Overview' }).waitFor();
      await expectRunningOverview(page);
      await snapshot('dashboard-running');

      // The record: the role and the configuration, secrets only as references to the credential store.
      await expect.poll(async () => (await storedRecords(page)).length, { timeout: STEP_TIMEOUT }).toBe(1);
      const [record] = await storedRecords(page);
      expect(record).toMatchObject({ installType: 'local', tessik: { name: INSTANCE_NAME }, role: ROLE });
      const stored = await localStorageText(page);
      for (const secret of Object.values(SECRETS)) {
        expect(stored, `local storage holds ${secret.slice(0, 6)}...`).not.toContain(secret);
      }
      const refs = credentialRefs(record);
      const values = await Promise.all(refs.map((reference) => readCredential(page, reference)));
      expect(values).toEqual(expect.arrayContaining(Object.values(SECRETS)));
      expect(callsOf(loopback, 'store_instance_credential').every((line) => line.ok)).toBe(true);

      await openSection(page, 'agents');
      const agent = page.locator('.agent-card').first();
      await agent.waitFor({ timeout: STEP_TIMEOUT });
      // The default agent is described by the role: its appellation and its responsibilities.
      expect(await agent.locator('.agent-card-role').innerText()).toBe(ROLE.title);
      expect(await agent.innerText()).toContain(ROLE.responsibilities);
      await snapshot('agents-role');
      // A second agent, made by the gateway tool in its own folders under the gateway's home.
      await addAgent(page, snapshot);
      const added = sandbox.runsOf('quorvane').find((run) => run[1] === 'agents' && run[2] === 'add');
      expect(added).toEqual([
        'quorvane', 'agents', 'add', NEW_AGENT.id,
        '--workspace', `~/.quorvane/workspace/agents/${NEW_AGENT.id}`,
        '--agent-dir', `~/.quorvane/agents/${NEW_AGENT.id}/agent`,
        '--non-interactive', '--json',
        // It starts with the instance's model and is bound to its channel.
        '--model', 'kimi-coding/k2p5',
        '--bind', 'telegram',
      ]);
      expect(callsOf(loopback, 'create_quorvane_agent').at(-1)?.ok).toBe(true);

      // A backup of the gateway's data, listed and on disk; a lost channel comes back with the restore.
      const before = readFileSync(configPath, 'utf8');
      const { fileName, listedDir } = await backUpAndRestore(page, snapshot, () => {
        const changed = JSON.parse(before) as Record<string, unknown>;
        delete changed.channels;
        writeFileSync(configPath, `${JSON.stringify(changed, null, 2)}\n`);
      });
      expect(listedDir.startsWith(join(sandbox.env.XDG_DATA_HOME))).toBe(true);
      const archive = join(listedDir, fileName);
      expect(statSync(archive).size).toBeGreaterThan(0);
      expect(statSync(archive).mode & 0o777).toBe(0o600);
      expect(statSync(listedDir).mode & 0o777).toBe(0o700);
      expect(readdirSync(listedDir)).toContain(fileName);
      await expect.poll(() => readFileSync(configPath, 'utf8'), { timeout: STEP_TIMEOUT }).toBe(before);
      expect(at(gatewayDocument(home), 'channels.telegram.botToken')).toBe(SECRETS.channelToken);
      expect(callsOf(loopback, 'restore_quorvane_backup').at(-1)?.ok).toBe(true);
      // The restore keeps the data folder it replaced beside the new one, keys and all.
      const replacedFolders = () => readdirSync(home).filter((name) => name.startsWith('.quorvane_old_'));
      expect(replacedFolders()).toHaveLength(1);

      // Uninstall: the gateway stopped and removed, the npm package and launcher gone, then the record deleted.
      const said = await uninstallFromDashboard(page, snapshot, 'delete');
      expect(said).not.toMatch(/failed/i);
      expect(replacedFolders()).toEqual([]);
      const gatewayRuns = sandbox.runsOf('quorvane');
      expect(gatewayRuns).toContainEqual(['quorvane', 'gateway', 'stop']);
      expect(gatewayRuns).toContainEqual(['quorvane', 'gateway', 'uninstall']);
      expect(sandbox.runsOf('npm').some((run) => run[1] === 'uninstall' && run.includes('--global'))).toBe(true);
      expect(existsSync(join(home, 'npm-global', 'lib', 'node_modules', 'quorvane'))).toBe(false);
      expect(existsSync(join(home, '.local', 'bin', 'quorvane'))).toBe(false);
      await page.getByRole('heading', { name: 'Tessiks Manager' }).waitFor({ timeout: STEP_TIMEOUT });
      await expect.poll(async () => (await storedRecords(page)).length, { timeout: STEP_TIMEOUT }).toBe(0);
      expect(await instanceCard(page, INSTANCE_NAME).count()).toBe(0);
      // Deleting the record takes its secrets out of the credential store as well, one after another.
      await expect.poll(() => Promise.all(refs.map((reference) => readCredential(page, reference))), { timeout: STEP_TIMEOUT }).toEqual(refs.map(() => null));
      await snapshot('record-deleted');
    });
  }, JOURNEY_TIMEOUT);
});
