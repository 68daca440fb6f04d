// The main road's steps through the real front end, shared by its browser
// test and the whole system's benchmarks: what a user does, found by what a
// user sees (roles, names, visible texts).
import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';

export const STEP_LABELS = [
  'Installation preparation',
  'Environment check',
  'Dependency installation',
  'Quorvane core installation',
  'Status verification',
  'Quorvane runtime preparation',
];

/** What the fake gateway tool says of a gateway that runs, and of one installed but not started. */
export const RUNNING_STATUS = 'Quorvane v2026.2.3\nService: systemd (enabled)\nRuntime: running (pid 7)\nRPC probe: ok\n';
export const STOPPED_STATUS = 'Quorvane v2026.2.3\nService: systemd (enabled)\nRuntime: stopped\n';
const SKILLS_CHECK = JSON.stringify({ eligible: ['weather'], disabled: [], blocked: [], missingRequirements: [] });

/** The fake gateway tool's answers on the main road: its version, the `status` given, its skills readable. */
export const mainRoadGateway = (status: string) => [
  { args: ['--version'], stdout: '2026.2.3\n' },
  { args: ['gateway', 'status'], stdout: status },
  { args: ['skills', 'check', '--json'], stdout: `${SKILLS_CHECK}\n` },
];

export const wizard = (page: Page) => page.getByRole('dialog');
/** The wizard's step marker, once step `step` is the current one. */
export const currentStep = (page: Page, step: number) => wizard(page).locator('[aria-label="Add instance steps"] [aria-current="step"]', { hasText: `${step}. ` });
export const continueButton = (page: Page) => wizard(page).getByRole('button', { name: /^(Continue →|Finish)$/ });
export const instanceCard = (page: Page, name: string) => page.locator('[data-card-id]').filter({ has: page.getByRole('heading', { name, exact: true }) });

export async function pressWhenEnabled(button: Locator, timeout = 30_000): Promise<void> {
  await expect.poll(() => button.isEnabled(), { timeout }).toBe(true);
  await button.click();
}

/**
 * The wizard's installation step run to its end: the shipped scripts' events
 * fill the log to its success line, every step of the checklist done and the
 * bar full. Answers the log. The run's last event (install:done) is what ends
 * the wait, however long a loaded machine takes for the steps: a run always
 * ends with it, and the test's own bound is the only one.
 */
export async function waitForInstallDone(page: Page): Promise<Locator> {
  // A quick run may have ended before the first look.
  await wizard(page).getByRole('heading', { name: /^(Installing Quorvane\.\.\.|Quorvane Installed|Installation Failed)$/ }).waitFor();
  const log = wizard(page).getByRole('log');
  const ended = wizard(page).getByRole('heading', { name: /^(Quorvane Installed|Installation Failed)$/ });
  await ended.waitFor({ timeout: 0 });
  expect(await ended.innerText(), `the installation ended; its log:\n${await log.innerText()}`).toBe('Quorvane Installed');
  await log.getByText('[installer] Install completed successfully.').waitFor();
  const checklist = wizard(page).getByTestId('install-checklist').locator('li');
  expect(await checklist.evaluateAll((items) => items.map((item) => item.getAttribute('data-status')))).toEqual(Array(STEP_LABELS.length).fill('done'));
  expect(await wizard(page).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
  return log;
}

/**
 * From the empty instance list, adds a local instance named `name` through
 * the wizard: this machine as its type, the installation run to its end
 * (checklist, bar and log checked), steps 3 to 7 continued, and its card found
 * in the list. `snapshot` is asked for a picture at each screen.
 */
export async function addLocalInstanceThroughWizard(page: Page, name: string, snapshot: (name: string) => Promise<void> = async () => {}): Promise<void> {
  await installLocalInstanceThroughWizard(page, name, snapshot);

  // Steps 3 to 7 as they come; the skills step reads the installed gateway tool first.
  for (let step = 3; step <= 7; step += 1) {
    await currentStep(page, step).waitFor();
    if (step === 5) {
      await wizard(page).getByText('Skills status synced from Quorvane.').waitFor({ timeout: 60_000 });
    }
    await pressWhenEnabled(continueButton(page), 60_000);
  }
  await wizard(page).waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'Dashboard Overview' }).waitFor();
  await page.getByRole('tab', { name: 'All Tessiks' }).click();
  const added = instanceCard(page, name);
  await added.waitFor();
  expect(await added.getAttribute('data-card-id')).toBe('#LC-001');
  await snapshot('03-instances-with-card');
}

/**
 * The wizard's first half for a local instance named `name`: this machine as
 * its type and the installation run to its end (checklist, bar and log
 * checked), then Continue onto step 3.
 */
export async function installLocalInstanceThroughWizard(page: Page, name: string, snapshot: (name: string) => Promise<void> = async () => {}): Promise<void> {
  // The list starts empty; the wizard takes a name and this machine.
  await page.getByRole('heading', { name: 'Tessiks Manager' }).waitFor();
  expect(await page.locator('[data-card-id]').count()).toBe(0);
  await page.getByRole('button', { name: '＋ Add New Tessiks' }).click();
  await wizard(page).getByLabel('Tessik Name').fill(name);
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
  await snapshot('01-wizard-type-local');
  await pressWhenEnabled(continueButton(page));

  const log = await waitForInstallDone(page);
  const checklist = wizard(page).getByTestId('install-checklist').locator('li');
  expect((await checklist.allInnerTexts()).map((text) => text.replace(/^[○●✓]\s*/u, '').trim())).toEqual(STEP_LABELS);
  await expect.poll(() => log.innerText()).toContain('Quorvane runtime prepared.');
  await snapshot('02-install-done');
  await pressWhenEnabled(continueButton(page));
}
