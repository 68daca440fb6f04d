import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { holdClock } from './support/browser';
import {
  answer,
  callsOf,
  commonAnswers,
  heldCount,
  type Language,
  localRecord,
  menuEntry,
  openCard,
  openSection,
  release,
  remoteRecord,
  sampleRemote,
  screenshot,
  screenshots,
  type Scripted,
  scriptedOpener,
  skillStatus,
  storedRecords,
  text,
  toWizardModelsStep,
} from './support/scripted';

// The instance dashboard and the skills screens in Chromium, against the fake
// bridge: each test scripts the native answers (or holds them back to answer
// later) and checks what the screens make of them.

const TEXT = {
  'en-US': {
    running: 'Running',
    connected: 'Gateway connected',
    update: 'Update available: v2026.2.10',
    active: '3 ACTIVE',
    justNow: 'Just now',
    minute: '1m ago',
    day: '1d ago',
    installedLine: 'Installed skills: 2/2',
    ready: 'READY',
    disabled: 'DISABLED',
    configured: 'Configured',
    error: 'Error',
    security: 'Security',
    skills: 'Skills',
    models: 'Models',
    channel: 'Channel',
    repair: 'Repair',
    repairAll: 'Repair All',
    confirm: 'Confirm',
    localOnly: 'Local security repair is only available for local installation mode.',
    installing: 'Installing dependencies...',
    enabling: 'Enabling skill...',
    install: 'Install',
    remove: 'Remove',
    installedCount: (n: number) => `${n} installed`,
    missingCurl: 'Missing requirements: bins: curl',
    skillInstalled: 'Skill installed and enabled.',
    failedLoad: 'Failed to load dashboard data from Quorvane.',
    allTessiks: 'All Tessiks',
  },
  'zh-CN': {
    running: '运行中',
    connected: '网关已连接',
    update: '有可用更新： v2026.2.10',
    active: '3 条',
    justNow: '刚刚',
    minute: '1 分钟前',
    day: '1 天前',
    installedLine: '已安装技能: 2/2',
    ready: '可用',
    disabled: '已禁用',
    configured: '已配置',
    error: '异常',
    security: '安全',
    skills: '技能',
    models: '模型',
    channel: '通道',
    repair: '修复',
    repairAll: '全部修复',
    confirm: '确认',
    localOnly: '本地安全修复仅适用于本地安装模式。',
    installing: '正在安装依赖...',
    enabling: '正在启用技能...',
    install: '安装',
    remove: '移除',
    installedCount: (n: number) => `已安装 ${n} 个`,
    // The native side's texts, shown in Chinese where the front end knows them.
    missingCurl: '缺少依赖：bins: curl',
    skillInstalled: '技能已安装并启用。',
    failedLoad: '从 Quorvane 加载仪表盘数据失败。',
    allTessiks: '全部 Tessiks',
  },
} as const;

const REMOTE_REQUEST = sampleRemote('remote-record');

const SERVICE_UP = {
  serviceStatus: 'running',
  serviceRunning: true,
  serviceDetail: 'RPC probe: ok',
  gatewayReachable: true,
  runtimeVersion: '2026.2.3',
  latestRuntimeVersion: '2026.2.10',
  updateAvailable: true,
  latencyMs: null,
  lastUpdatedMs: 1,
  sourceError: null,
};

const SNAPSHOT = {
  configPath: '~/.quorvane/quorvane.json',
  configExists: true,
  primaryModelRef: 'openai/gpt-5',
  modelProviderId: 'openai',
  modelSelectedIds: ['gpt-5'],
  modelAuthModeByProvider: {},
  modelBaseUrlByProvider: {},
  modelHasCredentialByProvider: {},
  modelIdsByProvider: { openai: ['gpt-5', 'gpt-5-mini'] },
  channelProviderId: 'telegram',
  channelSettingsByProvider: {},
  toolProviderId: null,
  toolSettingsByProvider: {},
};

const SKILL_STATUSES = [
  skillStatus('weather', { status: 'success', installed: true, eligible: true, message: 'Skill is enabled and ready.' }),
  skillStatus('github', { installed: true, eligible: true, disabled: true, message: 'Skill is currently disabled.' }),
];

/** What every dashboard read answers unless a test says otherwise. */
function dashboardAnswers(): Record<string, Scripted> {
  const health = { cpuUsage: 140, ramUsage: 42, diskUsage: 'full', sourceError: null };
  const tokens = { tokensToday: 0, tokensYesterday: 1234567, tokensTotal: 0, lastUpdatedMs: 1, sourceError: null };
  const alerts = { alerts: [], lastUpdatedMs: 1, sourceError: null };
  const skills = { statuses: SKILL_STATUSES };
  return {
    load_quorvane_dashboard_service_status: { value: SERVICE_UP },
    load_quorvane_remote_dashboard_service_status: { value: SERVICE_UP },
    load_quorvane_local_setup_snapshot: { value: SNAPSHOT },
    load_quorvane_remote_setup_snapshot: { value: SNAPSHOT },
    load_quorvane_dashboard_token_stats: { value: tokens },
    load_quorvane_remote_dashboard_token_stats: { value: tokens },
    load_quorvane_dashboard_security_alerts: { value: alerts },
    load_quorvane_remote_dashboard_security_alerts: { value: alerts },
    load_quorvane_skills_status: { value: skills },
    load_quorvane_remote_skills_status: { value: skills },
    load_quorvane_system_health: { value: health },
    load_quorvane_remote_system_health: { value: health },
    load_quorvane_local_provider_status: { error: 'not read by the dashboard yet' },
  };
}

/** The class and the background colour of the security repair's message. */
const repairMessageLook = (page: Page) =>
  page.locator('.security-repair-message').evaluate((element) => ({ className: element.className, background: getComputedStyle(element).backgroundColor }));

const open = scriptedOpener({ defaults: dashboardAnswers(), later: ['repair_quorvane_security_config_with_request', 'apply_quorvane_skill'] });

describe.each<Language>(['en-US', 'zh-CN'])('the dashboard in %s', (language) => {
  const words = TEXT[language];

  it('shows the overview of a local instance from the scripted answers', async () => {
    const base = localRecord();
    const record = localRecord({
      models: { ...base.models, providerStatus: { openai: 'success' }, lastApplyByProvider: { openai: 'success' } },
      channel: { ...base.channel, tested: false, providerStatus: { telegram: 'error' }, lastApplyByProvider: { telegram: 'error' } },
    });
    const page = await open({ language, records: [record] });
    await page.evaluate(() => {
      const now = Date.now();
      const alert = (id: string, tone: string, ageMs: number) => ({
        id,
        title: `Finding ${id}`,
        detail: 'Details.',
        tone,
        autoFixSupported: false,
        timestampMs: now - ageMs,
      });
      (window as unknown as { __answers: Record<string, unknown> }).__answers.load_quorvane_dashboard_security_alerts = {
        value: {
          alerts: [alert('a', 'danger', 30_000), alert('b', 'warning', 90_000), alert('c', 'neutral', 25 * 3_600_000)],
          lastUpdatedMs: now,
          sourceError: null,
        },
      };
    });
    await openCard(page, '#LC-001');

    await expect.poll(() => text(page, '.service-word')).toBe(words.running);
    expect(await page.locator('.service-value').getAttribute('class')).toContain('ok');
    expect(await text(page, '.service-detail')).toBe(words.connected);
    expect(await text(page, '.service-version')).toBe('v2026.2.3');
    expect(await text(page, '.service-update')).toBe(words.update);
    await expect.poll(() => text(page, '.model-value')).toBe('gpt-5');
    expect(await text(page, '.model-channel strong')).toBe('Telegram');
    await expect.poll(() => text(page, '.token-total')).toBe('0');
    // A present zero is a count, for today as for the total.
    expect(await text(page, '.token-today')).toBe('0');
    expect(await text(page, '.token-yesterday')).toBe('1,234,567');

    await expect.poll(() => page.locator('.alerts-panel .alert-item').count()).toBe(3);
    expect(await page.locator('.alerts-panel .alert-item').evaluateAll((items) => items.map((item) => item.className))).toEqual([
      'alert-item danger',
      'alert-item warning',
      'alert-item neutral',
    ]);
    expect(await page.locator('.alerts-panel .alert-time').allTextContents()).toEqual([words.justNow, words.minute, words.day]);
    expect(await text(page, '.alerts-count-btn')).toBe(words.active);

    await expect.poll(() => page.locator('.health-row-head strong').allTextContents()).toEqual(['100%', '42%', '0%']);
    await expect.poll(() => text(page, '.skills-panel-count')).toBe(words.installedLine);
    expect(await page.locator('.permission-tag').allTextContents()).toEqual([words.ready, words.disabled]);

    // Marks: models and the channel from their last applies, the one that failed whatever the
    // section's read of the gateway finds (it holds no channel settings); the tools' key was
    // only typed (nothing applied it, no read found it) and no skill is known yet.
    const marks = await page
      .locator('.dashboard-menu-status')
      .evaluateAll((items) => items.map((item) => [(item.closest('[data-section]') as HTMLElement).dataset.section, item.className, item.textContent]));
    expect(marks).toEqual([
      ['models', 'dashboard-menu-status success', '✓'],
      ['channel', 'dashboard-menu-status error', '!'],
      ['skills', 'dashboard-menu-status pending', '○'],
      ['tools', 'dashboard-menu-status pending', '○'],
    ]);
    expect(await text(page, '.dashboard-main-subtitle')).toContain('Studio Mac');
    await screenshots(page, `dashboard-overview-local-${language}`);

    await menuEntry(page, 'channel').click();
    await expect.poll(() => text(page, '.dashboard-main-status')).toBe(words.error);
    await menuEntry(page, 'models').click();
    await expect.poll(() => text(page, '.dashboard-main-status')).toBe(words.configured);
  });

  it('reads a remote instance over its connection, and refuses its security repair without calling anything', async () => {
    const page = await open({
      language,
      records: [remoteRecord()],
      answers: {
        load_quorvane_remote_dashboard_security_alerts: {
          value: {
            alerts: [
              {
                id: 'fs.config.perms',
                title: 'Config file is world-readable',
                detail: 'chmod 600 ~/.quorvane/quorvane.json',
                tone: 'warning',
                autoFixSupported: true,
                timestampMs: null,
              },
            ],
            lastUpdatedMs: 1,
            sourceError: null,
          },
        },
      },
    });
    await openCard(page, '#CV-001');
    await expect.poll(() => text(page, '.service-word')).toBe(words.running);
    await expect.poll(() => page.locator('.alerts-panel .alert-item.warning').count()).toBe(1);
    await expect.poll(() => text(page, '.health-row-head strong')).toBe('100%');
    await screenshots(page, `dashboard-overview-remote-${language}`);

    for (const command of [
      'load_quorvane_remote_dashboard_service_status',
      'load_quorvane_remote_dashboard_token_stats',
      'load_quorvane_remote_dashboard_security_alerts',
      'load_quorvane_remote_system_health',
    ]) {
      expect(await callsOf(page, command)).toContainEqual({ request: REMOTE_REQUEST });
    }
    expect(await callsOf(page, 'load_quorvane_dashboard_service_status')).toEqual([]);

    await menuEntry(page, 'security').click();
    await page.locator('.security-alert-repair-btn.auto-fix').getByText(words.repair, { exact: true }).click();
    await page.locator('.instance-dialog').getByRole('button', { name: words.confirm }).click();
    await page.locator('.security-repair-message.error').getByText(words.localOnly).waitFor();

    await page.locator('.security-repair-all-btn').getByText(words.repairAll, { exact: true }).click();
    await page.locator('.instance-dialog').getByRole('button', { name: words.confirm }).click();
    await page.locator('.security-repair-message.error').getByText(words.localOnly).waitFor();
    expect(await callsOf(page, 'repair_quorvane_security_config_with_request')).toEqual([]);
  });

  it('installs a skill with its staged messages, ignoring a second Install meanwhile', async () => {
    const statuses = [
      skillStatus('weather', { message: 'Missing requirements: bins: curl', recommendedInstallId: null }),
      skillStatus('github', { status: 'success', installed: true, eligible: true, message: 'Skill is enabled and ready.' }),
    ];
    const page = await open({
      language,
      records: [localRecord()],
      answers: { load_quorvane_skills_status: { value: { statuses } }, apply_quorvane_skill: { hold: true } },
      fakeClock: true,
    });
    await openCard(page, '#LC-001');
    await menuEntry(page, 'skills').click();
    await page.clock.runFor(2000);

    const weather = page.locator('.skill-card[data-skill-id="weather"]');
    const summarize = page.locator('.skill-card[data-skill-id="summarize"]');
    await expect.poll(() => text(page, '.skill-card[data-skill-id="weather"] .skill-card-message')).toBe(words.missingCurl);
    expect(await text(page, '.dashboard-main-count')).toBe(words.installedCount(1));
    await screenshots(page, `dashboard-skills-${language}`);

    await holdClock(page);
    await weather.getByRole('button', { name: words.install }).click();
    await expect.poll(() => text(page, '.skill-card[data-skill-id="weather"] .skill-card-message')).toBe(words.installing);
    expect(await weather.locator('.skill-install-btn').getAttribute('class')).toBe('skill-install-btn is-loading');

    await summarize.getByRole('button', { name: words.install }).click();
    await page.clock.runFor(1400);
    await expect.poll(() => text(page, '.skill-card[data-skill-id="weather"] .skill-card-message')).toBe(words.enabling);
    expect(await heldCount(page, 'apply_quorvane_skill')).toBe(1);
    expect(await summarize.locator('.skill-install-btn').getAttribute('class')).toBe('skill-install-btn');
    expect(await text(page, '.skill-card[data-skill-id="summarize"] .skill-card-message')).toBe('');
    await page.clock.resume();

    await release(page, 'apply_quorvane_skill', {
      id: 'weather',
      name: 'weather',
      skillKey: 'weather',
      action: 'install',
      status: 'success',
      installed: true,
      eligible: true,
      disabled: false,
      installExecuted: true,
      recommendedInstallId: null,
      message: 'Skill installed and enabled.',
    });
    await expect.poll(() => text(page, '.skill-card[data-skill-id="weather"] .skill-card-message')).toBe(words.skillInstalled);
    expect(await weather.locator('.skill-tag.installed').count()).toBe(1);
    expect(await weather.locator('.skill-remove-btn').textContent()).toBe(words.remove);
    expect(await text(page, '.dashboard-main-count')).toBe(words.installedCount(2));
    expect(await callsOf(page, 'apply_quorvane_skill')).toEqual([
      { request: { id: 'weather', name: 'weather', skillKey: 'weather', action: 'install' } },
    ]);
    await page.clock.runFor(1000);
    await expect
      .poll(async () => (await storedRecords(page))[0].skills)
      .toMatchObject({ installedSkillIds: ['github', 'weather'], statusBySkillId: { weather: 'success', github: 'success' } });
  });
});

describe('the dashboard', () => {
  it('repairs a local instance once and refreshes the overview', async () => {
    const page = await open({
      records: [localRecord()],
      answers: {
        load_quorvane_dashboard_security_alerts: {
          value: {
            alerts: [
              {
                id: 'logging.redact',
                title: '<img src=x onerror="window.__injected=1">Sensitive <b>values</b> are logged',
                detail: 'Set logging.redactSensitive to "tools". Recommendation: <script>window.__injected=2</script>',
                tone: 'danger',
                autoFixSupported: true,
                timestampMs: null,
              },
              { id: 'gateway.bind', title: 'Gateway listens on all interfaces', detail: 'Bind it to loopback.', tone: 'warning', autoFixSupported: false, timestampMs: null },
            ],
            lastUpdatedMs: 1,
            sourceError: null,
          },
        },
        repair_quorvane_security_config_with_request: {
          value: { success: true, message: 'Security repair applied. Remaining findings: critical=0, warn=1, info=2.', output: '{}' },
        },
      },
    });
    await openCard(page, '#LC-001');
    await menuEntry(page, 'security').click();
    await page.locator('.security-alert-list .alert-item.danger').waitFor();

    // Gateway texts are shown as they are, never read as markup.
    expect(await text(page, '.security-alert-list .alert-title')).toBe('<img src=x onerror="window.__injected=1">Sensitive <b>values</b> are logged');
    expect(await page.locator('.security-alert-list img, .security-alert-list b, .security-alert-list script').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __injected?: number }).__injected)).toBeUndefined();
    await screenshots(page, 'dashboard-security-en-US');

    await page.locator('.security-alert-list .alert-item.warning').getByRole('button', { name: 'Manual repair' }).click();
    await page.locator('.instance-dialog').getByText('This issue requires manual repair', { exact: false }).waitFor();
    await page.locator('.instance-dialog').getByRole('button', { name: 'Confirm' }).click();
    await page.locator('.instance-dialog').waitFor({ state: 'detached' });

    const before = (await callsOf(page, 'load_quorvane_dashboard_service_status')).length;
    await page.locator('.security-repair-all-btn').click();
    await page.locator('.instance-dialog').getByText('Quorvane can try to auto-fix', { exact: false }).waitFor();
    await page.locator('.instance-dialog').getByRole('button', { name: 'Confirm' }).click();
    await page.locator('.security-repair-message').getByText('Security repair applied. Remaining findings: critical=0, warn=1, info=2.').waitFor();
    // Counted findings are a result: the green box of a success.
    expect(await repairMessageLook(page)).toMatchObject({ background: 'rgb(240, 253, 244)' });
    expect(await callsOf(page, 'repair_quorvane_security_config_with_request')).toEqual([{ request: {} }]);
    await expect.poll(async () => (await callsOf(page, 'load_quorvane_dashboard_service_status')).length).toBeGreaterThan(before);
    await screenshot(page, 'dashboard-security-repaired-en-US');
  });

  it('never shows the answer of an instance that is no longer open', async () => {
    const page = await open({
      records: [remoteRecord(), localRecord()],
      answers: { load_quorvane_remote_dashboard_token_stats: { hold: true } },
    });
    await openCard(page, '#CV-001');
    await expect.poll(() => heldCount(page, 'load_quorvane_remote_dashboard_token_stats')).toBe(1);
    expect(await text(page, '.token-total')).toBe('Loading');

    await page.getByRole('tab', { name: 'All Tessiks' }).click();
    await answer(page, 'load_quorvane_dashboard_token_stats', {
      value: { tokensToday: 5, tokensYesterday: 6, tokensTotal: 7, lastUpdatedMs: 1, sourceError: null },
    });
    await openCard(page, '#LC-001');
    await expect.poll(() => text(page, '.token-total')).toBe('7');

    await release(page, 'load_quorvane_remote_dashboard_token_stats', {
      tokensToday: 999_999,
      tokensYesterday: 999_999,
      tokensTotal: 999_999,
      lastUpdatedMs: 1,
      sourceError: 'remote token failure',
    });
    // Give the late answer every chance to land before looking.
    await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));
    expect(await text(page, '.token-total')).toBe('7');
    expect(await text(page, '.token-today')).toBe('5');
    await menuEntry(page, 'security').click();
    expect(await page.locator('.dashboard-load-error').count()).toBe(0);
  });

  it.each<[string, Scripted]>([
    ['a security read that reports its own failure', { value: { alerts: [], lastUpdatedMs: 1, sourceError: 'failed to run quorvane status (exit code: 1)' } }],
    ['a security read that fails', { error: 'failed to load Quorvane dashboard security alerts: task 3 panicked' }],
  ])('never calls %s "no issues"', async (_, alerts) => {
    const page = await open({ records: [localRecord()], answers: { load_quorvane_dashboard_security_alerts: alerts } });
    await openCard(page, '#LC-001');
    await page.locator('.alerts-panel .alert-item.unknown').getByText('Security status unknown').waitFor();
    expect(await text(page, '.alerts-count-btn')).toBe('N/A');
    expect(await page.locator('.alerts-panel').getByText('No security issues.').count()).toBe(0);
    expect(await page.locator('.alerts-panel').getByText('Synced now').count()).toBe(0);

    await menuEntry(page, 'security').click();
    await page.locator('.security-panel .security-centred').getByText('Security status unknown').waitFor();
    await page.locator('.dashboard-load-error').getByText(TEXT['en-US'].failedLoad, { exact: false }).waitFor();
    expect(await page.locator('.security-panel').getByText('No security issues.').count()).toBe(0);
    await screenshot(page, 'dashboard-security-unknown-en-US');
  });

  it.each<Language>(['en-US', 'zh-CN'])('counts no findings before the audit has answered, and shows only its own errors on the security page (%s)', async (language) => {
    const loading = language === 'en-US' ? 'Loading' : '加载中';
    const page = await open({
      language,
      records: [localRecord()],
      answers: {
        load_quorvane_dashboard_security_alerts: { hold: true },
        load_quorvane_dashboard_token_stats: {
          value: { tokensToday: 1, tokensYesterday: 2, tokensTotal: 3, lastUpdatedMs: 1, sourceError: 'failed to summarize Quorvane session logs: permission denied' },
        },
      },
    });
    await openCard(page, '#LC-001');
    await expect.poll(() => heldCount(page, 'load_quorvane_dashboard_security_alerts')).toBe(1);
    await expect.poll(() => text(page, '.token-total')).toBe('3');
    expect(await text(page, '.alerts-count-btn')).toBe(loading);
    await menuEntry(page, 'security').click();
    await page.locator('.security-panel .security-centred').waitFor();
    expect(await text(page, '.security-panel .alerts-count')).toBe(loading);
    // The token figures' failure belongs to the overview, not to the security findings.
    expect(await page.locator('.dashboard-load-error').count()).toBe(0);

    // The tool exited 0 and printed nothing: the native read says why it has no findings.
    const why = 'failed to parse local Quorvane status JSON: Quorvane command returned empty output';
    await release(page, 'load_quorvane_dashboard_security_alerts', { alerts: [], lastUpdatedMs: 1, sourceError: why });
    await page.locator('.dashboard-load-error').getByText(`${TEXT[language].failedLoad} ${why}`).waitFor();
    expect(await text(page, '.security-panel .security-centred')).toBe(language === 'en-US' ? 'Security status unknown' : '安全状态未知');
    expect(await text(page, '.security-panel .alerts-count')).toBe('N/A');
    expect(await page.locator('.dashboard-load-error').allTextContents()).toEqual([`${TEXT[language].failedLoad} ${why}`]);
    await screenshots(page, `dashboard-security-unread-${language}`);
  });

  it.each<[Language, string]>([
    ['en-US', 'Security repair ran, but the remaining findings could not be read.'],
    ['zh-CN', '安全修复已运行，但无法读取剩余的问题。'],
  ])('says so when a repair leaves findings it could not count (%s)', async (language, shownMessage) => {
    const page = await open({
      language,
      records: [localRecord()],
      answers: {
        load_quorvane_dashboard_security_alerts: {
          value: {
            alerts: [{ id: 'fs.perms', title: 'State folder is group-readable', detail: 'chmod 700 ~/.quorvane', tone: 'warning', autoFixSupported: true, timestampMs: null }],
            lastUpdatedMs: 1,
            sourceError: null,
          },
        },
        repair_quorvane_security_config_with_request: {
          value: { success: true, message: 'Security repair ran, but the remaining findings could not be read.', output: null },
        },
      },
    });
    await openSection(page, '#LC-001', 'security');
    await page.locator('.security-alert-list .alert-item.warning').waitFor();
    await page.locator('.security-repair-all-btn').click();
    await page.locator('.instance-dialog .dialog-primary').click();
    await page.locator('.security-repair-message').getByText(shownMessage, { exact: true }).waitFor();
    expect(await page.locator('.security-repair-message').textContent()).not.toContain('critical=0');
    // Nothing says the findings below are gone: the amber note of caution, not the green box of a success.
    expect(await repairMessageLook(page)).toEqual({ className: 'security-repair-message caution-note', background: 'rgb(255, 251, 235)' });
    await page.locator('.security-alert-list .alert-item.warning').waitFor();
    await screenshots(page, `dashboard-security-repair-unread-${language}`);
  });

  it('shows a failed first load instead of waiting for ever', async () => {
    const page = await open({
      language: 'zh-CN',
      records: [localRecord()],
      answers: { load_quorvane_dashboard_service_status: { error: "failed to run 'quorvane': No such file or directory" } },
    });
    await openCard(page, '#LC-001');
    await page
      .locator('.dashboard-load-error')
      .getByText(`${TEXT['zh-CN'].failedLoad} failed to run 'quorvane': No such file or directory`)
      .waitFor();
    expect(await page.locator('.alerts-panel .shimmer').count()).toBe(0);
    expect(await text(page, '.token-total')).toBe('--');
    expect(await callsOf(page, 'load_quorvane_dashboard_token_stats')).toEqual([]);
    await screenshot(page, 'dashboard-overview-failed-zh-CN');
  });
});

describe('the wizard skills step', () => {
  it('syncs the skills of the machine being set up and keeps the choice for the record', async () => {
    const page = await open({
      defaults: commonAnswers(),
      answers: {
        load_quorvane_skills_status: { value: { statuses: SKILL_STATUSES } },
        load_quorvane_local_provider_status: { error: 'not needed' },
      },
    });
    await toWizardModelsStep(page, 'en-US');
    // On through the models and channel steps, which this test leaves as they are.
    for (let step = 3; step < 5; step += 1) {
      await page.locator('.btn-continue').click();
    }
    await page.locator('.wizard-skills-step').waitFor();
    await page.locator('.skills-sync-message').getByText('Skills status synced from Quorvane.').waitFor();
    expect(await text(page, '.skills-installed-count')).toBe('2 / 52');
    await page.locator('.skills-category').getByText('Developer').click();
    expect(await page.locator('.skill-card').first().getAttribute('data-skill-id')).toBe('coding-agent');
    await screenshots(page, 'wizard-step5-skills-en-US');
  });
});
