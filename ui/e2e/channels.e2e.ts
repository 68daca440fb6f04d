import QRCode from 'qrcode';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { translate } from '../src/i18n/translate';
import type { InstanceRecord } from '../src/instanceRecords/types';
import { sampleRecord } from '../src/testing/instanceRecordFixtures';
import { holdClock } from './support/browser';
import {
  answer,
  callCount,
  callsOf,
  commandLog,
  CONFIG_PATH,
  credentialOf,
  EMPTY_SNAPSHOT,
  fail,
  type Language,
  localRecord,
  menuEntry,
  NO_STATUS,
  scriptedOpener,
  openSection,
  release,
  SAMPLE_REMOTE,
  type Scripted,
  screenshots,
  storedText,
  storedWhen,
  toWizardModelsStep,
} from './support/scripted';
import { recordFixture } from './support/saveFixtures';

// The channel screens in Chromium against the fake bridge: the wizard's step
// 4, the dashboard's channel grid and its "Add Channel" dialog, the WhatsApp
// QR pairing, the Weixin login inside the panel and the terminal login. The
// saves they send are recorded into fixtures/config-save.json, which the
// native read-back test replays against the real dispatcher.

const open = scriptedOpener();

const QR_TIMEOUT = 'QR generated successfully. WhatsApp has not confirmed the scan yet. Keep the QR open and click Check Binding again after scanning Linked Devices on your phone.';

const channelButton = (page: Page, id: string) => page.locator(`.channel-provider-btn[data-channel-id="${id}"]`);
const card = (page: Page) => page.locator('.channel-config-card');
const field = (page: Page, key: string) => card(page).locator(`[data-field-key="${key}"]`);
const fieldKeys = (page: Page) => card(page).locator('[data-field-key]').evaluateAll((items) => items.map((item) => item.getAttribute('data-field-key')));
const footMessage = (page: Page) => card(page).locator('.channel-config-message');
const dialog = (page: Page) => page.locator('.channel-add-dialog');

/** Wizard steps 0 to 3 with a scripted installation, then Continue onto step 4. */
async function toChannelStep(page: Page, language: Language): Promise<void> {
  await toWizardModelsStep(page, language);
  await page.locator('.btn-continue').click();
  await page.locator('.channel-step').waitFor();
}

/** Stops the page's clock: from here on only `runFor` moves it, so polls are counted exactly. */
async function openAddChannel(page: Page, channelId: string): Promise<void> {
  await page.locator('.channel-add-btn').click();
  await dialog(page).waitFor();
  await dialog(page).locator('.channel-dialog-provider-select select').selectOption(channelId);
  await dialog(page).locator(`.channel-config-card[data-channel-id="${channelId}"]`).waitFor();
}

describe.each<Language>(['en-US', 'zh-CN'])('wizard step 4 in %s', (language) => {
  const t = (text: string) => translate(text, language);

  it('sends only the fields Slack shows in each of its modes, and refuses a required field of blanks', async () => {
    const page = await open({ language });
    await toChannelStep(page, language);
    expect(await page.locator('.wizard-step-title').textContent()).toBe(t('Configure Messaging Channel'));
    expect(await channelButton(page, 'feishu').getAttribute('class')).toContain('selected');
    expect(await page.locator('.channel-provider-btn').count()).toBe(23);
    expect(await fieldKeys(page)).toEqual(['appId', 'appSecret']);
    expect(await field(page, 'appSecret').getAttribute('type')).toBe('password');
    expect(await card(page).locator('.channel-status-pill').textContent()).toBe(t('app.connection_not_tested'));
    await screenshots(page, `wizard-step4-channel-${language}`);

    await channelButton(page, 'slack').click();
    expect(await fieldKeys(page)).toEqual(['mode', 'botToken', 'appToken']);
    await field(page, 'botToken').fill('  xoxb-slack-bot-token  ');
    await field(page, 'appToken').fill('xapp-slack-app-token');
    await card(page).locator('.channel-apply-btn').click();
    await footMessage(page).getByText(`${t('app.saved_to_quorvane_config')} ${CONFIG_PATH}`).waitFor();
    expect(await card(page).locator('.channel-status-pill').textContent()).toBe(t('app.configuration_saved'));
    expect(await channelButton(page, 'slack').locator('.config-status-badge').textContent()).toBe('✓');

    await field(page, 'mode').selectOption('http');
    expect(await fieldKeys(page)).toEqual(['mode', 'botToken', 'signingSecret']);
    // Editing drops the message of the last save.
    expect(await footMessage(page).textContent()).toBe(t('app.only_required_fields_are_shown_to_keep_setup_simple'));
    await field(page, 'signingSecret').fill('   ');
    await card(page).locator('.channel-apply-btn').click();
    await footMessage(page).getByText(`${t('app.missing_required_field')} ${t('catalog.channel_provider.slack.field.signingsecret.label')}`).waitFor();
    expect(await field(page, 'signingSecret').getAttribute('aria-invalid')).toBe('true');
    expect(await channelButton(page, 'slack').locator('.config-status-badge').textContent()).toBe('!');
    expect(await callCount(page, 'save_quorvane_channel_config')).toBe(1);

    await field(page, 'signingSecret').fill('slack-signing-secret');
    await card(page).locator('.channel-apply-btn').click();
    await footMessage(page).getByText(`${t('app.saved_to_quorvane_config')} ${CONFIG_PATH}`).waitFor();
    const saves = (await callsOf(page, 'save_quorvane_channel_config')) as { request: unknown }[];
    expect(saves).toEqual([
      {
        request: {
          providerId: 'slack',
          settings: [
            { key: 'mode', value: 'socket' },
            { key: 'botToken', value: 'xoxb-slack-bot-token' },
            { key: 'appToken', value: 'xapp-slack-app-token' },
          ],
        },
      },
      {
        request: {
          providerId: 'slack',
          settings: [
            { key: 'mode', value: 'http' },
            { key: 'botToken', value: 'xoxb-slack-bot-token' },
            { key: 'signingSecret', value: 'slack-signing-secret' },
          ],
        },
      },
    ]);
    // A channel without a plugin: the runtime, then the save; no plugin preparation.
    const log = (await commandLog(page)).filter((name) => name.startsWith('prepare_') || name.startsWith('save_'));
    expect(log).toEqual(['prepare_quorvane_runtime', 'save_quorvane_channel_config', 'prepare_quorvane_runtime', 'save_quorvane_channel_config']);
    expect(await callsOf(page, 'prepare_quorvane_runtime')).toEqual([{ request: { ensureGateway: true } }, { request: { ensureGateway: true } }]);
    if (language === 'en-US') {
      recordFixture({ name: 'channel slack http', kind: 'channel', saveRequest: saves[1] });
    }
  });
});

/** Continue from the wizard's step `from` until step `to` is shown. */
async function continueTo(page: Page, from: number, to: number): Promise<void> {
  for (let n = from; n < to; n += 1) {
    await page.locator('.wizard-steps li.step-active').getByText(new RegExp(`^${n}\\. `)).waitFor();
    await page.locator('.btn-continue').click();
  }
  await page.locator('.wizard-steps li.step-active').getByText(new RegExp(`^${to}\\. `)).waitFor();
}

describe('a channel applied in wizard step 4, once the wizard has finished', () => {
  const TOKEN = '123456789:AAHtelegramTokenValue0000';
  // The same token as pasted from a chat window, with the escape of its colouring.
  const PASTED_TOKEN = `${TOKEN}\u001b[0m`;
  const REFUSED = { error: 'invalid botToken: must not contain control characters' };
  const SAVED = { value: { configPath: CONFIG_PATH, backupPath: null, providerId: 'telegram' } };
  // A freshly installed gateway: its document exists and holds no channel.
  const FRESH_STATUS = { ...NO_STATUS, configExists: true };
  const FRESH_SNAPSHOT = { ...EMPTY_SNAPSHOT, configExists: true };
  const HOLDS_TELEGRAM = {
    status: { ...FRESH_STATUS, channelProviderStatus: { telegram: 'success' } },
    snapshot: { ...FRESH_SNAPSHOT, channelProviderId: 'telegram', channelSettingsByProvider: { telegram: { botToken: TOKEN } } },
  };

  it.each<[Language, 'error' | 'success', string, Scripted]>([
    ['en-US', 'error', PASTED_TOKEN, REFUSED],
    ['zh-CN', 'error', PASTED_TOKEN, REFUSED],
    ['zh-CN', 'success', TOKEN, SAVED],
  ])('shows its last apply in the badge, the menu, the header and its card (%s, %s)', async (language, expected, token, saved) => {
    const t = (text: string) => translate(text, language);
    const page = await open({
      language,
      answers: {
        save_quorvane_channel_config: saved,
        load_quorvane_local_provider_status: { value: FRESH_STATUS },
        load_quorvane_local_setup_snapshot: { value: FRESH_SNAPSHOT },
      },
    });
    await toChannelStep(page, language);
    await channelButton(page, 'telegram').click();
    await field(page, 'botToken').fill(token);
    await card(page).locator('.channel-apply-btn').click();
    await expect.poll(() => footMessage(page).getAttribute('class')).toContain(expected);
    if (expected === 'success') {
      await answer(page, 'load_quorvane_local_provider_status', { value: HOLDS_TELEGRAM.status });
      await answer(page, 'load_quorvane_local_setup_snapshot', { value: HOLDS_TELEGRAM.snapshot });
    }
    const badge = channelButton(page, 'telegram').locator('.config-status-badge');
    const mark = expected === 'error' ? '!' : '✓';
    expect(await badge.textContent()).toBe(mark);

    // Step 5 and back: step 4 reads the gateway's provider status again.
    await continueTo(page, 4, 5);
    const reads = await callCount(page, 'load_quorvane_local_provider_status');
    await answer(page, 'load_quorvane_local_provider_status', { hold: true });
    await page.locator('.btn-back').click();
    await release(page, 'load_quorvane_local_provider_status', expected === 'error' ? FRESH_STATUS : HOLDS_TELEGRAM.status);
    expect(await callCount(page, 'load_quorvane_local_provider_status')).toBe(reads + 1);
    // A click after the read has landed: the badge it shows is the one the read left.
    await channelButton(page, 'telegram').click();
    expect(await badge.getAttribute('class')).toBe(`config-status-badge ${expected}`);
    expect(await badge.textContent()).toBe(mark);

    // The dashboard of the new instance reads this machine's provider status as it opens.
    await answer(page, 'load_quorvane_local_provider_status', { value: expected === 'error' ? FRESH_STATUS : HOLDS_TELEGRAM.status });
    await continueTo(page, 4, 7);
    await answer(page, 'load_quorvane_local_provider_status', { hold: true });
    await page.locator('.btn-continue').click();
    await page.locator('.instance-dashboard[data-card-id="#LC-001"]').waitFor();
    const finished = await storedWhen(page, (record) => record.channel?.provider === 'telegram');
    await release(page, 'load_quorvane_local_provider_status', expected === 'error' ? FRESH_STATUS : HOLDS_TELEGRAM.status);
    await menuEntry(page, 'channel').click();
    await page.locator('.instance-dashboard[data-section="channel"]').waitFor();
    // The section's read-back of the gateway's document has landed in the record.
    await storedWhen(page, (record) => record.updatedAt !== finished.updatedAt);

    const word = { error: 'Error', success: 'Configured' }[expected];
    const menuMark = menuEntry(page, 'channel').locator('.dashboard-menu-status');
    expect([await menuMark.getAttribute('class'), await menuMark.textContent()]).toEqual([`dashboard-menu-status ${expected}`, mark]);
    const pill = page.locator('.dashboard-main-status');
    expect([await pill.getAttribute('class'), await pill.textContent()]).toEqual([`dashboard-main-status ${expected}`, t(word)]);
    const cardPill = page.locator('.channel-overview-card[data-channel-id="telegram"] .models-overview-pill');
    expect(await cardPill.getAttribute('class')).toContain(expected);
    expect(await cardPill.textContent()).toBe(t(expected === 'error' ? 'app.error' : 'app.configured'));
    await screenshots(page, `dashboard-channel-after-wizard-${expected}-${language}`);
  });
});

describe.each<Language>(['en-US', 'zh-CN'])('the WhatsApp QR pairing in %s', (language) => {
  const t = (text: string) => translate(text, language);

  it('starts, waits, keeps the code on a time-out, binds on Check Binding and logs out', async () => {
    const qrDataUrl = await QRCode.toDataURL('https://wa.example.test/pair/qa-session', { margin: 1, width: 320 });
    const page = await open({
      language,
      records: [localRecord()],
      answers: {
        start_quorvane_channel_qr_login: { value: { providerId: 'whatsapp', qrDataUrl, sessionKey: 'wa-session-1', message: 'Scan this QR in WhatsApp → Linked Devices.' } },
        wait_quorvane_channel_qr_login: { hold: true },
        logout_quorvane_channel: { value: { providerId: 'whatsapp', cleared: true, message: 'Channel session cleared.' } },
      },
    });
    await openSection(page, '#LC-001', 'channel');
    await openAddChannel(page, 'whatsapp');
    const panel = dialog(page).locator('.channel-whatsapp-panel');
    // Nothing is being made until the user asks for a code.
    expect(await panel.locator('.channel-weixin-qr-placeholder').textContent()).toBe(t('app.press_generate_qr_to_start_the_login'));

    await dialog(page).locator('.channel-qr-start-btn').click();
    await expect.poll(() => callCount(page, 'wait_quorvane_channel_qr_login')).toBe(1);
    expect(await panel.locator('img.channel-binding-qr').getAttribute('src')).toBe(qrDataUrl);
    expect(await panel.locator('img.channel-binding-qr').getAttribute('alt')).toBe(t('app.channel_qr_code'));
    expect(await panel.locator('.channel-binding-message').getAttribute('class')).toBe('channel-binding-message waiting');
    expect(await panel.locator('.channel-binding-message').textContent()).toBe('Scan this QR in WhatsApp → Linked Devices.');
    for (const button of ['.channel-qr-start-btn', '.channel-qr-check-btn', '.channel-qr-logout-btn']) {
      expect(await dialog(page).locator(button).isDisabled()).toBe(true);
    }
    const flow = new Set(['prepare_quorvane_runtime', 'prepare_quorvane_provider', 'start_quorvane_channel_qr_login', 'wait_quorvane_channel_qr_login']);
    expect((await commandLog(page)).filter((name) => flow.has(name))).toEqual([...flow]);
    expect(await callsOf(page, 'prepare_quorvane_provider')).toEqual([{ request: { providerId: 'whatsapp', pluginId: 'whatsapp' } }]);
    expect(await callsOf(page, 'start_quorvane_channel_qr_login')).toEqual([{ request: { providerId: 'whatsapp', force: false, timeoutMs: 35000 } }]);
    expect(await callsOf(page, 'wait_quorvane_channel_qr_login')).toEqual([{ request: { providerId: 'whatsapp', sessionKey: 'wa-session-1', timeoutMs: 120000 } }]);
    await screenshots(page, `dashboard-channel-whatsapp-qr-${language}`);

    // The gateway gave up waiting: not an error, the code stays for another try.
    await fail(
      page,
      'wait_quorvane_channel_qr_login',
      '\u001b[33m[plugins] whatsapp: Registered web login\u001b[0m\nGateway call failed: gateway timeout after 120000ms',
    );
    await panel.locator('.channel-binding-message.idle').getByText(QR_TIMEOUT).waitFor();
    expect(await panel.locator('img.channel-binding-qr').getAttribute('src')).toBe(qrDataUrl);
    expect(await dialog(page).locator('.channel-qr-check-btn').isDisabled()).toBe(false);

    await answer(page, 'wait_quorvane_channel_qr_login', { value: { providerId: 'whatsapp', connected: true, message: 'Linked after scan.' } });
    await dialog(page).locator('.channel-qr-check-btn').click();
    await panel.locator('.channel-binding-message.success').getByText('Linked after scan.').waitFor();
    expect(await panel.locator('img.channel-binding-qr').count()).toBe(0);
    expect((await callsOf(page, 'wait_quorvane_channel_qr_login')).at(-1)).toEqual({
      request: { providerId: 'whatsapp', sessionKey: 'wa-session-1', timeoutMs: 120000 },
    });
    const bound = await storedWhen(page, (record) => record.channel.providerStatus.whatsapp === 'success');
    expect(bound.channel).toMatchObject({ provider: 'whatsapp', tested: true, testedByProvider: { whatsapp: true } });
    // The record's channel moved to WhatsApp with WhatsApp's own settings: Telegram's token stays with Telegram.
    expect(bound.channel.settings).toEqual({});
    expect(await credentialOf(page, bound.channel.settingsByProvider.telegram.botToken)).toBe('bot-token-of-local-record');

    await dialog(page).locator('.channel-qr-logout-btn').click();
    await panel.locator('.channel-binding-message.success').getByText(t('Channel session cleared.')).waitFor();
    const cleared = await storedWhen(page, (record) => record.channel.providerStatus.whatsapp === 'pending');
    expect(cleared.channel.testedByProvider.whatsapp).toBe(false);
    expect(await callsOf(page, 'logout_quorvane_channel')).toEqual([{ request: { providerId: 'whatsapp' } }]);
  });
});

describe('the WhatsApp QR code', () => {
  it('shows nothing but an inline image from the gateway, and ends a failed wait in an error', async () => {
    const page = await open({
      records: [localRecord()],
      answers: {
        start_quorvane_channel_qr_login: {
          value: { providerId: 'whatsapp', qrDataUrl: 'javascript:window.__pwned=1', sessionKey: 'wa-2', message: 'QR login started.' },
        },
        wait_quorvane_channel_qr_login: { error: 'failed to open SSH session: connection refused' },
      },
    });
    await openSection(page, '#LC-001', 'channel');
    await openAddChannel(page, 'whatsapp');
    await dialog(page).locator('.channel-qr-start-btn').click();
    const message = dialog(page).locator('.channel-binding-message.error');
    await message.getByText('failed to open SSH session: connection refused').waitFor();
    expect(await dialog(page).locator('img').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });
});

describe.each<Language>(['en-US', 'zh-CN'])('the Weixin login inside the panel in %s', (language) => {
  const t = (text: string) => translate(text, language);
  const LOGIN_URL = 'https://liteapp.weixin.qq.com/q/7GiQu1?qrcode=qa-login&bot_type=3';
  const running = (extra: Record<string, unknown>) => ({
    sessionId: 'weixin-inline-1',
    providerId: 'quorvane-weixin',
    status: 'running',
    message: 'Checking Weixin plugin...',
    logs: 'Checking Weixin plugin...',
    loginUrl: null,
    success: false,
    finished: false,
    ...extra,
  });

  it('polls each second with the clock, draws the code of the login URL here and finishes', async () => {
    const page = await open({
      language,
      records: [localRecord()],
      fakeClock: true,
      answers: {
        start_weixin_inline_login: { value: { sessionId: 'weixin-inline-1', providerId: 'quorvane-weixin', message: 'Started Weixin login session. Waiting for QR output...' } },
        get_weixin_inline_login_status: { value: running({}) },
      },
    });
    await openSection(page, '#LC-001', 'channel');
    await openAddChannel(page, 'quorvane-weixin');
    const panel = dialog(page).locator('.channel-weixin-panel');
    // No login runs yet: no console waits for output, and no code is being made.
    expect(await panel.locator('.channel-inline-log').count()).toBe(0);
    expect(await panel.locator('.channel-weixin-qr-placeholder').textContent()).toBe(t('app.press_generate_qr_to_start_the_login'));
    expect(await panel.locator('.channel-binding-command').first().textContent()).toBe('quorvane channels login --channel quorvane-weixin');

    await holdClock(page);
    await dialog(page).locator('.channel-login-btn').click();
    await panel.locator('.channel-inline-log').getByText('Checking Weixin plugin...').waitFor();
    expect(await panel.locator('.channel-weixin-qr-placeholder').textContent()).toBe(t('app.weixin_generating_qr_hint'));
    const button = dialog(page).locator('.channel-login-btn');
    expect(await button.textContent()).toBe(t('app.preparing_quorvane_runtime'));
    expect(await button.isDisabled()).toBe(true);
    expect(await callsOf(page, 'prepare_quorvane_provider')).toEqual([
      { request: { providerId: 'quorvane-weixin', pluginId: 'quorvane-weixin', pluginInstallSpec: '@tencent-weixin/quorvane-weixin' } },
    ]);
    expect(await callsOf(page, 'start_weixin_inline_login')).toEqual([{ request: { providerId: 'quorvane-weixin', instanceScope: 'local-record' } }]);
    expect(await callCount(page, 'get_weixin_inline_login_status')).toBe(1);
    await page.clock.runFor(999);
    expect(await callCount(page, 'get_weixin_inline_login_status')).toBe(1);

    await answer(page, 'get_weixin_inline_login_status', {
      value: running({ status: 'waiting', message: 'Scan the QR code with Weixin.', logs: `Checking Weixin plugin...\n${LOGIN_URL}`, loginUrl: LOGIN_URL }),
    });
    await page.clock.runFor(1);
    await expect.poll(() => callCount(page, 'get_weixin_inline_login_status')).toBe(2);
    const image = panel.locator('img.channel-binding-qr');
    await image.waitFor();
    expect(await image.getAttribute('src')).toMatch(/^data:image\/png;base64,/);
    // Drawn here, 320 pixels wide: nothing of the address went anywhere.
    await expect.poll(() => image.evaluate((element) => (element as HTMLImageElement).naturalWidth)).toBe(320);
    expect(await panel.locator('.channel-login-url').textContent()).toBe(LOGIN_URL);
    expect(await panel.locator('.channel-inline-log').textContent()).toBe(`Checking Weixin plugin...\n${LOGIN_URL}`);
    await screenshots(page, `dashboard-channel-weixin-inline-${language}`);

    await page.clock.runFor(3000);
    await expect.poll(() => callCount(page, 'get_weixin_inline_login_status')).toBe(5);
    await answer(page, 'get_weixin_inline_login_status', { value: running({ status: 'success', message: 'Weixin login finished.', loginUrl: LOGIN_URL, success: true, finished: true }) });
    await page.clock.runFor(1000);
    await dialog(page).locator('.channel-binding-message.success').getByText(t('Weixin login finished.')).waitFor();
    expect(await button.textContent()).toBe(t('app.generate_qr'));
    await page.clock.runFor(5000);
    expect(await callCount(page, 'get_weixin_inline_login_status')).toBe(6);
    const stored = await storedWhen(page, (record) => record.channel.providerStatus['quorvane-weixin'] === 'success');
    expect(stored.channel).toMatchObject({ provider: 'quorvane-weixin', tested: true, testedByProvider: { 'quorvane-weixin': true } });
  });
});

describe('the Weixin login inside the panel', () => {
  const pending = {
    sessionId: 'weixin-inline-1',
    providerId: 'quorvane-weixin',
    status: 'running',
    message: 'Installing plugin...',
    logs: 'Installing plugin...',
    loginUrl: null,
    success: false,
    finished: false,
  };
  const started = { value: { sessionId: 'weixin-inline-1', providerId: 'quorvane-weixin', message: 'Started Weixin login session. Waiting for QR output...' } };

  it('says it takes longer than expected after 600 polls, a second apart, on a remote instance', async () => {
    const page = await open({
      records: [sampleRecord()],
      fakeClock: true,
      answers: { start_weixin_inline_login: started, get_weixin_inline_login_status: { value: pending } },
    });
    await openSection(page, '#CV-001', 'channel');
    await openAddChannel(page, 'quorvane-weixin');
    await dialog(page).getByText(translate('app.weixin_remote_install_wait_hint', 'en-US')).waitFor();
    await holdClock(page);
    await dialog(page).locator('.channel-login-btn').click();
    await dialog(page).locator('.channel-inline-log').getByText('Installing plugin...').waitFor();
    expect(await callsOf(page, 'start_weixin_inline_login')).toEqual([
      { request: { providerId: 'quorvane-weixin', instanceScope: 'rec-1', remote: SAMPLE_REMOTE } },
    ]);
    await page.clock.runFor(598_000);
    await expect.poll(() => callCount(page, 'get_weixin_inline_login_status')).toBe(599);
    expect(await dialog(page).locator('.channel-binding-message.error').count()).toBe(0);
    await page.clock.runFor(1_000);
    await dialog(page)
      .locator('.channel-binding-message.error')
      .getByText('Weixin login is taking longer than expected. You can wait a little longer or use the fallback terminal command below.')
      .waitFor();
    expect(await callCount(page, 'get_weixin_inline_login_status')).toBe(600);
    expect(await dialog(page).locator('.channel-login-btn').isDisabled()).toBe(false);
    await page.clock.runFor(10_000);
    expect(await callCount(page, 'get_weixin_inline_login_status')).toBe(600);
  });

  it('ends in an error with its text when a poll fails, and stops polling when the dialog closes', async () => {
    const page = await open({
      records: [localRecord()],
      fakeClock: true,
      answers: { start_weixin_inline_login: started, get_weixin_inline_login_status: { value: pending } },
    });
    await openSection(page, '#LC-001', 'channel');
    await openAddChannel(page, 'quorvane-weixin');
    await holdClock(page);
    await dialog(page).locator('.channel-login-btn').click();
    await expect.poll(() => callCount(page, 'get_weixin_inline_login_status')).toBe(1);
    await page.clock.runFor(2_000);
    await expect.poll(() => callCount(page, 'get_weixin_inline_login_status')).toBe(3);
    await answer(page, 'get_weixin_inline_login_status', { error: 'Weixin login session not found' });
    await page.clock.runFor(1_000);
    await dialog(page).locator('.channel-binding-message.error').getByText('Weixin login session not found').waitFor();
    expect(await dialog(page).locator('.channel-login-btn').textContent()).toBe('Generate QR');
    await page.clock.runFor(5_000);
    expect(await callCount(page, 'get_weixin_inline_login_status')).toBe(4);

    // Again, and close the dialog while it polls.
    await answer(page, 'get_weixin_inline_login_status', { value: pending });
    await dialog(page).locator('.channel-login-btn').click();
    await expect.poll(() => callCount(page, 'get_weixin_inline_login_status')).toBe(5);
    await page.clock.runFor(1_000);
    await expect.poll(() => callCount(page, 'get_weixin_inline_login_status')).toBe(6);
    await dialog(page).locator('.delete-cancel-btn').click();
    await dialog(page).waitFor({ state: 'detached' });
    await page.clock.runFor(10_000);
    expect(await callCount(page, 'get_weixin_inline_login_status')).toBe(6);
  });
});

describe('the terminal login', () => {
  it('waits on a remote instance until Check Binding finds the channel on the host', async () => {
    const opened = 'Opened local terminal for remote channel login. Complete the QR scan there and keep the terminal open until the login finishes.';
    const page = await open({
      records: [sampleRecord()],
      answers: { run_quorvane_channel_login: { value: { success: true, message: opened } } },
    });
    await openSection(page, '#CV-001', 'channel');
    await openAddChannel(page, 'zalouser');
    const panel = dialog(page).locator('.channel-binding-panel');
    expect(await panel.locator('.channel-binding-command').textContent()).toBe('quorvane channels login --channel zalouser');
    expect(await panel.locator('.channel-check-login-btn').count()).toBe(0);
    await panel.locator('.channel-login-btn').click();
    const message = dialog(page).locator('.channel-binding-message');
    await message.getByText(opened).waitFor();
    expect(await message.getAttribute('class')).toBe('channel-binding-message waiting');
    expect(await callsOf(page, 'prepare_quorvane_runtime')).toEqual([{ request: { ensureGateway: true, remote: SAMPLE_REMOTE } }]);
    expect(await callsOf(page, 'prepare_quorvane_provider')).toEqual([{ request: { providerId: 'zalouser', pluginId: 'zalouser', remote: SAMPLE_REMOTE } }]);
    expect(await callsOf(page, 'run_quorvane_channel_login')).toEqual([{ request: { providerId: 'zalouser', remote: SAMPLE_REMOTE } }]);
    // Only a terminal was opened: nothing counts as bound yet.
    expect(await dialog(page).locator('.channel-status-pill').textContent()).toBe('Connection not tested');
    await screenshots(page, 'dashboard-channel-terminal-login-en-US');

    await panel.locator('.channel-check-login-btn').click();
    await expect.poll(() => callCount(page, 'load_quorvane_remote_setup_snapshot')).toBeGreaterThan(0);
    await message.getByText('Waiting for QR scan...').waitFor();
    expect(await message.getAttribute('class')).toBe('channel-binding-message waiting');

    await answer(page, 'load_quorvane_remote_setup_snapshot', {
      value: { ...EMPTY_SNAPSHOT, configExists: true, channelProviderId: 'zalouser', channelSettingsByProvider: { zalouser: { enabled: 'true' } } },
    });
    await panel.locator('.channel-check-login-btn').click();
    await expect.poll(() => dialog(page).locator('.channel-check-login-btn').count()).toBe(0);
    const stored = await storedWhen(page, (record) => record.channel.providerStatus.zalouser === 'success');
    expect(stored.channel).toMatchObject({ provider: 'zalouser', tested: true });
    expect(Object.keys(stored.channel.settings)).not.toContain('botToken');
  });
});

function channelRecord(): InstanceRecord {
  const base = localRecord();
  return localRecord({
    channel: {
      ...base.channel,
      provider: 'telegram',
      settings: { botToken: '123456789:AAHtelegramTokenValue0000' },
      settingsByProvider: {
        telegram: { botToken: '123456789:AAHtelegramTokenValue0000' },
        bluebubbles: { password: 'blue-password-99', serverUrl: 'http://192.168.1.20:1234' },
        feishu: { appId: 'cli_a1b2c3d4', appSecret: 'feishu-app-secret-value' },
      },
      providerStatus: { telegram: 'success' },
    },
  });
}

const SECRETS = ['AAHtelegramTokenValue', 'blue-password-99', 'feishu-app-secret-value', 'discord-bot-token-value'];

describe.each<Language>(['en-US', 'zh-CN'])('the dashboard channel grid in %s', (language) => {
  const t = (text: string) => translate(text, language);

  it('shows each configured channel with its secrets masked', async () => {
    const page = await open({
      language,
      records: [channelRecord()],
      answers: { load_quorvane_local_provider_status: { value: { ...NO_STATUS, configExists: true, channelProviderStatus: { telegram: 'success' } } } },
    });
    await openSection(page, '#LC-001', 'channel');
    const cards = page.locator('.channel-overview-card');
    await cards.first().waitFor();
    expect(await cards.evaluateAll((items) => items.map((item) => item.getAttribute('data-channel-id')))).toEqual(['feishu', 'telegram', 'bluebubbles']);
    expect(await page.locator('.dashboard-main-count').textContent()).toBe(language === 'zh-CN' ? '3 个 Channel' : '3 channels');
    const text = (id: string) => page.locator(`.channel-overview-card[data-channel-id="${id}"]`);
    expect(await text('telegram').locator('.channel-overview-identifier strong').textContent()).toBe('1234...0000');
    expect(await text('bluebubbles').locator('.channel-overview-identifier strong').textContent()).toBe('bl••••99');
    expect(await text('feishu').locator('.channel-overview-identifier strong').textContent()).toBe('cli_a1b2c3d4');
    expect(await text('telegram').locator('.models-overview-pill').textContent()).toBe(t('app.configured'));
    expect(await text('feishu').locator('.models-overview-pill').textContent()).toBe(t('app.pending'));
    expect(await text('telegram').locator('.channel-overview-attribute dd').allTextContents()).toEqual(['N/A', t('app.unbound')]);
    const shown = await page.locator('.channel-overview-grid').textContent();
    for (const secret of SECRETS) {
      expect(shown).not.toContain(secret);
    }
    await screenshots(page, `dashboard-channel-grid-${language}`);
  });
});

describe('the dashboard channel dialog', () => {
  it('prepares a plugin channel before its save, and never carries one channel\'s token into another', async () => {
    const page = await open({ records: [channelRecord()] });
    await openSection(page, '#LC-001', 'channel');
    await page.locator('.channel-overview-card[data-channel-id="telegram"]').click();
    await dialog(page).waitFor();
    expect(await field(page, 'botToken').inputValue()).toBe('123456789:AAHtelegramTokenValue0000');

    // Discord: its own empty token, never Telegram's; a failed save moves the record to Discord without it.
    await dialog(page).locator('.channel-dialog-provider-select select').selectOption('discord');
    expect(await field(page, 'token').inputValue()).toBe('');
    await field(page, 'token').fill('discord-bot-token-value');
    await answer(page, 'save_quorvane_channel_config', { error: "failed to write config '/home/qa/.quorvane/quorvane.json': Permission denied" });
    await dialog(page).locator('.delete-confirm-btn').click();
    await footMessage(page)
      .getByText("Failed to apply channel settings. failed to write config '/home/qa/.quorvane/quorvane.json': Permission denied")
      .waitFor();
    const failed = await storedWhen(page, (record) => record.channel.provider === 'discord');
    expect(failed.channel).toMatchObject({ tested: false, providerStatus: { discord: 'error' } });
    expect(failed.channel.settings).toEqual({});
    expect(await credentialOf(page, failed.channel.settingsByProvider.telegram.botToken)).toBe('123456789:AAHtelegramTokenValue0000');

    // Feishu, a plugin channel: runtime, plugin, save, then the read-back.
    await answer(page, 'save_quorvane_channel_config', { value: { configPath: CONFIG_PATH, backupPath: null, providerId: 'feishu' } });
    await dialog(page).locator('.channel-dialog-provider-select select').selectOption('feishu');
    expect(await field(page, 'appId').inputValue()).toBe('cli_a1b2c3d4');
    await field(page, 'appId').fill('cli_new_app_id');
    const before = (await commandLog(page)).length;
    await dialog(page).locator('.delete-confirm-btn').click();
    await dialog(page).waitFor({ state: 'detached' });
    await page.locator('.models-save-message.success').getByText(`Saved to Quorvane config: ${CONFIG_PATH}`).waitFor();
    await expect.poll(async () => (await commandLog(page)).slice(before).filter((name) => !name.includes('dashboard'))).toEqual([
      'prepare_quorvane_runtime',
      'prepare_quorvane_provider',
      'save_quorvane_channel_config',
      'load_quorvane_local_setup_snapshot',
    ]);
    expect((await callsOf(page, 'prepare_quorvane_provider')).at(-1)).toEqual({ request: { providerId: 'feishu', pluginId: 'feishu' } });
    const save = (await callsOf(page, 'save_quorvane_channel_config')).at(-1) as { request: unknown };
    expect(save).toEqual({
      request: { providerId: 'feishu', settings: [{ key: 'appId', value: 'cli_new_app_id' }, { key: 'appSecret', value: 'feishu-app-secret-value' }] },
    });
    recordFixture({ name: 'channel feishu', kind: 'channel', saveRequest: save });
    const saved = await storedWhen(page, (record) => record.channel.provider === 'feishu');
    expect(saved.channel).toMatchObject({ tested: true, testedByProvider: { feishu: true }, providerStatus: { feishu: 'success' } });
    expect(saved.channel.settings.appId).toBe('cli_new_app_id');
    expect(await credentialOf(page, saved.channel.settings.appSecret)).toBe('feishu-app-secret-value');
    expect(Object.keys(saved.channel.settings)).toEqual(['appId', 'appSecret']);

    // A required field left empty stops the save and moves the record to Matrix, with nothing of Feishu's.
    await openAddChannel(page, 'matrix');
    await dialog(page).locator('.delete-confirm-btn').click();
    await footMessage(page).getByText('Missing required field: Homeserver').waitFor();
    const refused = await storedWhen(page, (record) => record.channel.provider === 'matrix');
    expect(refused.channel.settings).toEqual({});

    // No secret typed or shown here is in local storage.
    const text = await storedText(page);
    for (const secret of SECRETS) {
      expect(text).not.toContain(secret);
    }
  });

  it('keeps iMessage from being saved on a remote host, with its note', async () => {
    const page = await open({ records: [sampleRecord()] });
    await openSection(page, '#CV-001', 'channel');
    await openAddChannel(page, 'imessage');
    await dialog(page).getByText('iMessage (Legacy) is macOS-only and cannot run on a remote Linux server.').waitFor();
    expect(await dialog(page).locator('.delete-confirm-btn').isDisabled()).toBe(true);
    await page.locator('.channel-add-mask').click({ position: { x: 8, y: 8 } });
    await dialog(page).waitFor({ state: 'detached' });
  });
});
