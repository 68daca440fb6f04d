import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';

import type { InstallEventMap } from '../src/bridge/commands';
import { UI_LANGUAGE_KEY } from '../src/i18n/language';
import { INSTANCE_RECORDS_KEY } from '../src/instanceRecords/recordStore';
import type { InstanceRecord } from '../src/instanceRecords/types';
import { sampleRecord } from '../src/testing/instanceRecordFixtures';
import { INSTALL_STEP_LABELS } from '../src/wizard/installRun';
import { type AppBrowser, launchApp } from './support/browser';
import { type Language, localRecord, screenshot, screenshots } from './support/scripted';

// The instance list, the setup wizard and its installation step in Chromium,
// against the fake bridge: the test scripts the native answers and sends the
// install events itself, as the native run would.

const SYSTEM_INFO = {
  computerName: 'qa-workstation',
  operatingSystem: 'Debian GNU/Linux 12 (bookworm)',
  cpu: 'Intel Xeon (8 logical cores)',
  memory: '16.0 GB total / 9.5 GB available',
  availableStorage: '120.0 GB free / 250.0 GB total',
};

const TEXT = {
  'en-US': {
    add: '＋ Add New Tessiks',
    addCard: 'Add New Tessik',
    continue: 'Continue →',
    finish: 'Finish',
    back: 'Back',
    allTessiks: 'All Tessiks',
    stripFirst: '1. TYPE',
    taskStarted: '[installer] Installation task started.',
    // The native installer's own lines.
    nativeLines: ['[installer] Preparing step 2/6...', '[installer] Environment check...', '[installer] Installation preparation completed.'],
    installing: 'Installing.',
    cloud: 'Cloud Server Install',
    local: 'Local Installation',
    host: 'IP Address or Hostname',
    port: 'SSH Port',
    user: 'Username',
    password: 'Password',
    hostProblem: 'Enter a host name or an IP address, without spaces, not starting with "-".',
    portProblem: 'Enter a port from 1 to 65535.',
    userProblem: 'A user name has no spaces and does not start with "-".',
    delete: 'Delete',
  },
  'zh-CN': {
    add: '＋ 新建 Tessik',
    addCard: '新建 Tessik',
    continue: '继续 →',
    finish: '完成',
    back: '上一步',
    allTessiks: '全部 Tessiks',
    stripFirst: '1. 类型',
    taskStarted: '[installer] 安装任务已启动。',
    nativeLines: ['[installer] 正在准备第 2/6 步...', '[installer] 检查环境...', '[installer] 安装准备已完成。'],
    installing: '正在安装.',
    cloud: '云服务器安装',
    local: '本地安装',
    host: 'IP 地址或主机名',
    port: 'SSH 端口',
    user: '用户名',
    password: '密码',
    hostProblem: '请输入主机名或 IP 地址，不能含空格，也不能以“-”开头。',
    portProblem: '请输入 1 到 65535 之间的端口。',
    userProblem: '用户名不能含空格，也不能以“-”开头。',
    delete: '删除',
  },
} as const;

let app: AppBrowser | undefined;

afterEach(async () => {
  await app?.close();
  app = undefined;
});

interface OpenOptions {
  language?: Language;
  records?: InstanceRecord[];
}

/**
 * The app with the answers every test needs scripted in the page: this
 * machine's information, the status checks, and the two start commands, which
 * hand out run ids in order and keep the last one for the test.
 */
async function open({ language = 'en-US', records }: OpenOptions = {}): Promise<Page> {
  app = await launchApp();
  const { page, baseUrl } = app;
  await page.addInitScript(
    ([languageKey, recordsKey, chosen, stored, info]) => {
      window.localStorage.setItem(languageKey, chosen);
      if (stored !== null && window.localStorage.getItem(recordsKey) === null) {
        window.localStorage.setItem(recordsKey, stored);
      }
      const fake = window.__QA_FAKE_BRIDGE__!;
      const state = window as unknown as { __runs: number; __lastRunId: string };
      state.__runs = 100;
      const started = (targetOs: unknown) => {
        state.__runs += 1;
        state.__lastRunId = `run-${state.__runs}`;
        return { runId: state.__lastRunId, targetOs: targetOs ?? 'linux', mode: 'real', scriptPath: 'pipeline' };
      };
      fake.handle('get_local_system_info', () => info);
      fake.handle('start_install', (args) => started((args as { request: { targetOs?: string } }).request.targetOs));
      fake.handle('start_remote_install', (args) => started((args as { request: { targetOs?: string } }).request.targetOs));
      const up = { serviceStatus: 'running', serviceRunning: true, serviceDetail: '', gatewayReachable: true, runtimeVersion: '1.0.0',
        latestRuntimeVersion: null, updateAvailable: false, latencyMs: null, lastUpdatedMs: 0, sourceError: null };
      fake.handle('load_quorvane_dashboard_service_status', () => up);
      fake.handle('load_quorvane_remote_dashboard_service_status', () => up);
    },
    [UI_LANGUAGE_KEY, INSTANCE_RECORDS_KEY, language, records === undefined ? null : JSON.stringify(records), SYSTEM_INFO] as const,
  );
  await page.goto(`${baseUrl}/index.html`);
  await page.locator('.hero h1').waitFor();
  return page;
}

type Emitted = { [E in keyof InstallEventMap]: [E, Omit<InstallEventMap[E], 'runId'>] }[keyof InstallEventMap];

const lastRunId = (page: Page) => page.evaluate(() => (window as unknown as { __lastRunId: string }).__lastRunId);

/** Sends install events of the last started run, in order, as the native run would. */
async function emit(page: Page, events: Emitted[], runId?: string): Promise<void> {
  const id = runId ?? (await lastRunId(page));
  await page.evaluate(
    ([forRun, list]) => {
      for (const [name, payload] of list) {
        window.__QA_FAKE_BRIDGE__!.emit(name, { runId: forRun, ...payload });
      }
    },
    [id, events] as const,
  );
}

const step = (stepIndex: number, status: InstallEventMap['install:step']['status'], progress: number): Emitted => [
  'install:step',
  { stepIndex, stepTotal: 6, stepName: '', status, progress },
];
const log = (line: string, tone: InstallEventMap['install:log']['tone'] = 'muted'): Emitted => ['install:log', { stream: 'stdout', line, tone }];
const started: Emitted = ['install:started', { targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' }];
const done = (success: boolean, exitCode: number | null): Emitted => ['install:done', { success, exitCode }];

/** A whole successful run of the six steps. */
function successfulRun(): Emitted[] {
  const events: Emitted[] = [started];
  const pct = (k: number) => Math.round((k / 6) * 100);
  for (let i = 0; i < 6; i += 1) {
    events.push(
      step(i, 'waiting', pct(i)),
      log(`[installer] Preparing step ${i + 1}/6...`),
      step(i, 'running', pct(i) + 8),
      log(`[installer] ${INSTALL_STEP_LABELS[i]}...`),
      log(`step ${i + 1} output`),
      log(`[installer] ${INSTALL_STEP_LABELS[i]} completed.`),
      step(i, 'success', pct(i + 1)),
    );
  }
  events.push(done(true, 0));
  return events;
}

const continueButton = (page: Page) => page.locator('.btn-continue');

/** Turns the wheel over the installation log until it shows its top or its end. */
async function scrollLogTo(page: Page, where: 'top' | 'end'): Promise<void> {
  const panel = page.locator('.log-lines');
  await panel.hover();
  const reached = () =>
    panel.evaluate((element, top) => (top ? element.scrollTop === 0 : element.scrollHeight - element.scrollTop - element.clientHeight < 2), where === 'top');
  for (let notch = 0; notch < 400 && !(await reached()); notch += 1) {
    await page.mouse.wheel(0, where === 'top' ? -300 : 300);
  }
  await expect.poll(reached).toBe(true);
}
const storedRecords = (page: Page) =>
  page.evaluate((key) => JSON.parse(window.localStorage.getItem(key) ?? '[]') as InstanceRecord[], INSTANCE_RECORDS_KEY);

/** Waits until the record store has written a list that passes the test. */
async function storedListWhere(page: Page, test: (records: InstanceRecord[]) => boolean): Promise<InstanceRecord[]> {
  await expect.poll(async () => test(await storedRecords(page))).toBe(true);
  return storedRecords(page);
}

/** From the list through steps 0 and 1 (local), onto the installation step. */
async function toInstallStep(page: Page, language: Language, name?: string): Promise<void> {
  const text = TEXT[language];
  await page.getByRole('button', { name: text.add }).click();
  if (name !== undefined) {
    await page.locator('.tessik-seed-step input').fill(name);
  }
  await continueButton(page).click();
  await page.locator('.type-card.selected').waitFor();
  await continueButton(page).click();
  await page.locator('.install-layout').waitFor();
  await expect.poll(() => page.locator('.log-line').first().textContent()).toContain(text.taskStarted);
}

/** Continue through the steps that other screens will fill, and Finish on step 7. */
async function finishFromModels(page: Page, language: Language): Promise<void> {
  for (let n = 3; n <= 7; n += 1) {
    await page.locator(`.wizard-steps li.step-active`).getByText(new RegExp(`^${n}\\. `)).waitFor();
    await continueButton(page).click();
  }
  void language;
}

describe.each<Language>(['en-US', 'zh-CN'])('the setup wizard in %s', (language) => {
  const text = TEXT[language];

  it('adds a local instance through a scripted installation and shows its card', async () => {
    const page = await open({ language });
    await screenshots(page, `instances-empty-${language}`);

    // The button and the card offer the same thing in the same words.
    expect(await page.locator('.add-card strong').textContent()).toBe(text.addCard);
    await page.getByRole('button', { name: text.add }).click();
    await page.locator('.tessik-seed-step').waitFor();
    await screenshots(page, `wizard-step0-${language}`);
    await page.locator('.tessik-seed-step input').fill('Studio Mac');
    await continueButton(page).click();

    await page.locator('.system-info-box').getByText('Debian GNU/Linux 12 (bookworm)').waitFor();
    expect(await page.locator('.wizard-steps li').first().textContent()).toBe(text.stripFirst);
    await screenshots(page, `wizard-step1-local-${language}`);
    await continueButton(page).click();

    await page.locator('.install-layout').waitFor();
    await expect.poll(() => page.locator('.log-line').first().textContent()).toContain(text.taskStarted);
    const startCalls = await page.evaluate(() => window.__QA_FAKE_BRIDGE__!.callsOf('start_install'));
    expect(startCalls).toEqual([{ request: { targetOs: 'linux', mode: 'real' } }]);

    const run = successfulRun();
    await emit(page, run.slice(0, 12));
    await expect.poll(() => page.locator('.progress-value').textContent()).toBe('25%');
    const shownLines = await page.locator('.log-line').allTextContents();
    for (const line of text.nativeLines) {
      expect(shownLines.some((shownLine) => shownLine.endsWith(line))).toBe(true);
    }
    expect(await page.locator('.install-checklist li').evaluateAll((items) => items.map((item) => item.className))).toEqual([
      'done',
      'active',
      'pending',
      'pending',
      'pending',
      'pending',
    ]);
    expect(await continueButton(page).isDisabled()).toBe(true);
    expect(await continueButton(page).textContent()).toMatch(new RegExp(`^${text.installing.replace('.', '\\.')}\\.{0,2}$`));
    expect(await page.locator('.btn-back').isDisabled()).toBe(true);
    await screenshots(page, `wizard-step2-running-${language}`);

    await emit(page, run.slice(12));
    await expect.poll(() => page.locator('.progress-value').textContent()).toBe('100%');
    await continueButton(page).click();
    await finishFromModels(page, language);

    // Finishing opens the new instance; the tab leads back to the list.
    await page.locator('.instance-dashboard[data-card-id="#LC-001"]').waitFor();
    await page.getByRole('tab', { name: text.allTessiks }).click();
    const card = page.locator('.instance-card[data-card-id="#LC-001"]');
    await card.getByText('Studio Mac').waitFor();
    await screenshots(page, `instances-one-local-${language}`);

    const [record] = await storedListWhere(page, (list) => list.length === 1);
    expect(record).toMatchObject({
      status: 'running',
      installType: 'local',
      tessik: { name: 'Studio Mac' },
      card: { id: '#LC-001', ip: '127.0.0.1', location: 'This Machine', theme: 'leaf', status: 'ONLINE' },
      systemInfo: { computerName: 'qa-workstation', os: 'Debian GNU/Linux 12 (bookworm)' },
      connection: { host: '127.0.0.1', sshPort: 22, port: 22, username: 'root', authMethod: 'password' },
      install: { currentStep: 7, progress: 100 },
    });
    expect(record.install.tasks.map((task) => task.status)).toEqual(Array(6).fill('done'));
    expect(record.install.logs.at(-1)).toMatchObject({ text: '[installer] Install completed successfully.', tone: 'success' });
  });

  it('refuses Continue on step 1 until the remote host, port and user are usable', async () => {
    const page = await open({ language });
    await page.getByRole('button', { name: text.add }).click();
    await continueButton(page).click();
    await page.getByRole('button', { name: text.cloud }).click();

    await page.getByLabel(text.host).fill('my host;reboot');
    await page.getByLabel(text.port).fill('70000');
    await page.getByLabel(text.user, { exact: true }).fill('-oProxyCommand=sh');
    await continueButton(page).click();

    const problems = page.locator('.field-error');
    await expect.poll(() => problems.allTextContents()).toEqual([text.hostProblem, text.portProblem, text.userProblem]);
    expect(await page.locator('.vps-box').count()).toBe(1);
    await screenshots(page, `wizard-step1-remote-problems-${language}`);

    // Names the login accepts are not refused here: a host from /etc/hosts, a user with capitals and an "@".
    await page.getByLabel(text.host).fill(' my_server ');
    await page.getByLabel(text.port).fill('2222');
    await page.getByLabel(text.user, { exact: true }).fill('Jane.Doe@corp.example');
    expect(await problems.count()).toBe(0);
    await continueButton(page).click();
    await page.locator('.install-layout').waitFor();
    expect(await page.evaluate(() => window.__QA_FAKE_BRIDGE__!.callsOf('start_remote_install'))).toEqual([
      { request: { targetOs: 'linux', host: 'my_server', port: 2222, username: 'Jane.Doe@corp.example', authMethod: 'password', password: '' } },
    ]);
  });
});

describe('the installation step', () => {
  it('keeps the last 500 of 600 lines, shows a failure without a code, and shows output as text', async () => {
    const page = await open();
    await toInstallStep(page, 'en-US');

    const lines = Array.from({ length: 600 }, (_, i) => log(`line ${i + 1}`));
    await emit(page, [started, step(2, 'running', 41), log('<img src=x onerror="window.__pwned = 1">', 'warn'), ...lines]);
    await expect.poll(() => page.locator('.log-line').last().textContent()).toMatch(/\] line 600$/);
    // Only the rows near the visible part are drawn; the top of the panel holds the first line kept.
    expect(await page.locator('.log-line').count()).toBeLessThan(100);
    await screenshot(page, 'wizard-step2-long-log');
    await scrollLogTo(page, 'top');
    await expect.poll(() => page.locator('.log-line').first().textContent()).toMatch(/^\[\d\d:\d\d:\d\d\] line 101$/);

    await emit(page, [done(false, null)]);
    await expect.poll(() => page.locator('.progress-value').textContent()).toBe('96%');
    // The reader stays at the top, where the run's last line does not pull them from.
    expect(await page.locator('.log-lines').evaluate((panel) => panel.scrollTop)).toBe(0);
    await expect.poll(() => page.locator('.log-line').first().textContent()).toMatch(/\] line 101$/);
    await scrollLogTo(page, 'end');
    await expect.poll(() => page.locator('.log-line').last().textContent()).toMatch(/\[installer\] Install failed \(exit code: unknown\)\.$/);
    expect(await page.locator('.progress-value').textContent()).toBe('96%');
    expect(await page.locator('.install-checklist li').evaluateAll((items) => items.map((item) => item.className))).toEqual([
      'done',
      'done',
      'active',
      'pending',
      'pending',
      'pending',
    ]);
    expect(await continueButton(page).isDisabled()).toBe(true);
    expect(await page.locator('.btn-back').isDisabled()).toBe(false);
    // The log scrolled to its end.
    expect(await page.locator('.log-lines').evaluate((panel) => panel.scrollHeight - panel.scrollTop - panel.clientHeight)).toBeLessThan(2);
  });

  it('stays on the lines the reader scrolled back to while new ones come, and follows them again from the end', async () => {
    const page = await open();
    await toInstallStep(page, 'en-US');
    const panel = page.locator('.log-lines');
    /** The line at the top of the panel's visible part. */
    const topLine = () =>
      panel.evaluate((element) => {
        const box = element.getBoundingClientRect();
        const row = document.elementFromPoint(box.left + 20, box.top + 4)?.closest('[data-line]');
        return row?.textContent?.replace(/^\[[\d:]+\] /, '') ?? '';
      });
    const atEnd = () => panel.evaluate((element) => element.scrollHeight - element.scrollTop - element.clientHeight < 2);

    await emit(page, [started, step(2, 'running', 41), ...Array.from({ length: 450 }, (_, i) => log(`line ${i + 1}`))]);
    await expect.poll(() => page.locator('.log-line').last().textContent()).toMatch(/\] line 450$/);
    expect(await atEnd()).toBe(true);

    // A few turns of the wheel up, as a reader looks back.
    await panel.hover();
    for (let notch = 0; notch < 4; notch += 1) {
      await page.mouse.wheel(0, -120);
    }
    await expect.poll(atEnd).toBe(false);
    const reading = await topLine();
    expect(reading).toMatch(/^line \d+$/);

    // A chatty batch, then another that pushes the oldest lines out of the log.
    const height = () => panel.evaluate((element) => element.scrollHeight);
    const before = await height();
    await emit(page, Array.from({ length: 30 }, (_, i) => log(`line ${451 + i}`)));
    await expect.poll(height).toBeGreaterThan(before);
    expect(await topLine()).toBe(reading);
    // 500 lines are kept: 42 of the first ones go for 60 new ones, and what the reader looks at stays in place.
    const beforeSecond = await height();
    await emit(page, Array.from({ length: 60 }, (_, i) => log(`line ${481 + i}`)));
    await expect.poll(height).toBeGreaterThan(beforeSecond);
    // Give the batches every chance to pull the panel down before looking.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(await atEnd()).toBe(false);
    expect(await topLine()).toBe(reading);

    // Back at the end, the log follows the new lines again.
    await scrollLogTo(page, 'end');
    await emit(page, [log('line 541')]);
    await expect.poll(() => page.locator('.log-line').last().textContent()).toMatch(/\] line 541$/);
    await expect.poll(atEnd).toBe(true);
  });

  it('repaints only what changed when a step moves the progress: nothing animates after it', async () => {
    const page = await open();
    await toInstallStep(page, 'en-US');
    await emit(page, [started, step(1, 'running', 25), ...Array.from({ length: 40 }, (_, i) => log(`line ${i + 1}`))]);
    await expect.poll(() => page.locator('.log-line').last().textContent()).toMatch(/\] line 40$/);
    // The next step's progress, and what is animated the moment the page shows it.
    const animated = await page.evaluate(async (runId) => {
      const bar = document.querySelector('[role="progressbar"]')!;
      const shown = new Promise<void>((resolve) => {
        const observer = new MutationObserver(() => {
          if (bar.getAttribute('aria-valuenow') === '41') {
            observer.disconnect();
            resolve();
          }
        });
        observer.observe(bar, { attributes: true });
      });
      window.__QA_FAKE_BRIDGE__!.emit('install:step', { runId, stepIndex: 2, stepTotal: 6, stepName: '', status: 'running', progress: 41 });
      await shown;
      return document.getAnimations().map((animation) => `${animation.constructor.name} of ${(animation.effect as KeyframeEffect).target?.className}`);
    }, await lastRunId(page));
    expect(animated).toEqual([]);
  });

  it('shows markup printed by a script as text', async () => {
    const page = await open();
    await toInstallStep(page, 'en-US');
    await emit(page, [log('<img src=x onerror="window.__pwned = 1"><b>bold</b>', 'warn')]);
    await expect.poll(() => page.locator('.log-line').last().textContent()).toContain('<b>bold</b>');
    expect(await page.locator('.log-lines img, .log-lines b').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  it('shows the native error of a failed start, and starts again from step 1', async () => {
    const page = await open();
    await page.evaluate(() =>
      window.__QA_FAKE_BRIDGE__!.handle('start_install', () => {
        throw "missing install script for step 'Environment check' on target 'linux'";
      }),
    );
    await page.getByRole('button', { name: TEXT['en-US'].add }).click();
    await continueButton(page).click();
    await continueButton(page).click();

    await expect
      .poll(() => page.locator('.log-line').last().textContent())
      .toMatch(
        /\[installer\] Unable to start installation\. Please check your environment and retry\. missing install script for step 'Environment check' on target 'linux'$/,
      );
    expect(await page.locator('.progress-value').textContent()).toBe('96%');
    expect(await continueButton(page).isDisabled()).toBe(true);

    await page.evaluate(() =>
      window.__QA_FAKE_BRIDGE__!.handle('start_install', () => ({ runId: 'run-7', targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' })),
    );
    await page.locator('.btn-back').click();
    await continueButton(page).click();
    await expect.poll(() => page.locator('.log-line').first().textContent()).toContain('[installer] Installation task started.');
  });

  it('starts a new run each time Back returns to it from step 3, its title following the run', async () => {
    const page = await open();
    const title = () => page.locator('.wizard-step-title').textContent();
    await toInstallStep(page, 'en-US');
    expect(await title()).toBe('Installing Quorvane...');
    await emit(page, successfulRun());
    await expect.poll(title).toBe('Quorvane Installed');
    expect(await page.locator('.wizard-step-description').textContent()).toBe('All installation steps are complete.');
    await continueButton(page).click();
    await page.locator('.wizard-steps li.step-active').getByText(/^3\. /).waitFor();

    await page.locator('.btn-back').click();
    await expect.poll(() => page.evaluate(() => window.__QA_FAKE_BRIDGE__!.callsOf('start_install').length)).toBe(2);
    await expect.poll(title).toBe('Installing Quorvane...');
    expect(await lastRunId(page)).toBe('run-102');
    expect(await page.locator('.progress-value').textContent()).toBe('0%');
    expect(await continueButton(page).isDisabled()).toBe(true);
    expect(await page.locator('.btn-back').isDisabled()).toBe(true);

    // The first run's late events change nothing; the new run's ending shows.
    await emit(page, [done(false, 3)], 'run-101');
    await emit(page, [started, step(0, 'running', 10), done(false, 2)]);
    await expect.poll(title).toBe('Installation Failed');
    expect(await page.locator('.wizard-step-description').textContent()).toBe('Go Back to step 1, then Continue to try again.');
    expect(await page.locator('.log-line').last().textContent()).toMatch(/\[installer\] Install failed \(exit code: 2\)\.$/);
  });

  it('reads the existing configuration back once after an "already installed" run and finishes from step 2', async () => {
    const page = await open({ language: 'zh-CN' });
    // The read-back answers when the test says so.
    await page.evaluate(() => {
      const state = window as unknown as { __answerSnapshot: () => void };
      window.__QA_FAKE_BRIDGE__!.handle(
        'load_quorvane_local_setup_snapshot',
        () =>
          new Promise((resolve) => {
            state.__answerSnapshot = () =>
              resolve({
                configPath: '/root/.quorvane/quorvane.json',
                configExists: true,
                primaryModelRef: 'openai/gpt-5',
                modelProviderId: 'openai',
                modelSelectedIds: [],
                modelAuthModeByProvider: { openai: 'api-key' },
                modelBaseUrlByProvider: {},
                modelHasCredentialByProvider: { openai: true },
                modelIdsByProvider: {},
                channelProviderId: 'telegram',
                channelSettingsByProvider: { telegram: { chatId: '42' } },
                toolProviderId: null,
                toolSettingsByProvider: {},
              });
          }),
      );
    });
    await toInstallStep(page, 'zh-CN');

    await emit(page, [
      started,
      step(0, 'waiting', 0),
      step(0, 'running', 8),
      log('[installer] Existing Quorvane installation detected. Remaining steps were skipped.'),
      log('[installer] Preparing Quorvane runtime prerequisites...'),
      step(5, 'running', 91),
      log('[installer] Quorvane runtime is ready.', 'success'),
      step(5, 'success', 100),
      done(true, 0),
    ]);
    await page.locator('.install-existing-note.loading').getByText('正在同步现有的 Quorvane 配置...').waitFor();
    expect(await page.locator('.install-existing-note').textContent()).toContain('本机已安装 Quorvane');
    expect(await continueButton(page).isDisabled()).toBe(true);
    await screenshots(page, 'wizard-step2-existing-zh-CN');

    await page.evaluate(() => (window as unknown as { __answerSnapshot: () => void }).__answerSnapshot());
    await page.locator('.install-existing-note.success').getByText('现有的 Quorvane 配置已同步。').waitFor();
    expect(await continueButton(page).isDisabled()).toBe(false);
    expect(await page.evaluate(() => window.__QA_FAKE_BRIDGE__!.callsOf('load_quorvane_local_setup_snapshot').length)).toBe(1);

    // The dashboard that opens reads the configuration too, once the gateway answers; it does not answer here.
    await page.evaluate(() => window.__QA_FAKE_BRIDGE__!.handle('load_quorvane_dashboard_service_status', () => new Promise(() => {})));
    await continueButton(page).click();
    await page.locator('.instance-dashboard').waitFor();
    const [record] = await storedListWhere(page, (list) => list.length === 1);
    expect(record.install.currentStep).toBe(2);
    expect(record.models.provider).toBe('openai');
    expect(record.channel.provider).toBe('telegram');
    // A setting that telegram's catalog row has no field for is kept in the credential store.
    const chatId = record.channel.settings.chatId as unknown as { credentialRef: string };
    expect(await page.evaluate((reference) => window.__QA_FAKE_BRIDGE__!.credentials.get(reference), chatId.credentialRef)).toBe('42');
    expect(await page.evaluate(() => window.__QA_FAKE_BRIDGE__!.callsOf('load_quorvane_local_setup_snapshot').length)).toBe(1);
  });

  it('finds a run still going when the wizard is opened again for the same machine', async () => {
    const page = await open();
    await toInstallStep(page, 'en-US');
    const runId = await lastRunId(page);
    await emit(page, [started, step(1, 'running', 25)]);
    await page.locator('.close-btn').click();

    await page.getByRole('button', { name: TEXT['en-US'].add }).click();
    await continueButton(page).click();
    await continueButton(page).click();
    await expect.poll(() => page.locator('.progress-value').textContent()).toBe('25%');
    expect(await page.evaluate(() => window.__QA_FAKE_BRIDGE__!.callsOf('start_install').length)).toBe(1);

    await emit(page, successfulRun().slice(-2), runId);
    await expect.poll(() => page.locator('.progress-value').textContent()).toBe('100%');
    expect(await continueButton(page).isDisabled()).toBe(false);
  });
});

/** From the list to the given step after a scripted successful installation. */
async function installedWizardAt(page: Page, language: Language, target: number, name = 'Studio Mac'): Promise<void> {
  await toInstallStep(page, language, name);
  await emit(page, successfulRun());
  await expect.poll(() => page.locator('.progress-value').textContent()).toBe('100%');
  for (let n = 3; n <= target; n += 1) {
    await continueButton(page).click();
    await page.locator('.wizard-steps li.step-active').getByText(new RegExp(`^${n}\\. `)).waitFor();
  }
}

describe('closing the wizard once the gateway is installed', () => {
  it.each<Language>(['en-US', 'zh-CN'])('asks first, and keeps the instance as a card with what was set so far (%s)', async (language) => {
    const words =
      language === 'en-US'
        ? { question: 'Close the setup?', keep: 'Keep as card', back: 'Continue setup' }
        : { question: '关闭设置？', keep: '保留为卡片', back: '继续设置' };
    const page = await open({ language });
    await installedWizardAt(page, language, 7);
    const roleName = page.locator('.role-field[data-field="name"] input');
    await roleName.fill('Research Assistant');

    // Escape asks instead of throwing the wizard away; Escape again returns to it as it was.
    await page.keyboard.press('Escape');
    const question = page.locator('.wizard-close-question .instance-dialog');
    await question.getByText(words.question).waitFor();
    expect(await page.locator('.instance-modal').count()).toBe(1);
    await screenshots(page, `wizard-close-question-${language}`);
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    expect(await roleName.inputValue()).toBe('Research Assistant');
    await question.waitFor({ state: 'detached' });

    // The ✕ asks too; "Continue setup" goes back, "Keep as card" writes the record and opens it.
    await page.locator('.instance-modal .close-btn').click();
    await question.getByRole('button', { name: words.back }).click();
    await question.waitFor({ state: 'detached' });
    expect(await page.locator('.instance-modal').count()).toBe(1);
    await page.locator('.instance-modal .close-btn').click();
    await question.getByRole('button', { name: words.keep }).click();
    await page.locator('.instance-dashboard[data-card-id="#LC-001"]').waitFor();
    const [record] = await storedListWhere(page, (list) => list.length === 1);
    expect(record).toMatchObject({ tessik: { name: 'Studio Mac' }, install: { currentStep: 7, progress: 100 }, role: { name: 'Research Assistant' } });
  });

  it('closes without a card only when told to, and closes at once before anything was installed', async () => {
    const page = await open();
    await page.getByRole('button', { name: TEXT['en-US'].add }).click();
    await page.keyboard.press('Escape');
    await page.locator('.instance-modal').waitFor({ state: 'detached' });

    await installedWizardAt(page, 'en-US', 4);
    await page.keyboard.press('Escape');
    await page.locator('.wizard-close-question').getByRole('button', { name: 'Close without card' }).click();
    await page.locator('.instance-modal').waitFor({ state: 'detached' });
    expect(await storedRecords(page)).toEqual([]);
  });
});

describe('the view restarted after its web process ended', () => {
  /** What the window host does: the page loaded again, marked as restarted. */
  async function restartView(page: Page): Promise<void> {
    const address = new URL(page.url());
    address.search = '?view-restarted=1';
    await page.goto(address.toString());
    await page.locator('.hero h1').waitFor();
  }

  it.each<Language>(['en-US', 'zh-CN'])('brings a wizard under way back at its step, with what was typed (%s)', async (language) => {
    const words =
      language === 'en-US'
        ? { note: 'The view stopped unexpectedly and was restarted. Your setup was restored at the step it had reached.' }
        : { note: '界面意外停止，已重新启动。 设置已恢复到之前进行到的步骤。' };
    const page = await open({ language });
    await installedWizardAt(page, language, 3, 'Restored Mac');
    await page.locator('.models-form-label input').first().fill('sk-typed-before-the-crash');

    await restartView(page);
    const note = page.locator('.wizard-restored-note');
    await note.waitFor();
    expect((await note.textContent())?.trim()).toBe(words.note);
    expect(await page.locator('.wizard-steps li.step-active').textContent()).toMatch(/^3\. /);
    expect(await page.locator('.models-form-label input').first().inputValue()).toBe('sk-typed-before-the-crash');
    // The mark is read once: a later reload is no restart.
    expect(new URL(page.url()).search).toBe('');
    // Secrets stay out of the stored files: only the session's storage holds what the wizard keeps.
    expect(await page.evaluate(() => JSON.stringify(window.localStorage))).not.toContain('sk-typed-before-the-crash');
    await screenshots(page, `wizard-restored-step3-${language}`);

    // The installation it had finished goes into the record as it was.
    for (let n = 4; n <= 7; n += 1) {
      await continueButton(page).click();
      await page.locator('.wizard-steps li.step-active').getByText(new RegExp(`^${n}\\. `)).waitFor();
    }
    await continueButton(page).click();
    await page.locator('.instance-dashboard[data-card-id="#LC-001"]').waitFor();
    const [record] = await storedListWhere(page, (list) => list.length === 1);
    expect(record).toMatchObject({ tessik: { name: 'Restored Mac' }, install: { currentStep: 7, progress: 100 } });
    expect(record.install.logs.at(-1)).toMatchObject({ text: '[installer] Install completed successfully.' });
    expect(await page.evaluate(() => window.sessionStorage.length)).toBe(0);
  });

  it('follows a running installation again by its run id, with Back as a way out', async () => {
    const page = await open();
    await toInstallStep(page, 'en-US');
    const runId = await lastRunId(page);
    await emit(page, [started, step(1, 'running', 25), log('before the crash')]);
    await expect.poll(() => page.locator('.progress-value').textContent()).toBe('25%');

    await restartView(page);
    await page.locator('.wizard-restored-note').getByText('lines it printed while the view was down are not shown', { exact: false }).waitFor();
    // It goes on from where it was, not from a fresh start.
    expect(await page.locator('.progress-value').textContent()).toBe('25%');
    expect((await page.locator('.log-line').allTextContents()).filter((line) => line.includes('Installation task started.'))).toHaveLength(1);
    expect(await page.locator('.btn-back').isDisabled()).toBe(false);
    await emit(page, successfulRun().slice(-8), runId);
    await expect.poll(() => page.locator('.progress-value').textContent()).toBe('100%');
    expect(await continueButton(page).isDisabled()).toBe(false);
    expect(await page.evaluate(() => window.__QA_FAKE_BRIDGE__!.callsOf('start_install').length)).toBe(0);
  });

  it('starts a new run after Back from one whose end came while the view was down', async () => {
    const page = await open();
    await toInstallStep(page, 'en-US');
    await emit(page, [started, step(2, 'running', 40)]);
    await expect.poll(() => page.locator('.progress-value').textContent()).toBe('40%');

    // Its done event went while nobody listened: nothing will end it here.
    await restartView(page);
    await page.locator('.wizard-restored-note').waitFor();
    expect(await page.locator('.progress-value').textContent()).toBe('40%');
    await page.locator('.btn-back').click();
    await page.locator('.type-card.selected').waitFor();
    await continueButton(page).click();
    await expect.poll(() => page.evaluate(() => window.__QA_FAKE_BRIDGE__!.callsOf('start_install').length)).toBe(1);
    await expect.poll(() => page.locator('.progress-value').textContent()).toBe('0%');
    expect(await page.locator('.btn-back').isDisabled()).toBe(true);
  });

  it('says so on the list when no wizard was under way', async () => {
    const page = await open({ records: [localRecord()] });
    await restartView(page);
    await page.locator('.view-restarted-notice').getByText('The view stopped unexpectedly and was restarted.').waitFor();
    expect(await page.locator('.instance-modal').count()).toBe(0);
    await screenshots(page, 'instances-view-restarted');
    await page.locator('.view-restarted-notice button').click();
    await page.locator('.view-restarted-notice').waitFor({ state: 'detached' });
  });
});

describe('the instance list', () => {
  const seededLocal = () => localRecord({ createdAt: '2024-12-01T10:00:00.000Z', tessik: { name: 'Local Node 01', description: '' } });

  it('updates the one local instance when a second is added, after the notice and the rename question', async () => {
    const page = await open({ records: [seededLocal()] });
    const dialogs: { type: string; message: string }[] = [];
    page.on('dialog', (dialog) => {
      dialogs.push({ type: dialog.type(), message: dialog.message() });
      void dialog.accept();
    });
    await page.locator('.instance-card[data-card-id="#LC-001"]').waitFor();

    await toInstallStep(page, 'en-US', 'Workstation');
    await emit(page, successfulRun());
    await expect.poll(() => page.locator('.progress-value').textContent()).toBe('100%');
    await continueButton(page).click();
    await finishFromModels(page, 'en-US');

    await page.locator('.instance-dashboard').waitFor();
    expect(dialogs).toEqual([
      { type: 'alert', message: 'A local tessik instance already exists. The existing instance will be updated instead of creating a new one.' },
      {
        type: 'confirm',
        message:
          'A local tessik named "Local Node 01" already exists.\n\nSelect OK to rename it to "Workstation".\nSelect Cancel to keep the original name and update other settings.',
      },
    ]);
    const records = await storedListWhere(page, (list) => list[0]?.card.title === 'Workstation');
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({ id: 'local-record', createdAt: '2024-12-01T10:00:00.000Z', card: { id: '#LC-001' } });
  });

  it('never gives a deleted remote id to a new instance, and sends only the chosen secret', async () => {
    const remote = (n: number) =>
      sampleRecord({
        id: `remote-${n}`,
        tessik: { name: `Cloud VPS - 0${n}`, description: '' },
        card: { ...sampleRecord().card, id: `#CV-00${n}`, title: `Cloud VPS - 0${n}` },
      });
    const page = await open({ records: [remote(1), remote(2)] });
    const consoleTexts: string[] = [];
    page.on('console', (message) => consoleTexts.push(message.text()));
    const password = 'Pa55-word-never-shown';

    async function deleteCard(id: string) {
      const card = page.locator(`.instance-card[data-card-id="${id}"]`);
      // Escape closes the menu, and the focus stays on its gear for another try.
      await card.locator('.card-gear').click();
      await card.getByRole('menu').waitFor();
      await page.keyboard.press('Escape');
      await card.getByRole('menu').waitFor({ state: 'detached' });
      expect(await card.locator('.card-gear').evaluate((gear) => gear === document.activeElement)).toBe(true);
      expect(await card.locator('.card-gear').getAttribute('aria-expanded')).toBe('false');
      await card.locator('.card-gear').click();
      await card.getByRole('menuitem', { name: 'Delete' }).click();
      await page.locator('.instance-dialog').waitFor();
      await screenshot(page, 'instances-delete-dialog');
      await page.locator('.instance-dialog').getByRole('button', { name: 'Delete' }).click();
      await card.waitFor({ state: 'detached' });
    }

    async function addRemote(name: string, method: 'password' | 'ssh'): Promise<void> {
      await page.getByRole('button', { name: TEXT['en-US'].add }).click();
      await page.locator('.tessik-seed-step input').fill(name);
      await continueButton(page).click();
      await page.getByRole('button', { name: TEXT['en-US'].cloud }).click();
      await page.getByLabel('IP Address or Hostname').fill('  vps.example.com ');
      await page.getByLabel('Username', { exact: true }).fill('');
      // A secret of the other method typed first must not travel.
      await page.getByLabel('Authentication Method').selectOption(method === 'password' ? 'ssh' : 'password');
      if (method === 'password') {
        await page.getByLabel('SSH Private Key').fill('-----BEGIN OPENSSH PRIVATE KEY-----\nAAAAabandonedkey\n-----END OPENSSH PRIVATE KEY-----');
        await page.getByLabel('Authentication Method').selectOption('password');
        await page.getByLabel('Password', { exact: true }).fill(password);
      } else {
        await page.getByLabel('Password', { exact: true }).fill('abandoned-password');
        await page.getByLabel('Authentication Method').selectOption('ssh');
        await page.getByLabel('SSH Private Key').fill('-----BEGIN OPENSSH PRIVATE KEY-----\nAAAAchosenkeybody\n-----END OPENSSH PRIVATE KEY-----');
      }
      await continueButton(page).click();
      await page.locator('.install-layout').waitFor();
      // A script that prints the secret it was given.
      const typed = method === 'password' ? password : 'AAAAchosenkeybody';
      await emit(page, [log(`debug: login with ${typed}`), ...successfulRun()]);
      await expect.poll(() => page.locator('.progress-value').textContent()).toBe('100%');
      // The log draws the rows near what it shows: the secret's line is near its top.
      await scrollLogTo(page, 'top');
      expect(await page.locator('.log-lines').textContent()).toContain('debug: login with ••••••');
      expect(await page.locator('.log-lines').textContent()).not.toContain(typed);
      await continueButton(page).click();
      await finishFromModels(page, 'en-US');
      await page.locator('.instance-dashboard').waitFor();
      await page.getByRole('tab', { name: 'All Tessiks' }).click();
    }

    await page.locator('.instance-card[data-card-id="#CV-002"]').waitFor();
    await deleteCard('#CV-002');
    await addRemote('Third', 'password');
    await page.locator('.instance-card[data-card-id="#CV-003"]').getByText('Third').waitFor();
    await deleteCard('#CV-003');
    await addRemote('Fourth', 'ssh');
    await page.locator('.instance-card[data-card-id="#CV-004"]').getByText('Fourth').waitFor();
    await screenshots(page, 'instances-remote');

    expect(await page.evaluate(() => window.__QA_FAKE_BRIDGE__!.callsOf('start_remote_install'))).toEqual([
      { request: { targetOs: 'linux', host: 'vps.example.com', port: 22, username: 'root', authMethod: 'password', password } },
      {
        request: {
          targetOs: 'linux',
          host: 'vps.example.com',
          port: 22,
          username: 'root',
          authMethod: 'ssh',
          sshPrivateKey: '-----BEGIN OPENSSH PRIVATE KEY-----\nAAAAchosenkeybody\n-----END OPENSSH PRIVATE KEY-----',
        },
      },
    ]);
    const records = await storedListWhere(page, (list) => list.length === 2 && list[0].card.id === '#CV-004');
    expect(records.map((record) => record.card.id)).toEqual(['#CV-004', '#CV-001']);
    const everything = await page.evaluate(() => JSON.stringify({ ...window.localStorage }));
    for (const secret of [password, 'AAAAchosenkeybody', 'abandoned']) {
      expect(everything).not.toContain(secret);
      expect(consoleTexts.join('\n')).not.toContain(secret);
    }
  });

  it('offers to reinstall an uninstalled instance instead of opening it', async () => {
    const uninstalled = sampleRecord({ id: 'gone', status: 'uninstalled' });
    const page = await open({ records: [uninstalled], language: 'zh-CN' });
    const card = page.locator('.instance-card[data-card-id="#CV-001"]');
    await card.getByRole('button', { name: '重新安装' }).waitFor();
    await card.click();
    await page.locator('.instance-dialog').getByText('这个 Tessik 已从目标机器/服务器卸载', { exact: false }).waitFor();
    // The prompt is named for what it offers.
    await page.getByRole('dialog', { name: '重新安装 Tessik' }).waitFor();
    await screenshot(page, 'instances-reinstall-prompt-zh-CN');

    await page.locator('.instance-dialog').getByRole('button', { name: '立即重新安装' }).click();
    await page.locator('.install-layout').waitFor();
    expect(await page.evaluate(() => window.__QA_FAKE_BRIDGE__!.callsOf('start_remote_install'))).toEqual([
      {
        request: {
          targetOs: 'linux',
          host: '203.0.113.5',
          port: 22,
          username: 'root',
          authMethod: 'password',
          password: 'ssh-password-of-gone',
        },
      },
    ]);
    expect(await page.locator('.instance-dialog').count()).toBe(0);
  });
});
