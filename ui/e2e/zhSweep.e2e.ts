import type { Page } from 'playwright-core';
import QRCode from 'qrcode';
import { afterEach, describe, expect, it } from 'vitest';

import { UI_LANGUAGE_KEY } from '../src/i18n/language';
import { INSTANCE_RECORDS_KEY } from '../src/instanceRecords/recordStore';
import { sampleRecord } from '../src/testing/instanceRecordFixtures';
import { type AppBrowser, launchApp } from './support/browser';
import { answer, callCount, callsOf, fail, localRecord, type OpenOptions, openScripted, release, remoteRecord, SERVICE_UP, skillStatus, untilHeld } from './support/scripted';
import { ChineseSweep, textFindings } from './support/zhSweep';

// Every screen of the app in Chinese, against the fake bridge: each visit
// reads what the screen shows (text, placeholders, titles, labels, and the
// notice and question boxes it raises) and fails on a raw translation key or
// on English where the tables have Chinese, naming the screen and the text.

const WAIT = { timeout: 20_000 };

let app: AppBrowser | undefined;

afterEach(async () => {
  await app?.close();
  app = undefined;
});

async function open(options: Omit<OpenOptions, 'language'>): Promise<{ page: Page; sweep: ChineseSweep }> {
  const opened = await openScripted({ ...options, language: 'zh-CN' });
  app = opened.app;
  const sweep = new ChineseSweep(opened.page);
  return { page: opened.page, sweep };
}

function expectNoFindings(sweep: ChineseSweep): void {
  // A visit that checked no screen would have nothing to find.
  expect(sweep.screens.length).toBeGreaterThan(0);
  expect(sweep.report(), `screens checked: ${sweep.screens.join(', ')}; the Chinese is at ${sweep.entries().join(', ') || '-'}`).toEqual([]);
}

const SERVICE = { ...SERVICE_UP, latencyMs: 42 };

const SNAPSHOT = {
  configPath: '/home/qa/.quorvane/quorvane.json',
  configExists: true,
  primaryModelRef: 'openai/gpt-5.4',
  modelProviderId: 'openai',
  modelSelectedIds: ['gpt-5.4'],
  modelAuthModeByProvider: { openai: 'api-key' },
  modelBaseUrlByProvider: {},
  modelHasCredentialByProvider: { openai: true },
  modelIdsByProvider: { openai: ['gpt-5.4', 'gpt-4o'] },
  channelProviderId: 'telegram',
  channelSettingsByProvider: {},
  toolProviderId: 'brave',
  toolSettingsByProvider: {},
};

const SKILL_STATUSES = [
  skillStatus('weather', { status: 'success', installed: true, eligible: true, message: 'Skill is enabled and ready.' }),
  skillStatus('github', { installed: true, eligible: true, disabled: true, message: 'Skill is currently disabled.' }),
  skillStatus('notion', { status: 'error', message: 'Skill requirements are missing.' }),
];

const AGENT_MAIN = {
  id: 'main',
  workspace: '~/.quorvane/workspace',
  agentDir: '~/.quorvane/agents/main',
  model: 'openai/gpt-5.4',
  modelProvider: 'openai',
  modelName: 'gpt-5.4',
  bindingsCount: 1,
  isDefault: true,
  routes: ['telegram'],
};

/** This machine's instance with models, a channel, a tool and a role set up. */
const dashboardRecord = () =>
  localRecord({
    role: { name: 'Ada', title: 'Research Assistant', responsibilities: 'Finds sources.', traits: 'Calm.' },
    models: {
      ...localRecord().models,
      provider: 'openai',
      selectedModelIds: ['gpt-5.4', 'gpt-4o'],
      defaultModelRef: 'openai/gpt-5.4',
      cachedProviders: [{ providerId: 'openai', authMode: 'api-key', baseUrl: 'https://api.openai.com/v1', hasCredential: true, selectedModelIds: ['gpt-5.4', 'gpt-4o'] }],
      providerStatus: { openai: 'success' },
    },
    channel: {
      provider: 'telegram',
      settings: { chatId: '-1001', title: 'Ops Room' },
      settingsByProvider: { telegram: { chatId: '-1001', title: 'Ops Room' } },
      tested: true,
      testedByProvider: { telegram: true },
      providerStatus: { telegram: 'success' },
    },
  });

const uninstalledRecord = () =>
  sampleRecord({
    id: 'gone-record',
    status: 'uninstalled',
    tessik: { name: 'Old box', description: '' },
    card: {
      id: '#CV-002',
      title: 'Cloud VPS - 02',
      ip: '198.51.100.7',
      location: 'Remote Data Center',
      status: 'OFFLINE',
      metricLabel: 'STATUS',
      metricValue: 'UNINSTALLED',
      theme: 'globe',
    },
    connection: { host: '198.51.100.7', password: 'ssh-password-of-gone' },
  });

/** Chooses each catalog row of a step in turn and checks its form (one picture for the step is enough). */
async function everyRow(page: Page, sweep: ChineseSweep, screen: string, buttons: string, idAttribute: string, form: (id: string) => string): Promise<void> {
  const ids = await page.locator(buttons).evaluateAll((items, name) => items.map((item) => item.getAttribute(name) ?? ''), idAttribute);
  expect(ids.length).toBeGreaterThan(0);
  for (const id of ids) {
    await page.locator(`${buttons}[${idAttribute}="${id}"]`).click();
    await page.locator(form(id)).waitFor();
    await sweep.check(`${screen}-${id}`, { picture: false });
  }
}

/** Closes what a step may or may not have left open, without waiting for it. */
async function clickIfShown(page: Page, selector: string): Promise<void> {
  const target = page.locator(selector).first();
  if ((await target.count()) > 0 && (await target.isVisible()) && (await target.isEnabled())) {
    await target.click();
  }
}

type InstallEvent = [string, Record<string, unknown>];

async function emitInstall(page: Page, events: InstallEvent[], runId = 'run-1'): Promise<void> {
  await page.evaluate(
    ([forRun, list]) => {
      for (const [name, payload] of list) {
        window.__QA_FAKE_BRIDGE__!.emit(name, { runId: forRun, ...payload });
      }
    },
    [runId, events] as const,
  );
}

const started: InstallEvent = ['install:started', { targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' }];
const step = (stepIndex: number, status: string, progress: number): InstallEvent => [
  'install:step',
  { stepIndex, stepTotal: 6, stepName: '', status, progress },
];
const log = (line: string, tone = 'muted'): InstallEvent => ['install:log', { stream: 'stdout', line, tone }];

describe('the checker', () => {
  // What each rule catches, on texts a screen could show.
  it.each([
    ['a raw app key', 'app.add_new_tessik', ['raw key']],
    ['a raw catalog key inside a line', '名称 catalog.channel_provider.feishu.label', ['raw key']],
    ['an English text with Chinese', 'Add New Tessik', ['English with a Chinese entry']],
    ['an English field label with its colon', 'Computer Name:', ['English with a Chinese entry']],
    ['a fixed English prefix before an error text', 'Failed to load backup list. E42', ['English with a Chinese entry']],
    ['an English fallback phrase', 'Web Tools', ['English with a Chinese entry']],
    ['Chinese', '全部 Tessiks', []],
    ['a product name', 'Quorvane', []],
    ['a mail address that ends in .app', 'support@brennic.app', []],
    ['a catalog text kept in English', 'Telegram', []],
    ['a Chinese line that quotes a catalog name holding an English phrase', '月之暗面 Moonshot AI (Kimi K2.5)', []],
    ['a gateway id', 'openai/gpt-5.4', []],
  ])('finds %s', (_name, text, problems) => {
    expect(textFindings('screen', { text, where: 'p' }).map((finding) => finding.problem)).toEqual(problems);
  });

  it('reads what a page shows and nothing it hides, and lets a catalog label through only in its form', async () => {
    app = await launchApp();
    const { page, baseUrl } = app;
    await page.goto(`${baseUrl}/index.html`);
    await page.evaluate(() => {
      document.body.innerHTML = `
        <p>Add New Tessik</p>
        <p hidden>Delete Tessik</p>
        <p style="visibility: hidden">Backup</p>
        <input placeholder="Enter password" />
        <button aria-label="Close">×</button>
        <select><option>Security</option></select>
        <div class="settings-field"><label>Password</label></div>
        <p>Password</p>
        <p>app.about</p>`;
    });
    const sweep = new ChineseSweep(page);
    await sweep.check('page', { picture: false });
    expect(sweep.report()).toEqual([
      'page: English with a Chinese entry: "Add New Tessik" (p)',
      'page: English with a Chinese entry: "Security" (option)',
      'page: English with a Chinese entry: "Password" (p)',
      'page: raw key: "app.about" (p)',
      'page: English with a Chinese entry: "Enter password" (input[placeholder])',
      'page: English with a Chinese entry: "Close" (button[aria-label])',
    ]);
  });
});

describe('every screen in Chinese', () => {
  it('the instance list, its dialogs, the other tabs', async () => {
    const { page, sweep } = await open({ records: [] });
    await sweep.check('instances-empty');

    await page.getByRole('tab', { name: '技能' }).click();
    await page.locator('.skills-hub-error').waitFor(WAIT);
    await sweep.check('skill-hub-failed');
    await page.getByRole('tab', { name: '关于' }).click();
    await sweep.check('about');
    await app!.close();

    const opened = await open({ records: [localRecord(), remoteRecord(), uninstalledRecord()] });
    const list = opened.page;
    const listSweep = opened.sweep;
    await list.locator('.instance-card').nth(2).waitFor();
    await listSweep.check('instances-three');
    const address = new URL(list.url());
    address.search = '?view-restarted=1';
    await list.goto(address.toString());
    await list.locator('.view-restarted-notice').waitFor(WAIT);
    await listSweep.check('instances-view-restarted');
    await list.locator('.view-restarted-notice button').click();

    await list.locator('.instance-card[data-card-id="#LC-001"] .card-gear').click();
    await list.locator('.card-menu').waitFor();
    await listSweep.check('instances-card-menu');
    await list.locator('.card-menu-delete').click();
    await list.locator('.instance-dialog').waitFor();
    await listSweep.check('instances-delete-dialog');
    await list.locator('.dialog-cancel').click();

    await list.locator('.instance-card[data-card-id="#CV-002"]').click();
    await list.locator('.instance-dialog').waitFor();
    await listSweep.check('instances-reinstall-dialog');
    await list.locator('.instance-dialog .dialog-primary').click();
    await list.locator('.instance-modal').waitFor();
    await listSweep.check('wizard-reinstall');
    expectNoFindings(sweep);
    expectNoFindings(listSweep);
  });

  it('every step of the wizard, with the installation running, failed and done', async () => {
    // This machine as the native side describes it, in the shapes the front end translates.
    const machine = {
      computerName: 'qa',
      operatingSystem: 'Debian GNU/Linux 12 (bookworm)',
      cpu: 'AMD EPYC (8 logical cores)',
      memory: '23.5 GB total / 20.3 GB available',
      availableStorage: '72.8 GB free / 252.0 GB total',
    };
    const { page, sweep } = await open({
      records: [],
      answers: {
        start_install: { value: { runId: 'run-1', targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' } },
        get_local_system_info: { value: machine },
      },
    });
    await page.locator('.hero .add-btn').click();
    await page.locator('.tessik-seed-step').waitFor();
    await sweep.check('wizard-0-name');

    await page.locator('.btn-continue').click();
    await page.locator('.system-info-box').getByText('Debian GNU/Linux 12 (bookworm)').waitFor();
    await sweep.check('wizard-1-local');
    expect(await page.locator('.system-info-box dd').allTextContents()).toEqual([
      'qa',
      'Debian GNU/Linux 12 (bookworm)',
      'AMD EPYC（8 逻辑核心）',
      '总计 23.5 GB / 可用 20.3 GB',
      '可用 72.8 GB / 总计 252.0 GB',
    ]);
    await page.locator('.type-card').nth(1).click();
    await page.locator('.vps-box').waitFor();
    await sweep.check('wizard-1-remote');
    await page.locator('.btn-continue').click();
    await page.locator('.field-error').first().waitFor();
    await sweep.check('wizard-1-remote-problems');
    await page.locator('.vps-box select').selectOption('ssh');
    await page.locator('.vps-box textarea').waitFor();
    await sweep.check('wizard-1-remote-key');
    await page.locator('.type-card').nth(0).click();

    await page.locator('.btn-continue').click();
    await page.locator('.install-layout').waitFor();
    await expect.poll(() => callCount(page, 'start_install'), WAIT).toBe(1);
    await sweep.check('wizard-2-starting');
    await emitInstall(page, [started, step(0, 'success', 17), step(1, 'running', 25), log('step output')]);
    await expect.poll(() => page.locator('.progress-value').textContent(), WAIT).toBe('25%');
    await sweep.check('wizard-2-running');
    await emitInstall(page, [log('npm ERR! network', 'error'), ['install:done', { success: false, exitCode: 1 }]]);
    await expect.poll(() => page.locator('.btn-back').isDisabled(), WAIT).toBe(false);
    await sweep.check('wizard-2-failed');

    // Back to step 1 and a second run, which succeeds.
    await page.evaluate(() =>
      window.__QA_FAKE_BRIDGE__!.handle('start_install', () => ({ runId: 'run-2', targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' })),
    );
    await page.locator('.btn-back').click();
    await page.locator('.btn-continue').click();
    await expect.poll(() => callCount(page, 'start_install'), WAIT).toBe(2);
    const done: InstallEvent[] = [started];
    for (let i = 0; i < 6; i += 1) {
      done.push(step(i, 'success', Math.round(((i + 1) / 6) * 100)));
    }
    done.push(['install:done', { success: true, exitCode: 0 }]);
    await emitInstall(page, done, 'run-2');
    await expect.poll(() => page.locator('.btn-continue').isDisabled(), WAIT).toBe(false);
    await sweep.check('wizard-2-done');

    await page.locator('.btn-continue').click();
    await page.locator('.models-step').waitFor();
    await sweep.check('wizard-3-models');
    await everyRow(page, sweep, 'wizard-3-models', '.models-provider-btn', 'data-provider-id', (id) => `.engine-card[data-provider-id="${id}"]`);
    await page.locator('.btn-continue').click();
    await page.locator('.wizard-steps li.step-active').getByText(/^4\. /).waitFor();
    await sweep.check('wizard-4-channel');
    await everyRow(page, sweep, 'wizard-4-channel', '.channel-step .channel-provider-btn', 'data-channel-id', (id) => `.channel-config-card[data-channel-id="${id}"]`);
    await page.locator('.btn-continue').click();
    await page.locator('.wizard-steps li.step-active').getByText(/^5\. /).waitFor();
    await sweep.check('wizard-5-skills');
    await page.locator('.btn-continue').click();
    await page.locator('.wizard-steps li.step-active').getByText(/^6\. /).waitFor();
    await sweep.check('wizard-6-tools');
    await everyRow(page, sweep, 'wizard-6-tools', '.tools-provider-btn', 'data-tool-id', (id) => `.channel-config-card[data-tool-id="${id}"]`);
    await page.locator('.btn-continue').click();
    await page.locator('.role-step').waitFor();
    await sweep.check('wizard-7-role');
    await page.keyboard.press('Escape');
    await page.locator('.wizard-close-question .instance-dialog').waitFor(WAIT);
    await sweep.check('wizard-7-close-question');
    await page.keyboard.press('Escape');
    await page.locator('.wizard-close-question').waitFor({ state: 'detached', ...WAIT });

    // The page loaded again after its process ended: the wizard comes back on step 7, saying so.
    const address = new URL(page.url());
    address.search = '?view-restarted=1';
    await page.goto(address.toString());
    await page.locator('.wizard-restored-note').waitFor(WAIT);
    await sweep.check('wizard-7-restored');
    expectNoFindings(sweep);
  });

  it('every section of the dashboard with its dialogs', async () => {
    const now = Date.UTC(2026, 1, 3, 7, 4, 5);
    const alert = (id: string, tone: string, autoFixSupported: boolean) => ({
      id,
      title: `Finding ${id}`,
      detail: 'gateway detail text',
      tone,
      autoFixSupported,
      timestampMs: now,
    });
    const backupDir = '/data/backups/local-record';
    const archive = (fileName: string) => ({ fileName, filePath: `${backupDir}/${fileName}`, createdAtMs: now, sizeBytes: 2_400_000 });
    const qrDataUrl = await QRCode.toDataURL('https://wa.example.test/pair/qa-session', { margin: 1, width: 320 });
    const { page, sweep } = await open({
      records: [dashboardRecord()],
      answers: {
        load_quorvane_dashboard_service_status: {
          value: { ...SERVICE, latestRuntimeVersion: '2026.2.10', updateAvailable: true },
        },
        load_quorvane_local_setup_snapshot: { value: SNAPSHOT },
        load_quorvane_dashboard_security_alerts: {
          value: { alerts: [alert('a', 'danger', true), alert('b', 'warning', false)], lastUpdatedMs: now, sourceError: null },
        },
        load_quorvane_skills_status: { value: { statuses: SKILL_STATUSES } },
        load_quorvane_agents_list: { value: { agents: [AGENT_MAIN, { ...AGENT_MAIN, id: 'ops-bot', isDefault: false, bindingsCount: 0, routes: [] }] } },
        delete_quorvane_agent: { hold: true },
        apply_quorvane_skill: { hold: true },
        save_quorvane_primary_model: { value: { configPath: '/home/qa/.quorvane/quorvane.json', backupPath: null, primaryModel: 'openai/gpt-4o' } },
        list_quorvane_backups: { value: { backupDir, backups: [archive('quorvane_full_backup_20260203_150405.tar.gz')] } },
        create_quorvane_backup: { hold: true },
        repair_quorvane_security_config_with_request: { hold: true },
        uninstall_quorvane_local: { hold: true },
        run_quorvane_channel_login: { value: { success: true, message: 'Opened terminal for channel login. Complete the QR scan there and keep the terminal open until the login finishes.' } },
        start_quorvane_channel_qr_login: { value: { providerId: 'whatsapp', qrDataUrl, sessionKey: 'wa-1', message: 'QR login started.' } },
        wait_quorvane_channel_qr_login: { hold: true },
        run_model_auth_login: { value: { success: true, message: 'Opened terminal for OAuth login. Complete the authorization there, then return to Quorvane.', output: null } },
        check_model_auth_status: { hold: true },
        start_weixin_inline_login: { value: { sessionId: 'weixin-1', providerId: 'quorvane-weixin', message: 'Started Weixin login session. Waiting for QR output...' } },
        get_weixin_inline_login_status: {
          value: {
            sessionId: 'weixin-1',
            providerId: 'quorvane-weixin',
            status: 'waiting',
            message: 'Scan the QR code with Weixin.',
            logs: 'Checking Weixin plugin...\nhttps://liteapp.weixin.qq.com/q/7GiQu1?qrcode=qa-login&bot_type=3',
            loginUrl: 'https://liteapp.weixin.qq.com/q/7GiQu1?qrcode=qa-login&bot_type=3',
            success: false,
            finished: false,
          },
        },
      },
    });
    await page.locator('.instance-card[data-card-id="#LC-001"]').click();
    await page.locator('.instance-dashboard[data-card-id="#LC-001"]').waitFor();
    await expect.poll(() => page.locator('.service-update').count(), WAIT).toBe(1);
    await expect.poll(() => page.locator('.alerts-panel .alert-item').count(), WAIT).toBe(2);
    await sweep.check('dashboard-overview');

    const section = async (id: string) => {
      await page.locator(`.dashboard-menu-item[data-section="${id}"]`).click();
      await page.locator(`.instance-dashboard[data-section="${id}"]`).waitFor();
    };

    await section('agents');
    await page.locator('.agent-card').first().waitFor(WAIT);
    await sweep.check('dashboard-agents');
    await page.locator('.agent-card[data-agent-name="main"] .agent-status-btn').click();
    await page.locator('.agent-dialog').waitFor();
    await sweep.check('dashboard-agents-edit-dialog');
    await page.locator('.agent-dialog-mask').click({ position: { x: 5, y: 5 } });
    await page.locator('.agent-dialog').waitFor({ state: 'detached' });
    await page.locator('.dashboard-main-action').first().click();
    await page.locator('.agent-dialog').waitFor();
    await sweep.check('dashboard-agents-add-dialog');
    await page.locator('.agent-dialog-mask').click({ position: { x: 5, y: 5 } });
    await page.locator('.agent-dialog').waitFor({ state: 'detached' });
    await page.locator('.agent-card[data-agent-name="ops-bot"] .agent-status-btn').click();
    await page.locator('.agent-delete-btn').click();
    await page.locator('.agent-delete-name').waitFor();
    await sweep.check('dashboard-agents-delete-dialog');
    await page.locator('.agent-delete-mask .dialog-danger').click();
    await expect.poll(async () => (await callsOf(page, 'delete_quorvane_agent')).length, WAIT).toBe(1);
    await sweep.check('dashboard-agents-deleting');
    await fail(page, 'delete_quorvane_agent', 'E-delete-agent: exit 7');
    await page.locator('.agent-delete-error').waitFor(WAIT);
    await sweep.check('dashboard-agents-delete-failed');
    await page.locator('.agent-delete-mask .dialog-cancel').click();
    await page.locator('.agent-delete-mask').waitFor({ state: 'detached' });
    await page.locator('.agent-dialog-mask').click({ position: { x: 5, y: 5 } });
    await page.locator('.agent-dialog').waitFor({ state: 'detached' });

    await section('models');
    await page.locator('.models-overview-page').waitFor();
    await sweep.check('dashboard-models');
    await page.locator('.models-overview-tag[data-model-ref="openai/gpt-4o"]').click();
    await sweep.check('dashboard-models-default-picked');
    await page.locator('.models-update-btn').click();
    await expect.poll(() => callCount(page, 'save_quorvane_primary_model'), WAIT).toBe(1);
    await page.locator('.models-save-message').first().waitFor(WAIT);
    await sweep.check('dashboard-models-default-updated');
    await page.locator('.models-add-btn').click();
    await page.locator('.models-add-dialog').waitFor();
    await sweep.check('dashboard-models-add-dialog');
    await page.locator('.models-provider-select-card select').selectOption('openai-codex');
    await page.locator('.models-add-dialog .engine-card[data-provider-id="openai-codex"]').waitFor();
    await sweep.check('dashboard-models-add-oauth');
    await page.locator('.models-add-dialog .config-action-btn.secondary').click();
    await page.locator('.models-add-dialog .models-save-message').first().waitFor(WAIT);
    await sweep.check('dashboard-models-oauth-terminal');
    await page.locator('.models-add-dialog .delete-cancel-btn').click();

    await section('channel');
    await sweep.check('dashboard-channel');
    await page.locator('.channel-overview-card[data-channel-id="telegram"]').click();
    await page.locator('.channel-add-dialog').waitFor();
    await sweep.check('dashboard-channel-edit-dialog');
    await page.locator('.channel-add-dialog .delete-cancel-btn').click();
    await page.locator('.channel-add-dialog').waitFor({ state: 'detached' });
    await page.locator('.channel-add-btn').click();
    await page.locator('.channel-add-dialog').waitFor();
    await sweep.check('dashboard-channel-add-dialog');
    await page.locator('.channel-add-dialog .channel-dialog-provider-select select').selectOption('whatsapp');
    await page.locator('.channel-add-dialog .channel-qr-start-btn').click();
    await expect.poll(() => callCount(page, 'wait_quorvane_channel_qr_login'), WAIT).toBe(1);
    await sweep.check('dashboard-channel-whatsapp-qr');
    await page.locator('.channel-add-dialog .channel-dialog-provider-select select').selectOption('zalouser');
    await page.locator('.channel-add-dialog .channel-login-btn').click();
    await page.locator('.channel-add-dialog .channel-binding-message').first().waitFor(WAIT);
    await sweep.check('dashboard-channel-terminal-login');
    await page.locator('.channel-add-dialog .channel-dialog-provider-select select').selectOption('quorvane-weixin');
    await sweep.check('dashboard-channel-weixin');
    await page.locator('.channel-add-dialog .channel-login-btn').click();
    await page.locator('.channel-add-dialog img.channel-binding-qr').waitFor(WAIT);
    await sweep.check('dashboard-channel-weixin-qr');
    await page.locator('.channel-add-dialog .delete-cancel-btn').click();

    await section('skills');
    await page.locator('.skill-card').first().waitFor(WAIT);
    await sweep.check('dashboard-skills');
    await page.locator('.skill-install-btn').first().click();
    await page.locator('.skill-install-btn.is-loading').waitFor(WAIT);
    await sweep.check('dashboard-skills-installing');
    await fail(page, 'apply_quorvane_skill', 'E-skill: exit 7');
    await page.locator('.skill-card-message.error').first().waitFor(WAIT);

    await section('tools');
    await sweep.check('dashboard-tools');

    await section('security');
    await page.locator('.security-alert-list').waitFor(WAIT);
    await sweep.check('dashboard-security');
    await page.locator('.security-alert-list button').first().click();
    await page.locator('.instance-dialog').waitFor();
    await sweep.check('dashboard-security-auto-fix-dialog');
    await page.locator('.instance-dialog .dialog-primary').click();
    await sweep.check('dashboard-security-repairing');
    await fail(page, 'repair_quorvane_security_config_with_request', 'E-repair: exit 7');
    await expect.poll(() => page.locator('.instance-dashboard').textContent(), WAIT).toContain('E-repair');
    await sweep.check('dashboard-security-repair-failed');
    await clickIfShown(page, '.instance-dialog .dialog-cancel');
    await page.locator('.security-alert-list li').nth(1).locator('button').first().click();
    await page.locator('.instance-dialog').waitFor();
    await sweep.check('dashboard-security-manual-dialog');
    await page.locator('.instance-dialog .dialog-primary').first().click();

    await section('backup');
    await page.locator('.backup-table tbody tr').first().waitFor(WAIT);
    await sweep.check('dashboard-backup');
    await page.locator('.backup-table tbody tr').first().getByRole('button', { name: '删除' }).click();
    await page.locator('.backup-delete-name').waitFor();
    await sweep.check('dashboard-backup-delete-dialog');
    await page.locator('.instance-dialog .dialog-cancel').click();
    sweep.answerDialogs = () => false;
    await page.locator('.backup-table tbody tr').first().getByRole('button', { name: '恢复' }).click();
    await sweep.check('dashboard-backup-restore-question');
    await page.getByRole('button', { name: '立即备份' }).click();
    await page.locator('.backup-progress-dialog').waitFor();
    await sweep.check('dashboard-backup-progress');
    await release(page, 'create_quorvane_backup', {
      backupDir,
      backup: archive('quorvane_full_backup_20260204_090000.tar.gz'),
      message: 'Backup completed successfully.',
      localMirrorPath: null,
    });
    await page.locator('.backup-progress-dialog .dialog-primary').waitFor();
    await sweep.check('dashboard-backup-progress-done');
    await page.locator('.backup-progress-dialog .dialog-primary').click();

    await section('uninstall');
    await page.locator('.uninstall-panel').waitFor();
    await sweep.check('dashboard-uninstall');
    await page.locator('.uninstall-btn').click();
    await page.locator('.instance-dialog').last().waitFor();
    await sweep.check('dashboard-uninstall-confirm');
    await page.locator('.instance-dialog').last().locator('.dialog-danger, .dialog-primary').last().click();
    await page.locator('.uninstall-progress-dialog').waitFor();
    await sweep.check('dashboard-uninstall-progress');
    await release(page, 'uninstall_quorvane_local', { success: true, message: 'Quorvane uninstalled successfully.', output: 'removed' });
    await page.locator('.uninstall-progress-text.success').waitFor(WAIT);
    await sweep.check('dashboard-uninstall-done');
    await page.locator('.uninstall-progress-dialog .dialog-primary').click();
    await page.locator('.uninstall-choice .instance-dialog').waitFor(WAIT);
    await sweep.check('dashboard-uninstall-record-question');
    expectNoFindings(sweep);
  }, 180_000);

  it('the failures each section can show', async () => {
    // Error texts of the native side are shown as they come; these carry no English phrase of the tables.
    const failed = (what: string) => ({ error: `E-${what}: exit 7` });
    const backupDir = '/data/backups/local-record';
    const { page, sweep } = await open({
      records: [dashboardRecord()],
      answers: {
        load_quorvane_dashboard_service_status: failed('status'),
        load_quorvane_local_setup_snapshot: failed('snapshot'),
        load_quorvane_dashboard_token_stats: failed('tokens'),
        load_quorvane_dashboard_security_alerts: {
          value: { alerts: [{ id: 'a', title: 'Finding a', detail: 'gateway detail text', tone: 'danger', autoFixSupported: true, timestampMs: Date.now() }], lastUpdatedMs: 1, sourceError: null },
        },
        load_quorvane_skills_status: failed('skills'),
        load_quorvane_system_health: failed('health'),
        load_quorvane_agents_list: failed('agents'),
        create_quorvane_agent: failed('create-agent'),
        list_quorvane_backups: { value: { backupDir, backups: [{ fileName: 'a.tar.gz', filePath: `${backupDir}/a.tar.gz`, createdAtMs: Date.now(), sizeBytes: 1536 }] } },
        create_quorvane_backup: failed('backup'),
        restore_quorvane_backup: failed('restore'),
        delete_quorvane_backup: failed('delete'),
        uninstall_quorvane_local: failed('uninstall'),
        apply_quorvane_skill: failed('skill'),
        save_quorvane_tools_config: failed('tools'),
        save_quorvane_channel_config: failed('channel'),
        save_quorvane_model_config: failed('models'),
        prepare_quorvane_runtime: failed('runtime'),
      },
    });
    await page.locator('.instance-card[data-card-id="#LC-001"]').click();
    await page.locator('.instance-dashboard[data-card-id="#LC-001"]').waitFor();
    await page.locator('.dashboard-load-error').first().waitFor(WAIT);
    await sweep.check('failed-overview');

    const section = async (id: string) => {
      await page.locator(`.dashboard-menu-item[data-section="${id}"]`).click();
      await page.locator(`.instance-dashboard[data-section="${id}"]`).waitFor();
    };

    await section('agents');
    await page.locator('.agents-sync-message.error').waitFor(WAIT);
    await sweep.check('failed-agents');
    await page.locator('.add-agent-btn').click();
    await page.locator('.agent-dialog').waitFor();
    await page.locator('.agent-dialog input').first().fill('ops-bot');
    await page.locator('.agent-dialog input').nth(1).fill('Watches deployments');
    await page.locator('.agent-dialog input').nth(2).fill('Opsy');
    await page.locator('.agent-dialog .agent-save-btn').click();
    await page.locator('.agent-dialog-message.error').waitFor(WAIT);
    await sweep.check('failed-agents-create');
    await page.locator('.agent-dialog-mask').click({ position: { x: 5, y: 5 } });

    await section('models');
    await page.locator('.models-add-btn').click();
    await page.locator('.models-add-dialog').waitFor();
    await page.locator('.models-provider-select-card select').selectOption('anthropic');
    await page.locator('.models-add-dialog .delete-confirm-btn').click();
    await page.locator('.models-add-dialog .models-save-message').first().waitFor(WAIT);
    await sweep.check('failed-models-missing-credential');
    await page.locator('.models-add-dialog .api-input-wrap input').fill('sk-ant-api03-typed');
    await page.locator('.models-add-dialog .models-base-url-input').fill('https://anthropic.example.test/v1');
    await page.locator('.models-add-dialog .model-item').first().click();
    await page.locator('.models-add-dialog .delete-confirm-btn').click();
    await expect.poll(() => page.locator('.models-add-dialog .models-save-message').first().textContent(), WAIT).toContain('E-');
    await sweep.check('failed-models-apply');
    await page.locator('.models-add-dialog .delete-cancel-btn').click();

    await section('channel');
    await page.locator('.channel-add-btn').click();
    await page.locator('.channel-add-dialog').waitFor();
    await page.locator('.channel-add-dialog .delete-confirm-btn').click();
    await page.locator('.channel-add-dialog .channel-config-message:not(.muted)').waitFor(WAIT);
    await sweep.check('failed-channel-missing-field');
    await page.locator('.channel-add-dialog input[data-field-key]').nth(0).fill('cli_a1b2c3d4');
    await page.locator('.channel-add-dialog input[data-field-key]').nth(1).fill('feishu-secret');
    await page.locator('.channel-add-dialog .delete-confirm-btn').click();
    await expect.poll(() => page.locator('.channel-add-dialog .channel-config-message').textContent(), WAIT).toContain('E-');
    await sweep.check('failed-channel-apply');
    await page.locator('.channel-add-dialog .delete-cancel-btn').click();

    await section('skills');
    await page.locator('.skill-install-btn').first().click();
    await page.locator('.skill-card-message.error').first().waitFor(WAIT);
    await sweep.check('failed-skills');

    await section('tools');
    await page.locator('.tools-apply-btn').click();
    await expect.poll(() => page.locator('.tools-panel, .tools-step, .dashboard-tools').first().textContent(), WAIT).toMatch(/E-|缺少/);
    await sweep.check('failed-tools');

    await section('backup');
    await page.locator('.backup-table tbody tr').first().waitFor(WAIT);
    await page.locator('.backup-table tbody tr').first().getByRole('button', { name: '恢复' }).click();
    await page.locator('.backup-operation-message.error').waitFor(WAIT);
    await sweep.check('failed-backup-restore');
    await page.locator('.backup-table tbody tr').first().getByRole('button', { name: '删除' }).click();
    await page.locator('.instance-dialog .dialog-danger, .instance-dialog .dialog-primary').last().click();
    await expect.poll(() => page.locator('.backup-operation-message.error').textContent(), WAIT).toContain('E-delete');
    await sweep.check('failed-backup-delete');
    await page.getByRole('button', { name: '立即备份' }).click();
    await page.locator('.backup-progress-dialog .dialog-primary').waitFor(WAIT);
    await sweep.check('failed-backup-create');
    await page.locator('.backup-progress-dialog .dialog-primary').click();

    await section('uninstall');
    await page.locator('.uninstall-btn').click();
    await page.locator('.instance-dialog').last().locator('.dialog-danger, .dialog-primary').last().click();
    await page.locator('.uninstall-progress-text.error').waitFor(WAIT);
    await sweep.check('failed-uninstall');
    expectNoFindings(sweep);
  }, 180_000);

  it('a remote instance: its security, sign-in through a tunnel, and Weixin on a host', async () => {
    const { page, sweep } = await open({
      records: [remoteRecord()],
      answers: {
        load_quorvane_remote_dashboard_security_alerts: {
          value: { alerts: [{ id: 'a', title: 'Finding a', detail: 'gateway detail text', tone: 'warning', autoFixSupported: true, timestampMs: Date.now() }], lastUpdatedMs: 1, sourceError: null },
        },
        load_quorvane_remote_agents_list: { value: { agents: [] } },
        list_quorvane_backups: { hold: true },
      },
    });
    // The instance list asks for the card's service status too, soon after it shows: that
    // check is answered first, so the call held and released below is the dashboard's own.
    await expect.poll(() => callCount(page, 'load_quorvane_remote_dashboard_service_status'), WAIT).toBe(1);
    await answer(page, 'load_quorvane_remote_dashboard_service_status', { hold: true });
    await page.locator('.instance-card[data-card-id="#CV-001"]').click();
    await page.locator('.instance-dashboard[data-card-id="#CV-001"]').waitFor();
    // The dashboard's own call, held: a loaded machine may make it only after
    // the dashboard shows, and then it must not meet the answer set below.
    await untilHeld(page, 'load_quorvane_remote_dashboard_service_status');
    await sweep.check('remote-overview-loading');
    await answer(page, 'load_quorvane_remote_dashboard_service_status', { value: SERVICE });
    await release(page, 'load_quorvane_remote_dashboard_service_status', SERVICE);
    await expect.poll(() => page.locator('.service-word').count(), WAIT).toBe(1);
    await page.locator('.alerts-panel .alert-item:not(.placeholder)').first().waitFor(WAIT);
    await sweep.check('remote-overview');

    const section = async (id: string) => {
      await page.locator(`.dashboard-menu-item[data-section="${id}"]`).click();
      await page.locator(`.instance-dashboard[data-section="${id}"]`).waitFor();
    };
    await section('agents');
    await page.locator('.agents-empty').waitFor(WAIT);
    await sweep.check('remote-agents-empty');
    await section('security');
    await page.locator('.security-alert-list').waitFor(WAIT);
    await page.locator('.security-alert-list button').first().click();
    await clickIfShown(page, '.instance-dialog .dialog-primary');
    await sweep.check('remote-security');
    await clickIfShown(page, '.instance-dialog .dialog-cancel, .instance-dialog .dialog-primary');
    await section('models');
    await page.locator('.models-add-btn').click();
    await page.locator('.models-provider-select-card select').selectOption('openai-codex');
    await page.locator('.models-add-dialog .models-remote-auth-card').waitFor();
    await sweep.check('remote-models-tunnel');
    await page.locator('.models-add-dialog .delete-cancel-btn').click();
    await section('channel');
    await page.locator('.channel-add-btn').click();
    await page.locator('.channel-add-dialog .channel-dialog-provider-select select').selectOption('quorvane-weixin');
    await sweep.check('remote-channel-weixin');
    await page.locator('.channel-add-dialog .channel-dialog-provider-select select').selectOption('imessage');
    await sweep.check('remote-channel-imessage');
    await page.locator('.channel-add-dialog .delete-cancel-btn').click();
    await section('backup');
    await page.locator('.backup-centred').first().waitFor(WAIT);
    await sweep.check('remote-backup-loading');
    await release(page, 'list_quorvane_backups', { backupDir: '/data/backups/remote-record', backups: [] });
    await release(page, 'list_quorvane_backups', { backupDir: '~/.quorvane/backups', backups: [] });
    await expect.poll(() => page.locator('.backup-dir').count(), WAIT).toBeGreaterThan(0);
    await sweep.check('remote-backup-empty');
    await section('uninstall');
    await sweep.check('remote-uninstall');
    expectNoFindings(sweep);
  }, 120_000);

  it('the wizard over an existing installation, a failed start, and the local-name question', async () => {
    const { page, sweep } = await open({
      records: [localRecord()],
      answers: { load_quorvane_local_setup_snapshot: { hold: true }, start_install: { error: 'E-start: exit 7' } },
    });
    // The notice and the rename question of a second local instance are checked with the screen after them.
    await page.locator('.hero .add-btn').click();
    await page.locator('.btn-continue').click();
    await page.locator('.type-card.selected').waitFor();
    await page.locator('.btn-continue').click();
    await page.locator('.install-layout').waitFor();
    await expect.poll(() => page.locator('.log-line').last().textContent(), WAIT).toContain('E-start');
    await sweep.check('wizard-2-start-failed');

    await answer(page, 'start_install', { value: { runId: 'run-9', targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' } });
    await page.locator('.btn-back').click();
    await page.locator('.btn-continue').click();
    await expect.poll(() => callCount(page, 'start_install'), WAIT).toBe(2);
    await emitInstall(
      page,
      [
        started,
        step(0, 'running', 8),
        log('[installer] Existing Quorvane installation detected. Remaining steps were skipped.'),
        step(5, 'success', 100),
        ['install:done', { success: true, exitCode: 0 }],
      ],
      'run-9',
    );
    await page.locator('.install-existing-note.loading').waitFor(WAIT);
    await sweep.check('wizard-2-existing-syncing');
    await fail(page, 'load_quorvane_local_setup_snapshot', 'E-snapshot: exit 7');
    await page.locator('.install-existing-note.error').waitFor(WAIT);
    await sweep.check('wizard-2-existing-sync-failed');

    await page.locator('.btn-continue').click();
    await page.locator('.instance-dashboard').waitFor(WAIT);
    await sweep.check('wizard-finished-local-name-question');
    expectNoFindings(sweep);
  }, 120_000);

  it('the warnings of a credential store that fails', async () => {
    // The stored records still hold their secrets in plain text, which the store refuses to take.
    app = await launchApp({ scenario: { credentialFailures: { store: 'E-keyring: locked' } } });
    const { page, baseUrl } = app;
    const sweep = new ChineseSweep(page);
    await page.addInitScript(
      ([languageKey, recordsKey, stored]) => {
        window.localStorage.setItem(languageKey, 'zh-CN');
        window.localStorage.setItem(recordsKey, stored);
      },
      [UI_LANGUAGE_KEY, INSTANCE_RECORDS_KEY, JSON.stringify([remoteRecord()])] as const,
    );
    await page.goto(`${baseUrl}/index.html`);
    await page.locator('.hero h1').waitFor();
    await page.locator('.credential-warning').first().waitFor(WAIT);
    await sweep.check('credential-store-warning');
    expectNoFindings(sweep);
  });

  it('an instance with nothing configured yet', async () => {
    const bare = localRecord({
      models: { ...localRecord().models, selectedModelIds: [], apiKey: '', cachedProviders: [], providerStatus: {} },
      channel: { provider: '', settings: {}, settingsByProvider: {}, tested: false, testedByProvider: {}, providerStatus: {} },
      tools: { provider: '', settings: {}, settingsByProvider: {}, lastRefreshedAt: 0, providerStatus: {} },
    });
    const { page, sweep } = await open({ records: [bare], answers: { load_quorvane_agents_list: { value: { agents: [] } } } });
    await page.locator('.instance-card[data-card-id="#LC-001"]').click();
    await page.locator('.instance-dashboard[data-card-id="#LC-001"]').waitFor();
    await expect.poll(() => page.locator('.service-word').textContent(), WAIT).toBe('运行中');
    await sweep.check('bare-overview');
    for (const id of ['agents', 'models', 'channel', 'skills', 'tools', 'security']) {
      await page.locator(`.dashboard-menu-item[data-section="${id}"]`).click();
      await page.locator(`.instance-dashboard[data-section="${id}"]`).waitFor();
      await sweep.check(`bare-${id}`);
    }
    expectNoFindings(sweep);
  });

  it('the wizard for a remote host that already has the gateway', async () => {
    const { page, sweep } = await open({
      records: [],
      answers: {
        start_remote_install: { value: { runId: 'run-r', targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' } },
        load_quorvane_remote_setup_snapshot: { value: { ...SNAPSHOT, channelProviderId: null, toolProviderId: null } },
      },
    });
    await page.locator('.hero .add-btn').click();
    await page.locator('.btn-continue').click();
    await page.locator('.type-card').nth(1).click();
    await page.locator('.vps-box input').first().fill('203.0.113.9');
    await page.locator('.vps-box input[type="password"]').fill('typed-ssh-password');
    await sweep.check('wizard-1-remote-filled');
    await page.locator('.btn-continue').click();
    await page.locator('.install-layout').waitFor();
    await expect.poll(() => callCount(page, 'start_remote_install'), WAIT).toBe(1);
    await emitInstall(
      page,
      [
        started,
        step(0, 'running', 8),
        log('[installer] Existing Quorvane installation detected on remote host. Remaining steps were skipped.'),
        log('[installer] Preparing Quorvane runtime prerequisites...'),
        log('[installer] Quorvane runtime is ready.', 'success'),
        step(5, 'success', 100),
        ['install:done', { success: true, exitCode: 0 }],
      ],
      'run-r',
    );
    await page.locator('.install-existing-note.success').waitFor(WAIT);
    await sweep.check('wizard-2-remote-existing-synced');
    await page.locator('.btn-continue').click();
    await page.locator('.instance-dashboard').waitFor(WAIT);
    await sweep.check('wizard-finished-remote-dashboard');
    expectNoFindings(sweep);
  });
});
