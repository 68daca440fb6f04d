// The whole journeys of a user through the real front end against the real
// native side (the loopback server): the wizard's configuration steps, the
// dashboard's sections, and what they leave behind in the sandbox machine.
// Found by what a user sees; shared by the local and the remote journey.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';

import { INSTANCE_RECORDS_KEY } from '../../src/instanceRecords/recordStore';
import { calls, type LoopbackServer } from './loopback';
import { continueButton, currentStep, pressWhenEnabled, RUNNING_STATUS, STOPPED_STATUS, waitForInstallDone, wizard } from './mainRoad';

/** Generous bounds: the CI machine is slow and loaded. */
export const STEP_TIMEOUT = 60_000;
/** A whole journey, within ctest's bound for the loopback tests. */
export const JOURNEY_TIMEOUT = 420_000;

/** What the user types in the journey; none of it may stand in the page's local storage. */
export const SECRETS = {
  modelKey: 'sk-kimi-journey-4d7f0b1c',
  channelToken: '7700112233:AAjourneyTelegramBotToken',
  toolKey: 'BSA-journey-brave-key-91',
} as const;

export const ROLE = {
  name: 'Research Assistant',
  title: 'Ada',
  responsibilities: 'Reads papers and writes short summaries.',
  traits: 'Calm, precise, brief.',
} as const;

/**
 * The skill the journey installs: the gateway reports it missing `rg` until
 * the fake package manager has put that program into QA_FAKE_PACKAGE_BIN.
 */
export const JOURNEY_SKILL = { id: 'notion', key: 'notion', program: 'rg', package: 'ripgrep' } as const;
/** A skill the gateway already reports usable. */
export const READY_SKILL = 'summarize';

const skillsCheck = (installed: boolean) =>
  `${JSON.stringify({
    eligible: installed ? [READY_SKILL, JOURNEY_SKILL.key] : [READY_SKILL],
    disabled: [],
    blocked: [],
    missingRequirements: installed ? [] : [{ name: JOURNEY_SKILL.key, missing: { bins: [JOURNEY_SKILL.program] } }],
  })}\n`;

/** The agent the journey adds on the dashboard, and the gateway's answers about it. */
export const NEW_AGENT = { id: 'researcher', role: 'Literature research', appellation: 'Rex' } as const;
const MAIN_AGENT = { id: 'main', isDefault: true, workspace: '~/.quorvane/workspace', agentDir: '~/.quorvane/agents/main/agent' };
const ADDED_AGENT = { id: NEW_AGENT.id, workspace: `~/.quorvane/workspace/agents/${NEW_AGENT.id}`, agentDir: `~/.quorvane/agents/${NEW_AGENT.id}/agent` };

/**
 * The gateway tool as npm leaves it: installed and stopped until one of its
 * start commands ran, then running; its skills readable.
 */
export const GATEWAY_RULES = [
  { args: ['--version'], stdout: '2026.2.3\n' },
  { args: ['gateway', 'status'], when: 'running', stdout: RUNNING_STATUS },
  { args: ['gateway', 'status'], stdout: STOPPED_STATUS },
  { prefix: ['gateway', 'start'], sets: 'running' },
  { prefix: ['gateway', 'restart'], sets: 'running' },
  { args: ['start'], sets: 'running' },
  { args: ['skills', 'check', '--json'], when_exists: `$QA_FAKE_PACKAGE_BIN/${JOURNEY_SKILL.program}`, stdout: skillsCheck(true) },
  { args: ['skills', 'check', '--json'], stdout: skillsCheck(false) },
  { prefix: ['agents', 'add', NEW_AGENT.id], sets: 'agent-added', stdout: `${JSON.stringify({ agentId: NEW_AGENT.id, name: NEW_AGENT.id, ...ADDED_AGENT, bindings: { added: [] } })}\n` },
  { args: ['agents', 'list', '--json'], when: 'agent-added', stdout: `${JSON.stringify([MAIN_AGENT, ADDED_AGENT])}\n` },
  { args: ['agents', 'list', '--json'], stdout: `${JSON.stringify([MAIN_AGENT])}\n` },
];

export type Snapshot = (name: string) => Promise<void>;

/** The answered calls of `command` so far. */
export const callsOf = (server: LoopbackServer, command: string) => calls(server.callLog()).filter((line) => line.command === command);

/** The gateway document of a HOME, parsed (it is JSON as we write it). */
export function gatewayDocument(home: string): Record<string, unknown> {
  const path = join(home, '.quorvane', 'quorvane.json');
  expect(existsSync(path), `${path} exists`).toBe(true);
  return JSON.parse(readFileSync(path, 'utf8')) as Record<string, unknown>;
}

/** The value at a dotted path of a document, or undefined. */
export function at(document: unknown, path: string): unknown {
  return path.split('.').reduce<unknown>((value, key) => (value !== null && typeof value === 'object' ? (value as Record<string, unknown>)[key] : undefined), document);
}

async function toStep(page: Page, step: number): Promise<void> {
  await currentStep(page, step).waitFor({ timeout: STEP_TIMEOUT });
}

async function waitForText(scope: Locator, text: string | RegExp): Promise<void> {
  await scope.getByText(text).first().waitFor({ timeout: STEP_TIMEOUT });
}

/** Step 3: Kimi Coding (the first provider) with its key, applied. */
export async function configureModel(page: Page, snapshot: Snapshot, configPath: string): Promise<void> {
  await toStep(page, 3);
  const form = page.locator('.engine-card[data-provider-id="kimi-coding"]').last();
  await form.locator('.api-input-wrap input').fill(SECRETS.modelKey);
  await page.locator('.config-action-btn.primary').click();
  await waitForText(page.locator('.models-save-message').first(), `Saved to Quorvane config: ${configPath}`);
  await snapshot('model-applied');
  await pressWhenEnabled(continueButton(page), STEP_TIMEOUT);
}

/** Step 4: Telegram with its bot token, applied. */
export async function configureChannel(page: Page, snapshot: Snapshot, configPath: string): Promise<void> {
  await toStep(page, 4);
  await page.locator('.channel-provider-btn[data-channel-id="telegram"]').click();
  const card = page.locator('.channel-config-card');
  await card.locator('[data-field-key="botToken"]').fill(SECRETS.channelToken);
  await card.locator('.channel-apply-btn').click();
  await waitForText(card.locator('.channel-config-message'), `Saved to Quorvane config: ${configPath}`);
  await snapshot('channel-applied');
  await pressWhenEnabled(continueButton(page), STEP_TIMEOUT);
}

/** Step 5: the skills read from the gateway, and one enabled. */
export async function enableSkill(page: Page, snapshot: Snapshot): Promise<void> {
  await toStep(page, 5);
  await wizard(page).getByText('Skills status synced from Quorvane.').waitFor({ timeout: STEP_TIMEOUT });
  const ready = page.locator(`.skill-card[data-skill-id="${READY_SKILL}"]`);
  await ready.locator('.skill-tag.installed').waitFor();
  const card = page.locator(`.skill-card[data-skill-id="${JOURNEY_SKILL.id}"]`);
  await card.locator('.skill-install-btn').click();
  await card.locator('.skill-tag.installed').waitFor({ timeout: STEP_TIMEOUT });
  await snapshot('skill-enabled');
  await pressWhenEnabled(continueButton(page), STEP_TIMEOUT);
}

/** Step 6: Brave search with its key, applied. */
export async function configureTool(page: Page, snapshot: Snapshot, configPath: string): Promise<void> {
  await toStep(page, 6);
  const card = page.locator('.channel-config-card[data-tool-id="brave"]');
  await card.locator('[data-field-key="apiKey"]').fill(SECRETS.toolKey);
  await card.locator('.tools-apply-btn').click();
  await waitForText(card.locator('.channel-config-message'), `Saved to Quorvane config: ${configPath}`);
  await snapshot('tool-applied');
  await pressWhenEnabled(continueButton(page), STEP_TIMEOUT);
}

/** Step 7: the role, then Finish. */
export async function describeRoleAndFinish(page: Page, snapshot: Snapshot): Promise<void> {
  await toStep(page, 7);
  for (const [key, value] of Object.entries(ROLE)) {
    await page.locator(`.role-field[data-field="${key}"]`).locator('input, textarea').fill(value);
  }
  await snapshot('role');
  await pressWhenEnabled(continueButton(page), STEP_TIMEOUT);
  await wizard(page).waitFor({ state: 'detached', timeout: STEP_TIMEOUT });
}

/** The instance records as the page keeps them in local storage. */
export const storedRecords = (page: Page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? '[]') as Record<string, unknown>[], INSTANCE_RECORDS_KEY);

/** Every text in the page's local storage, keys and values. */
export const localStorageText = (page: Page) =>
  page.evaluate(() => Object.keys(localStorage).map((key) => `${key}=${localStorage.getItem(key) ?? ''}`).join('\n'));

/** Reads a credential the page stored, through the native credential command (as the record store does). */
export const readCredential = (page: Page, reference: string) =>
  page.evaluate(async (name) => {
    const bridge = (window as unknown as { __QUORVANE_BRIDGE__: { invoke(command: string, args: unknown): Promise<{ value: string | null }> } }).__QUORVANE_BRIDGE__;
    return (await bridge.invoke('read_instance_credential', { request: { reference: name } })).value;
  }, reference);

/** Every credential reference a stored record holds (`credentialRef` members, at any depth). */
export function credentialRefs(value: unknown): string[] {
  if (Array.isArray(value)) return value.flatMap(credentialRefs);
  if (value === null || typeof value !== 'object') return [];
  return Object.entries(value as Record<string, unknown>).flatMap(([key, member]) =>
    key === 'credentialRef' && typeof member === 'string' ? [member] : credentialRefs(member),
  );
}

/** Opens a section of the open instance's dashboard from its menu. */
export async function openSection(page: Page, section: string): Promise<void> {
  await page.locator(`.dashboard-menu-item[data-section="${section}"]`).click();
}

/** The dashboard's overview once the gateway answered: running, with the journey's model, channel and skills. */
export async function expectRunningOverview(page: Page): Promise<void> {
  const card = (heading: string) => page.locator('article').filter({ has: page.getByRole('heading', { name: heading }) });
  await expect.poll(() => card('Service Status').innerText(), { timeout: STEP_TIMEOUT }).toMatch(/\bRunning\b/);
  expect(await card('Service Status').innerText()).toContain('Gateway connected');
  await expect.poll(() => card('Default Model').innerText(), { timeout: STEP_TIMEOUT }).toContain('k2p5');
  await expect.poll(() => card('Default Model').innerText(), { timeout: STEP_TIMEOUT }).toMatch(/Active Channel\s+Telegram/);
  const skills = page.locator('section, article').filter({ has: page.getByRole('heading', { name: 'Installed Skills' }) }).last();
  await expect.poll(() => skills.innerText(), { timeout: STEP_TIMEOUT }).toMatch(/Installed skills: 2\/2/);
  const rows = await skills.locator('tbody tr').allInnerTexts();
  expect(rows.map((row) => row.split(/\s+/)[0]).sort()).toEqual([JOURNEY_SKILL.key, READY_SKILL].sort());
}

/**
 * The backup section: a new archive made and listed (on a remote instance as
 * the host's row, beside this machine's copy), `meanwhile` run (data lost,
 * say), then the archive restored (the restore confirmed).
 */
export async function backUpAndRestore(
  page: Page,
  snapshot: Snapshot,
  meanwhile: () => void,
  source: 'local' | 'remote' = 'local',
): Promise<{ fileName: string; listedDir: string; restoreText: string }> {
  await openSection(page, 'backup');
  const panel = page.locator('.backup-panel');
  await panel.waitFor();
  await page.locator('.backup-now-btn').click();
  const progress = page.locator('.backup-progress-dialog');
  await progress.waitFor({ timeout: STEP_TIMEOUT });
  await expect.poll(() => progress.locator('.dialog-primary').isEnabled(), { timeout: STEP_TIMEOUT }).toBe(true);
  await snapshot('backup-created');
  await progress.locator('.dialog-primary').click();
  const row = panel.locator('.backup-table tbody tr').filter({ has: page.locator(`.backup-source.${source}`) });
  await expect.poll(() => row.count(), { timeout: STEP_TIMEOUT }).toBe(1);
  const fileName = (await row.locator('.backup-file-name').innerText()).trim();
  const listedDir = (await page.locator(`.backup-dir.${source} code`).innerText()).trim();
  await snapshot('backup-listed');
  meanwhile();
  page.once('dialog', (dialog) => void dialog.accept());
  await row.locator('.backup-restore-btn').click();
  // The restore answers in the section itself, not in a dialog.
  const said = page.locator('.backup-operation-message');
  await expect
    .poll(async () => ((await said.count()) > 0 && (await row.locator('.backup-restore-btn').innerText()) === 'Restore' ? said.getAttribute('class') : null), {
      timeout: STEP_TIMEOUT,
    })
    .toBe('backup-operation-message info');
  await snapshot('backup-restored');
  return { fileName, listedDir, restoreText: (await said.innerText()).trim() };
}

/** The uninstall section: confirmed, then the record's fate chosen; back on the instance list. */
export async function uninstallFromDashboard(page: Page, snapshot: Snapshot, fate: 'keep' | 'delete'): Promise<string> {
  await openSection(page, 'uninstall');
  await page.locator('.uninstall-btn').click();
  await page.getByRole('dialog').filter({ hasText: 'Confirm Uninstall' }).locator('.dialog-danger').click();
  // The progress dialog's end first, then the question about the record.
  const progress = page.locator('.uninstall-progress-dialog');
  await progress.locator('.dialog-primary').waitFor({ timeout: STEP_TIMEOUT });
  const progressText = (await progress.innerText()).trim();
  await snapshot('uninstalled');
  await progress.locator('.dialog-primary').click();
  const choice = page.locator('.uninstall-choice');
  await choice.waitFor({ timeout: STEP_TIMEOUT });
  await choice.locator(fate === 'keep' ? '.dialog-cancel' : '.dialog-danger').click();
  return progressText;
}

export interface RemoteLogin {
  host: string;
  port: number;
  username: string;
  password: string;
}

/**
 * From the instance list, the wizard's first half for a remote instance over
 * SSH with a password: the host's fields, then the installation run on the
 * host to its end, and Continue onto step 3.
 */
export async function installRemoteInstanceThroughWizard(page: Page, name: string, login: RemoteLogin, snapshot: Snapshot): Promise<void> {
  await page.getByRole('heading', { name: 'Tessiks Manager' }).waitFor();
  await page.getByRole('button', { name: '＋ Add New Tessiks' }).click();
  await wizard(page).getByLabel('Tessik Name').fill(name);
  await pressWhenEnabled(continueButton(page));
  const remote = wizard(page).getByRole('button', { name: /Cloud Server Install/ });
  await remote.click();
  await expect.poll(() => remote.getAttribute('aria-pressed'), { timeout: STEP_TIMEOUT }).toBe('true');
  await wizard(page).getByLabel('IP Address or Hostname').fill(login.host);
  await wizard(page).getByLabel('SSH Port').fill(String(login.port));
  await wizard(page).locator('.wizard-field', { hasText: 'Authentication Method' }).locator('select').selectOption('password');
  await wizard(page).getByLabel('Username').fill(login.username);
  await wizard(page).locator('input[type="password"]').fill(login.password);
  await snapshot('wizard-type-remote');
  await pressWhenEnabled(continueButton(page));

  const log = await waitForInstallDone(page);
  // The log never shows the password it logged in with.
  expect(await log.innerText()).not.toContain(login.password);
  await snapshot('install-done');
  await pressWhenEnabled(continueButton(page), STEP_TIMEOUT);
}

/** A picture per step, numbered in order, in QA_UI_SCREENSHOT_DIR. */
export function journeySnapshots(page: Page, journey: string): Snapshot {
  let count = 0;
  return async (name: string) => {
    const folder = process.env.QA_UI_SCREENSHOT_DIR;
    count += 1;
    if (folder) {
      // Transitions finished: a bar caught halfway would read as a fault.
      await page.screenshot({ path: join(folder, `journey-${journey}-${String(count).padStart(2, '0')}-${name}.png`), animations: 'disabled' });
    }
  };
}

/** Runs a journey; a failure leaves the screen's picture and the native calls that failed for the reader. */
export async function explainingFailure(server: LoopbackServer, snapshot: Snapshot, body: () => Promise<void>): Promise<void> {
  try {
    await body();
  } catch (error) {
    await snapshot('FAILED').catch(() => {});
    const failed = server.callLog().filter((line) => 'command' in line && !line.ok);
    console.error('failed native calls:', JSON.stringify(failed, null, 1).slice(0, 4000));
    throw error;
  }
}

/** The agents section: a new agent through its dialog, sent to the gateway tool; its card appears. */
export async function addAgent(page: Page, snapshot: Snapshot): Promise<void> {
  await page.locator('.add-agent-btn').click();
  const dialog = page.locator('.agent-dialog');
  const inputs = dialog.locator('.agent-form input[type="text"]:not([readonly])');
  await inputs.nth(0).fill(NEW_AGENT.id);
  await inputs.nth(1).fill(NEW_AGENT.role);
  await inputs.nth(2).fill(NEW_AGENT.appellation);
  await snapshot('agent-dialog');
  await pressWhenEnabled(dialog.locator('.agent-save-btn'), STEP_TIMEOUT);
  await dialog.waitFor({ state: 'detached', timeout: STEP_TIMEOUT });
  await page.locator('.agent-card', { has: page.locator('.agent-card-name', { hasText: NEW_AGENT.id }) }).waitFor({ timeout: STEP_TIMEOUT });
  // The gateway's answer is shown in a details dialog, closed by its own button.
  const details = page.locator('.agent-details-mask');
  await details.waitFor({ timeout: STEP_TIMEOUT });
  expect(await details.innerText()).toContain(`~/.quorvane/agents/${NEW_AGENT.id}/agent`);
  await snapshot('agent-added');
  await details.locator('.dialog-primary').click();
  await details.waitFor({ state: 'detached' });
}
