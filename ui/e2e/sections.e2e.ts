import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { defaultAgentEntry } from '../src/agents/agentEntries';
import { holdClock } from './support/browser';
import {
  answer,
  callsOf,
  commonAnswers,
  fail,
  finishScriptedInstall,
  heldCount,
  type Language,
  localRecord,
  menuEntry,
  openCard,
  release,
  remoteRecord,
  sampleRemote,
  screenshot,
  screenshots,
  scriptedOpener,
  storedRecords,
  text,
} from './support/scripted';

// The backup, uninstall and agents sections and the wizard's role step in
// Chromium, against the fake bridge, in both languages.

const TEXT = {
  'en-US': {
    backupNow: 'Backup now',
    backupInProgress: 'Backup in progress',
    restore: 'Restore',
    delete: 'Delete',
    confirm: 'Confirm',
    remote: 'Remote',
    local: 'Local',
    files: (n: number) => (n === 1 ? '1 file' : `${n} files`),
    backups: (n: number) => (n === 1 ? '1 backup' : `${n} backups`),
    restoreQuestion: 'Restore this backup? Current Quorvane data will be replaced.',
    remoteServer: 'Target type: Remote Cloud Server',
    localMachine: 'Target type: Local Machine',
    uninstallButton: 'Uninstall Quorvane',
    uninstalling: 'Uninstalling Quorvane...',
    keep: 'Keep record',
    deleteRecord: 'Delete record',
    uninstalled: 'Uninstalled',
    agentsLoaded: 'Agents loaded from Quorvane.',
    agentCount: (n: number) => (n === 1 ? '1 agent' : `${n} agents`),
    addAgent: 'Add Agent',
    createAgent: 'Create Agent',
    roleRequired: 'Fill in the required fields: Role Setting, Role Appellation.',
    appellationRequired: 'Fill in the required fields: Role Appellation.',
    idPreview: 'ID to be created: ops-bot',
    failedCreate: 'Failed to create Quorvane agent.',
    details: 'Quorvane agent details',
    close: 'Close',
    deleteAgent: 'Delete Agent',
    configured: 'Configured',
    finish: 'Finish',
  },
  'zh-CN': {
    backupNow: '立即备份',
    backupInProgress: '正在备份',
    restore: '恢复',
    delete: '删除',
    confirm: '确认',
    remote: '远程',
    local: '本地',
    files: (n: number) => `${n} 个`,
    backups: (n: number) => `${n} 个备份`,
    restoreQuestion: '恢复这个备份？当前的 Quorvane 数据将被替换。',
    remoteServer: '目标类型: 远程云服务器',
    localMachine: '目标类型: 本地机器',
    uninstallButton: '卸载 Quorvane',
    uninstalling: '正在卸载 Quorvane...',
    keep: '保留记录',
    deleteRecord: '删除记录',
    uninstalled: '已卸载',
    agentsLoaded: '已从 Quorvane 加载 Agent。',
    agentCount: (n: number) => `${n} 个 Agent`,
    addAgent: '添加 Agent',
    createAgent: '创建 Agent',
    roleRequired: '请填写必填项：角色设定、角色称呼。',
    appellationRequired: '请填写必填项：角色称呼。',
    idPreview: '将创建的 ID：ops-bot',
    failedCreate: '创建 Quorvane Agent 失败。',
    details: 'Quorvane Agent 详情',
    close: '关闭',
    deleteAgent: '删除 Agent',
    configured: '已配置',
    finish: '完成',
  },
} as const;

/**
 * How long a poll may wait: loads start 650 ms after a section is shown, at
 * the page's next idle moment, and the record list is written a little after
 * each change (debounced, then at an idle moment); a busy machine adds to both.
 */
const WAIT = { timeout: 20_000 };

// No provider status is read back, so the records' own configured models and channels stand.
const { load_quorvane_local_provider_status: _unread, ...sectionDefaults } = commonAnswers();
const open = scriptedOpener({ defaults: sectionDefaults });

const REMOTE = sampleRemote('remote-record');

const ARCHIVE = 'quorvane_full_backup_20260203_150405.tar.gz';
const archive = (fileName: string, createdAtMs: number, sizeBytes: number, folder: string) => ({
  fileName,
  filePath: `${folder}/${fileName}`,
  createdAtMs,
  sizeBytes,
});

/** Answers the two list calls of a remote instance from `window.__lists`, by whether they name the host. */
async function scriptLists(page: Page, lists: { host: unknown; mirror: unknown }): Promise<void> {
  await page.evaluate((initial) => {
    const w = window as unknown as { __lists: { host: unknown; mirror: unknown } };
    w.__lists = initial;
    window.__QA_FAKE_BRIDGE__!.handle('list_quorvane_backups', (args) => {
      const request = (args as { request: { remote?: unknown } }).request;
      return request.remote === undefined ? w.__lists.mirror : w.__lists.host;
    });
  }, lists);
}

const rowKeys = (page: Page) => page.locator('.backup-table tbody tr').evaluateAll((rows) => rows.map((row) => (row as HTMLElement).dataset.rowKey));

describe.each<Language>(['en-US', 'zh-CN'])('the backup section in %s', (language) => {
  const words = TEXT[language];

  it("lists a remote instance's host and mirror, backs up, restores on the host only, and deletes", async () => {
    const t0 = Date.UTC(2026, 1, 3, 7, 4, 5);
    const page = await open({
      language,
      records: [remoteRecord()],
      answers: {
        create_quorvane_backup: { hold: true },
        restore_quorvane_backup: { value: { success: true, restoredFileName: ARCHIVE, message: 'Remote backup restored successfully.' } },
        delete_quorvane_backup: { value: { success: true, deletedFileName: 'notes.tar.gz', message: 'Remote backup deleted successfully.' } },
      },
    });
    const host = '~/.quorvane/backups';
    const mirror = '/data/backups/remote-record';
    await scriptLists(page, {
      host: { backupDir: host, backups: [archive(ARCHIVE, t0, 2_400_000, host), archive('notes.tar.gz', t0 - 86_400_000, 512, host)] },
      mirror: { backupDir: mirror, backups: [archive(ARCHIVE, t0, 2_400_000, mirror)] },
    });
    await openCard(page, '#CV-001');
    await menuEntry(page, 'backup').click();

    await expect.poll(() => rowKeys(page), WAIT).toEqual([`local:${ARCHIVE}`, `remote:${ARCHIVE}`, 'remote:notes.tar.gz']);
    expect(await callsOf(page, 'list_quorvane_backups')).toEqual([
      { request: { backupScope: { instanceId: 'remote-record' } } },
      { request: { remote: REMOTE } },
    ]);
    const mirrorRow = page.locator(`tr[data-row-key="local:${ARCHIVE}"]`);
    const hostRow = page.locator(`tr[data-row-key="remote:${ARCHIVE}"]`);
    expect(await mirrorRow.locator('.backup-source').textContent()).toBe(words.local);
    expect(await hostRow.locator('.backup-source').textContent()).toBe(words.remote);
    expect(await hostRow.locator('.backup-size').textContent()).toBe('2.3 MB');
    expect(await page.locator('tr[data-row-key="remote:notes.tar.gz"] .backup-size').textContent()).toBe('512 B');
    // This machine's copy cannot restore the host, and restoring it here would replace this machine's data.
    expect(await mirrorRow.getByRole('button', { name: words.restore }).count()).toBe(0);
    expect(await hostRow.getByRole('button', { name: words.restore }).count()).toBe(1);
    expect(await text(page, '.backup-file-count')).toBe(words.files(3));
    expect(await text(page, '.dashboard-main-count')).toBe(words.backups(3));
    expect(await text(page, '.backup-dir.remote code')).toBe(host);
    expect(await text(page, '.backup-dir.local code')).toBe(mirror);
    await screenshots(page, `dashboard-backup-remote-${language}`);

    // Backup now, with its dialog while the host works.
    await page.getByRole('button', { name: words.backupNow }).click();
    await page.locator('.backup-progress-dialog').getByText(words.backupInProgress).first().waitFor();
    expect(await page.locator('.backup-progress-dialog .instance-dialog-actions').count()).toBe(0);
    await screenshot(page, `dashboard-backup-progress-${language}`);
    expect(await heldCount(page, 'create_quorvane_backup')).toBe(1);
    expect(await callsOf(page, 'create_quorvane_backup')).toEqual([
      { request: { remote: REMOTE, backupScope: { instanceId: 'remote-record' } } },
    ]);
    const listsBefore = (await callsOf(page, 'list_quorvane_backups')).length;
    const made = `Remote backup completed successfully. Local mirror saved to: ${mirror}/quorvane_full_backup_20260204_090000.tar.gz`;
    await release(page, 'create_quorvane_backup', {
      backupDir: host,
      backup: archive('quorvane_full_backup_20260204_090000.tar.gz', t0 + 1000, 1024, host),
      message: made,
      localMirrorPath: `${mirror}/quorvane_full_backup_20260204_090000.tar.gz`,
    });
    await page.locator('.backup-progress-text.success').getByText(made).waitFor();
    await expect.poll(async () => (await callsOf(page, 'list_quorvane_backups')).length, WAIT).toBe(listsBefore + 2);
    // The finished dialog's Confirm holds the focus: Return closes it, no Tab needed first.
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.closest('.backup-progress-dialog') !== null && document.activeElement?.className))
      .toBe('dialog-primary');
    await page.keyboard.press('Enter');
    await page.locator('.backup-progress-dialog').waitFor({ state: 'detached' });

    // Restore asks first, naming the file and the machine it replaces.
    let question = '';
    page.once('dialog', (dialog) => {
      question = dialog.message();
      void dialog.accept();
    });
    await hostRow.getByRole('button', { name: words.restore }).click();
    await page.locator('.backup-operation-message').getByText('Remote backup restored successfully.').waitFor();
    expect(question.split('\n')).toEqual([words.restoreQuestion, ARCHIVE, words.remoteServer, `${language === 'zh-CN' ? '目标主机' : 'Target host'}: 203.0.113.5`]);
    expect(await callsOf(page, 'restore_quorvane_backup')).toEqual([
      { request: { fileName: ARCHIVE, remote: REMOTE, backupScope: { instanceId: 'remote-record' } } },
    ]);

    // Cancelling the question sends nothing.
    page.once('dialog', (dialog) => void dialog.dismiss());
    await hostRow.getByRole('button', { name: words.restore }).click();
    expect(await callsOf(page, 'restore_quorvane_backup')).toHaveLength(1);

    // Delete goes through its dialog; the mirror's copy is deleted here, without the host.
    await mirrorRow.getByRole('button', { name: words.delete }).click();
    await page.locator('.backup-delete-name').getByText(ARCHIVE).waitFor();
    await page.locator('.instance-dialog').getByRole('button', { name: words.delete }).click();
    await page.locator('.backup-operation-message').getByText('Remote backup deleted successfully.').waitFor();
    expect(await callsOf(page, 'delete_quorvane_backup')).toEqual([
      { request: { fileName: ARCHIVE, backupScope: { instanceId: 'remote-record' } } },
    ]);
  });
});

describe('the backup section', () => {
  it('says it is loading until the first list, and keeps the host rows when only the mirror answers', async () => {
    const page = await open({ records: [remoteRecord()], later: ['list_quorvane_backups'], answers: { list_quorvane_backups: { hold: true } } });
    await openCard(page, '#CV-001');
    await menuEntry(page, 'backup').click();
    await expect.poll(() => heldCount(page, 'list_quorvane_backups'), WAIT).toBe(2);
    expect(await text(page, '.backup-centred')).toBe('Refreshing backup list...');
    expect(await page.getByText('No backups yet.').count()).toBe(0);

    await release(page, 'list_quorvane_backups', { backupDir: '/here', backups: [archive('mirror.tar.gz', 2000, 1, '/here')] });
    await fail(page, 'list_quorvane_backups', 'failed to connect to 203.0.113.5:22: Connection timed out');
    await page.locator('.backup-list-message.error').getByText('Failed to load backup list. failed to connect to 203.0.113.5:22: Connection timed out').waitFor();
    expect(await rowKeys(page)).toEqual(['local:mirror.tar.gz']);
  });

  it('shows a local instance as this machine in the restore question', async () => {
    const page = await open({
      records: [localRecord()],
      answers: {
        list_quorvane_backups: { value: { backupDir: '/b', backups: [archive('a.tar.gz', 5000, 1536, '/b')] } },
        restore_quorvane_backup: { error: "backup file '/b/a.tar.gz' was not found." },
      },
    });
    await openCard(page, '#LC-001');
    await menuEntry(page, 'backup').click();
    const row = page.locator('tr[data-row-key="local:a.tar.gz"]');
    await row.waitFor();
    expect(await row.locator('.backup-size').textContent()).toBe('1.5 KB');
    let question = '';
    page.once('dialog', (dialog) => {
      question = dialog.message();
      void dialog.accept();
    });
    await row.getByRole('button', { name: 'Restore' }).click();
    await page.locator('.backup-operation-message.error').getByText("Failed to restore backup. backup file '/b/a.tar.gz' was not found.").waitFor();
    expect(question).toContain(`\n${TEXT['en-US'].localMachine}\nTarget host: 127.0.0.1`);
    expect(await callsOf(page, 'restore_quorvane_backup')).toEqual([{ request: { fileName: 'a.tar.gz', backupScope: { instanceId: 'local-record' } } }]);
  });
});

describe.each<Language>(['en-US', 'zh-CN'])('the uninstall section in %s', (language) => {
  const words = TEXT[language];

  it('shows the progress on its clock, then keeps the record as uninstalled', async () => {
    const page = await open({ language, records: [localRecord()], answers: { uninstall_quorvane_local: { hold: true } }, fakeClock: true });
    await openCard(page, '#LC-001');
    await menuEntry(page, 'uninstall').click();
    await page.locator('.uninstall-panel').waitFor();
    expect(await page.locator('.uninstall-target dd').allTextContents()).toEqual([
      'Studio Mac',
      language === 'zh-CN' ? '本地机器' : 'Local Machine',
      '127.0.0.1',
    ]);
    await screenshots(page, `dashboard-uninstall-${language}`);

    await holdClock(page);
    await page.locator('.uninstall-btn').click();
    await page.locator('.instance-dialog').getByRole('button', { name: words.uninstallButton }).click();
    await page.locator('.uninstall-progress-dialog').getByText(words.uninstalling).waitFor();
    expect(await text(page, '.uninstall-progress-value')).toBe('5%');
    await page.clock.runFor(3000);
    expect(await text(page, '.uninstall-progress-value')).toBe('41%');
    await page.clock.runFor(60_000);
    expect(await text(page, '.uninstall-progress-value')).toBe('92%');
    expect(await callsOf(page, 'uninstall_quorvane_local')).toEqual([undefined]);
    await page.clock.resume();

    await release(page, 'uninstall_quorvane_local', { success: true, message: 'Quorvane uninstalled successfully.', output: 'removed' });
    await page.locator('.uninstall-progress-text.success').waitFor();
    expect(await text(page, '.uninstall-progress-value')).toBe('100%');
    await screenshots(page, `dashboard-uninstall-done-${language}`);
    await page.locator('.uninstall-progress-dialog').getByRole('button', { name: words.confirm }).click();

    await page.locator('.uninstall-choice .instance-dialog').waitFor();
    await screenshots(page, `dashboard-uninstall-choice-${language}`);
    await page.getByRole('button', { name: words.keep }).click();
    await page.locator('.instance-card[data-card-id="#LC-001"]').waitFor();
    expect(await text(page, '.instance-card[data-card-id="#LC-001"] .status')).toBe(words.uninstalled);
    // Its Confirm came first: nothing of the uninstall stands over the list.
    expect(await page.locator('[role="dialog"]').count()).toBe(0);
    await expect.poll(async () => (await storedRecords(page))[0].status, WAIT).toBe('uninstalled');
    const [stored] = await storedRecords(page);
    expect(stored).toMatchObject({
      status: 'uninstalled',
      card: { status: 'OFFLINE', metricLabel: 'STATUS', metricValue: 'UNINSTALLED' },
      connection: { host: '127.0.0.1' },
    });
  });
});

describe('the uninstall section', () => {
  it('uninstalls a remote host and deletes its record', async () => {
    const page = await open({
      records: [remoteRecord(), localRecord()],
      answers: { uninstall_quorvane_remote: { value: { success: true, message: 'Quorvane uninstalled successfully on remote host.', output: null } } },
    });
    await openCard(page, '#CV-001');
    await menuEntry(page, 'uninstall').click();
    await page.locator('.uninstall-btn').click();
    await page.locator('.instance-dialog').getByText('Target host: 203.0.113.5').waitFor();
    await page.locator('.instance-dialog').getByRole('button', { name: 'Uninstall Quorvane' }).click();
    await page.locator('.uninstall-progress-text.success').getByText('Quorvane uninstalled successfully on remote host.').waitFor();
    expect(await callsOf(page, 'uninstall_quorvane_remote')).toEqual([{ request: { ...REMOTE, targetOs: 'linux' } }]);
    await page.locator('.uninstall-progress-dialog').getByRole('button', { name: 'Confirm' }).click();

    await page.getByRole('button', { name: 'Delete record' }).click();
    await page.locator('.instance-card[data-card-id="#LC-001"]').waitFor();
    expect(await page.locator('.instance-card[data-card-id="#CV-001"]').count()).toBe(0);
    await expect.poll(async () => (await storedRecords(page)).map((record) => record.id), WAIT).toEqual(['local-record']);
  });

  it('blocks the window with the keep-or-delete choice until it is answered', async () => {
    const page = await open({
      records: [localRecord()],
      answers: { uninstall_quorvane_local: { value: { success: true, message: 'Quorvane uninstalled successfully.', output: null } } },
    });
    await openCard(page, '#LC-001');
    await menuEntry(page, 'uninstall').click();
    await page.locator('.uninstall-btn').click();
    await page.locator('.instance-dialog').getByRole('button', { name: 'Uninstall Quorvane' }).click();
    // One dialog at a time: the progress dialog's end first, its Confirm under the keyboard's Return.
    await page.locator('.uninstall-progress-text.success').waitFor();
    expect(await page.locator('[role="dialog"]').count()).toBe(1);
    const progressBox = await page.locator('.uninstall-progress-dialog').boundingBox();
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.closest('.uninstall-progress-dialog') !== null && document.activeElement?.textContent))
      .toBe('Confirm');
    await page.keyboard.press('Enter');
    await page.locator('.uninstall-progress-dialog').waitFor({ state: 'detached' });
    const choice = page.locator('.uninstall-choice .instance-dialog');
    await choice.waitFor();
    expect(await page.locator('[role="dialog"]').count()).toBe(1);
    // It stands where the progress dialog stood: nothing moves aside or jumps.
    const choiceBox = await choice.boundingBox();
    expect(Math.abs(choiceBox!.x + choiceBox!.width / 2 - (progressBox!.x + progressBox!.width / 2))).toBeLessThan(1);

    // The pointer reaches nothing behind it: not the menu, not the uninstall button.
    const pointAt = async (selector: string) => {
      const box = (await page.locator(selector).boundingBox())!;
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    };
    await pointAt('.dashboard-menu-item[data-section="backup"]');
    await pointAt('.uninstall-btn');
    await pointAt('.nav-tabs button:first-child');
    expect(await page.locator('.instance-dashboard').getAttribute('data-section')).toBe('uninstall');
    expect(await page.locator('.instance-dialog').count()).toBe(1);
    await choice.waitFor();

    // Nor does the keyboard: Tab and Shift+Tab stay inside, Escape does not dismiss it.
    const focusInside = () => page.evaluate(() => document.activeElement?.closest('.uninstall-choice .instance-dialog') !== null);
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      expect(await focusInside()).toBe(true);
    }
    await page.keyboard.press('Escape');
    await choice.waitFor();
    await screenshot(page, 'dashboard-uninstall-choice-blocking');

    await choice.getByRole('button', { name: 'Keep record' }).click();
    await page.locator('.instance-card[data-card-id="#LC-001"]').waitFor();
  });

  it('keeps the keyboard inside a dialog that may be closed, and closes it with Escape', async () => {
    const page = await open({ records: [localRecord()] });
    await openCard(page, '#LC-001');
    await menuEntry(page, 'uninstall').click();
    const opener = page.locator('.uninstall-btn');
    await opener.click();
    const confirm = page.locator('.instance-dialog');
    await confirm.getByRole('button', { name: 'Uninstall Quorvane' }).waitFor();
    const focusInside = () => page.evaluate(() => document.activeElement?.closest('.instance-dialog') !== null);
    // The trap moves the focus in on the turn after the dialog is drawn.
    await expect.poll(focusInside).toBe(true);
    for (const key of ['Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Tab', 'Tab', 'Tab']) {
      await page.keyboard.press(key);
      expect(await focusInside()).toBe(true);
    }
    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'detached' });
    // Focus goes back to where it came from (the trap hands it back on its next turn).
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('uninstall-btn'))).toBe(true);
    expect(await callsOf(page, 'uninstall_quorvane_local')).toEqual([]);
  });

  it('shows the failure and leaves the record as it was', async () => {
    const page = await open({ records: [localRecord()], answers: { uninstall_quorvane_local: { error: "uninstall script '/s/uninstall_quorvane.sh' failed (exit code: 2). npm: not found" } } });
    await openCard(page, '#LC-001');
    await menuEntry(page, 'uninstall').click();
    await page.locator('.uninstall-btn').click();
    await page.locator('.instance-dialog').getByRole('button', { name: 'Uninstall Quorvane' }).click();
    const failure = "Failed to uninstall Quorvane. uninstall script '/s/uninstall_quorvane.sh' failed (exit code: 2). npm: not found";
    await page.locator('.uninstall-progress-text.error').getByText(failure).waitFor();
    expect(await text(page, '.uninstall-progress-value')).toBe('100%');
    expect(await text(page, '.uninstall-message.error')).toBe(failure);
    await page.locator('.uninstall-progress-dialog').getByRole('button', { name: 'Confirm' }).click();
    await page.locator('.uninstall-progress-dialog').waitFor({ state: 'detached' });
    expect((await storedRecords(page))[0].status).toBe('running');
  });
});

const agentsRecord = () =>
  localRecord({
    role: { name: 'Ada', title: 'Research Assistant', responsibilities: 'Finds sources.', traits: '' },
    models: { provider: 'openai', selectedModelIds: ['gpt-5.2'], providerStatus: { openai: 'success' } },
    channel: {
      provider: 'telegram',
      settings: { chatId: '-1001', title: 'Ops Room', webhookUrl: 'https://hooks.example.test/bot?token=SECRET-123' },
      settingsByProvider: { telegram: { chatId: '-1001', title: 'Ops Room', webhookUrl: 'https://hooks.example.test/bot?token=SECRET-123' } },
      tested: true,
      testedByProvider: { telegram: true },
      providerStatus: { telegram: 'success' },
    },
    agents: [defaultAgentEntry({ id: 'local-record', role: { name: 'Ada', title: 'Research Assistant' } })],
  });

const listed = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  workspace: '~/.quorvane/workspace',
  agentDir: `~/.quorvane/agents/${id}`,
  model: null,
  modelProvider: null,
  modelName: null,
  bindingsCount: 0,
  isDefault: false,
  routes: [],
  ...fields,
});

const MAIN = listed('main', { isDefault: true, model: 'openai/gpt-5.2', modelProvider: 'openai', modelName: 'gpt-5.2' });

describe.each<Language>(['en-US', 'zh-CN'])('the agents section in %s', (language) => {
  const words = TEXT[language];

  it('syncs the gateway agents, creates one with the exact request after a failure, and deletes it', async () => {
    const page = await open({
      language,
      records: [agentsRecord()],
      answers: {
        load_quorvane_agents_list: { value: { agents: [MAIN] } },
        create_quorvane_agent: { error: "quorvane agents add ops-bot failed (exit code: 1). Error: agent 'ops-bot' already exists" },
        delete_quorvane_agent: { value: { agentId: 'ops-bot', deleted: true, message: 'Agent deleted successfully.' } },
      },
    });
    await openCard(page, '#LC-001');
    await menuEntry(page, 'agents').click();
    await page.locator('.agents-sync-message').getByText(words.agentsLoaded).waitFor();
    expect(await callsOf(page, 'load_quorvane_agents_list')).toEqual([undefined]);
    expect(await page.locator('.agent-card').count()).toBe(1);
    expect(await text(page, '.agent-card[data-agent-name="main"] .agent-card-role')).toBe('Research Assistant');
    expect(await text(page, '.dashboard-main-count')).toBe(words.agentCount(1));
    await screenshots(page, `dashboard-agents-${language}`);

    // The default agent cannot be deleted.
    await page.locator('.agent-card[data-agent-name="main"] .agent-status-btn').click();
    await page.locator('.agent-dialog').waitFor();
    expect(await page.locator('.agent-delete-btn').count()).toBe(0);
    expect(await page.locator('.agent-dialog input').first().getAttribute('readonly')).toBe('');
    await screenshot(page, `dashboard-agents-edit-${language}`);
    await page.locator('.agent-dialog-mask').click({ position: { x: 5, y: 5 } });
    await page.locator('.agent-dialog').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: words.addAgent }).click();
    const name = page.locator('.agent-dialog input').first();
    expect(await name.inputValue()).toBe('research-assistant');
    await name.fill('  Ops  Bot!! ');
    await page.locator('.agent-id-preview').getByText(words.idPreview).waitFor();
    // Until the role's two texts are there, the disabled button says what it waits for.
    expect(await page.getByRole('button', { name: words.createAgent }).isDisabled()).toBe(true);
    expect(await text(page, '.agent-dialog-required')).toBe(words.roleRequired);
    await page.locator('.agent-dialog input').nth(1).fill('Watches deployments');
    expect(await text(page, '.agent-dialog-required')).toBe(words.appellationRequired);
    await page.locator('.agent-dialog input').nth(2).fill('Opsy');
    expect(await page.locator('.agent-dialog-required').count()).toBe(0);
    // Settings no catalog field describes are kept in the credential store, and out of the label.
    expect(await page.locator('.agent-linked-tag').textContent()).toContain('Telegram（telegram-local-re）');
    expect(await page.locator('.agent-dialog').textContent()).not.toContain('SECRET-123');
    await screenshots(page, `dashboard-agents-create-${language}`);

    await page.getByRole('button', { name: words.createAgent }).click();
    await page
      .locator('.agent-dialog-message.error')
      .getByText(`${words.failedCreate} quorvane agents add ops-bot failed (exit code: 1). Error: agent 'ops-bot' already exists`)
      .waitFor();

    await answer(page, 'create_quorvane_agent', {
      value: { agentId: 'ops-bot', name: 'ops-bot', workspace: '~/.quorvane/workspace/agents/ops-bot', agentDir: '~/.quorvane/agents/ops-bot/agent', bindingsAdded: ['telegram'] },
    });
    await answer(page, 'load_quorvane_agents_list', {
      value: { agents: [MAIN, listed('ops-bot', { model: 'openai/gpt-5.2', routes: ['telegram'], workspace: '~/.quorvane/workspace/agents/ops-bot' })] },
    });
    await page.getByRole('button', { name: words.createAgent }).click();
    await page.locator('.agent-details-mask').getByText(words.details).waitFor();
    const create = {
      agentId: 'ops-bot',
      workspace: '~/.quorvane/workspace/agents/ops-bot',
      agentDir: '~/.quorvane/agents/ops-bot/agent',
      model: 'openai/gpt-5.2',
      bindings: ['telegram'],
    };
    expect(await callsOf(page, 'create_quorvane_agent')).toEqual([{ request: create }, { request: create }]);
    expect(await callsOf(page, 'load_quorvane_agents_list')).toHaveLength(2);
    expect(await page.locator('.agent-details dd').first().textContent()).toBe('ops-bot');
    await page.locator('.agent-details-mask').getByRole('button', { name: words.close }).click();
    expect(await page.locator('.agent-card').count()).toBe(2);
    await expect
      .poll(async () => (await storedRecords(page))[0].agents.map((agent) => [agent.name, agent.appellation, agent.linkedChannelProviderIds]), WAIT)
      .toEqual([
        ['main', 'Ada', []],
        ['ops-bot', 'Opsy', ['telegram']],
      ]);

    await answer(page, 'load_quorvane_agents_list', { value: { agents: [MAIN] } });
    await page.locator('.agent-card[data-agent-name="ops-bot"] .agent-status-btn').click();
    await page.locator('.agent-delete-btn').click();
    await page.locator('.agent-delete-name').getByText('ops-bot').waitFor();
    await page.locator('.agent-delete-mask').getByRole('button', { name: words.delete }).click();
    await expect.poll(() => page.locator('.agent-card').count(), WAIT).toBe(1);
    expect(await callsOf(page, 'delete_quorvane_agent')).toEqual([{ request: { agentId: 'ops-bot' } }]);
    await expect.poll(async () => (await storedRecords(page))[0].agents.map((agent) => agent.name), WAIT).toEqual(['main']);
  });
});

describe('the agents section', () => {
  it('shows the record when the gateway cannot be read, and sends a remote instance its host', async () => {
    const page = await open({
      records: [remoteRecord()],
      answers: { load_quorvane_remote_agents_list: { error: 'failed to run remote quorvane agents list (exit code: 127). quorvane: not found' } },
    });
    await openCard(page, '#CV-001');
    await menuEntry(page, 'agents').click();
    await page.locator('.agents-sync-message.error').getByText('Failed to load agents from Quorvane. Showing local record data.').waitFor();
    expect(await callsOf(page, 'load_quorvane_remote_agents_list')).toEqual([{ request: REMOTE }]);
    expect(await page.locator('.agents-empty').count()).toBe(1);
  });
});

describe.each<Language>(['en-US', 'zh-CN'])('the role step in %s', (language) => {
  const words = TEXT[language];

  it('keeps the role for the record and its default agent', async () => {
    const page = await open({
      language,
      records: [],
      answers: {
        get_local_system_info: {
          value: { computerName: 'qa', operatingSystem: 'Debian GNU/Linux 12 (bookworm)', cpu: '8 logical cores', memory: '16.0 GB', availableStorage: '100.0 GB' },
        },
        start_install: { value: { runId: 'run-1', targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' } },
        load_quorvane_local_setup_snapshot: { value: { configExists: false } },
        load_quorvane_local_provider_status: { error: 'not needed' },
      },
    });
    await page.locator('.hero .add-btn').click();
    await page.locator('.btn-continue').click();
    await page.locator('.btn-continue').click();
    await page.locator('.install-layout').waitFor();
    await finishScriptedInstall(page, 'start_install');
    for (let step = 3; step < 7; step += 1) {
      await page.locator('.btn-continue').click();
    }
    await page.locator('.role-step').waitFor();
    expect(await text(page, '.btn-continue')).toBe(words.finish);
    await page.locator('.role-field[data-field="name"] input').fill('  Ada ');
    await page.locator('.role-field[data-field="title"] input').fill('Research Assistant');
    await page.locator('.role-field[data-field="traits"] textarea').fill('Calm and precise.');
    await screenshots(page, `wizard-step7-role-${language}`);

    await page.locator('.btn-continue').click();
    await page.locator('.instance-dashboard').waitFor();
    await expect.poll(async () => (await storedRecords(page)).length, WAIT).toBe(1);
    const [stored] = await storedRecords(page);
    expect(stored.role).toEqual({ name: 'Ada', title: 'Research Assistant', responsibilities: '', traits: 'Calm and precise.' });
    expect(stored.agents).toHaveLength(1);
    expect(stored.agents[0]).toMatchObject({
      name: 'main',
      appellation: 'Ada',
      role: 'Research Assistant',
      identity: 'Calm and precise.',
      channelBindings: ['default (no explicit rules)'],
      source: 'default',
    });
    expect(String(stored.agents[0].id)).toMatch(/^agent-\d+-main$/);

    await menuEntry(page, 'agents').click();
    await page.locator('.agent-card[data-agent-name="main"]').waitFor();
  });
});
