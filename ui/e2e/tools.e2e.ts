import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { translate } from '../src/i18n/translate';
import { sampleRecord } from '../src/testing/instanceRecordFixtures';
import { recordFixture } from './support/saveFixtures';
import {
  answer,
  callCount,
  callsOf,
  commandLog,
  CONFIG_PATH,
  credentialOf,
  EMPTY_SNAPSHOT,
  type Language,
  menuEntry,
  NO_STATUS,
  scriptedOpener,
  openSection,
  release,
  SAMPLE_REMOTE,
  screenshots,
  storedRecords,
  storedText,
  storedWhen,
  toWizardModelsStep,
} from './support/scripted';

// The web-tool screen in Chromium against the fake bridge: the wizard's step
// 6, finished into a record whose secrets stay out of local storage, and the
// dashboard's tools section of a remote instance. The saves are recorded
// into fixtures/config-save.json for the native read-back test.

const open = scriptedOpener();

const toolButton = (page: Page, id: string) => page.locator(`.tools-provider-btn[data-tool-id="${id}"]`);
const card = (page: Page) => page.locator('.channel-config-card[data-tool-id]');
const field = (page: Page, key: string) => card(page).locator(`[data-field-key="${key}"]`);
const message = (page: Page) => card(page).locator('.channel-config-message');
const continueButton = (page: Page) => page.locator('.btn-continue');

const CHANNEL_SECRET = '987654321:AAHwizardTelegramToken';
const TOOL_SECRETS = ['BSAbraveWizardKey', 'fc-firecrawl-wizard-key'];

describe.each<Language>(['en-US', 'zh-CN'])('wizard step 6 in %s', (language) => {
  const t = (text: string) => translate(text, language);

  it('applies a tool locally, preparing a plugin tool first, and keeps typed secrets out of local storage at finishing', async () => {
    const page = await open({ language });
    await toWizardModelsStep(page, language);
    await continueButton(page).click();
    // Step 4: a token typed, not applied; finishing keeps it in the record.
    await page.locator('.channel-provider-btn[data-channel-id="telegram"]').click();
    await page.locator('.channel-config-card [data-field-key="botToken"]').fill(CHANNEL_SECRET);
    await continueButton(page).click();
    await page.locator('.wizard-skills-step').waitFor();
    await continueButton(page).click();
    await page.locator('.tools-step').waitFor();
    expect(await page.locator('.wizard-step-title').textContent()).toBe(t('Configure Tools'));
    expect(await toolButton(page, 'brave').getAttribute('class')).toContain('selected');
    expect(await card(page).locator('[data-field-key]').evaluateAll((items) => items.map((item) => item.getAttribute('data-field-key')))).toEqual([
      'apiKey',
      'brave.mode',
    ]);
    expect(await card(page).locator('.channel-status-pill').textContent()).toBe(t('app.pending'));
    await screenshots(page, `wizard-step6-tools-${language}`);

    await card(page).locator('.tools-apply-btn').click();
    await message(page).getByText(`${t('app.missing_required_field')} ${t('catalog.tool_provider.brave.field.apikey.label')}`).waitFor();
    expect(await toolButton(page, 'brave').locator('.config-status-badge').textContent()).toBe('!');
    await field(page, 'apiKey').fill(`  ${TOOL_SECRETS[0]}  `);
    await card(page).locator('.tools-apply-btn').click();
    await message(page).getByText(`${t('app.saved_to_quorvane_config')} ${CONFIG_PATH}`).waitFor();
    expect(await card(page).locator('.channel-status-pill').textContent()).toBe(t('app.configuration_saved'));

    await toolButton(page, 'firecrawl').click();
    expect(await card(page).getByText(t('app.this_provider_requires_plugin_installation')).count()).toBe(1);
    await field(page, 'firecrawl.apiKey').fill(TOOL_SECRETS[1]);
    const before = (await commandLog(page)).length;
    await card(page).locator('.tools-apply-btn').click();
    await message(page).getByText(`${t('app.saved_to_quorvane_config')} ${CONFIG_PATH}`).waitFor();
    expect((await commandLog(page)).slice(before)).toEqual(['prepare_quorvane_runtime', 'prepare_quorvane_provider', 'save_quorvane_tools_config']);
    expect(await callsOf(page, 'prepare_quorvane_runtime')).toEqual([{ request: { ensureGateway: true } }, { request: { ensureGateway: true } }]);
    expect(await callsOf(page, 'prepare_quorvane_provider')).toEqual([{ request: { providerId: 'firecrawl', pluginId: 'firecrawl' } }]);
    const saves = (await callsOf(page, 'save_quorvane_tools_config')) as { request: unknown }[];
    expect(saves).toEqual([
      { request: { providerId: 'brave', settings: [{ key: 'apiKey', value: TOOL_SECRETS[0] }, { key: 'brave.mode', value: 'web' }] } },
      {
        request: {
          providerId: 'firecrawl',
          settings: [
            { key: 'firecrawl.apiKey', value: TOOL_SECRETS[1] },
            { key: 'firecrawl.baseUrl', value: 'https://api.firecrawl.dev' },
          ],
        },
      },
    ]);
    if (language === 'en-US') {
      recordFixture({ name: 'tools brave', kind: 'tools', saveRequest: saves[0] });
      recordFixture({ name: 'tools firecrawl', kind: 'tools', saveRequest: saves[1] });
    }

    // The dashboard that opens reads this machine's provider status: the gateway has both tools by now.
    await answer(page, 'load_quorvane_local_provider_status', {
      value: { ...NO_STATUS, configExists: true, toolProviderStatus: { brave: 'success', firecrawl: 'success' } },
    });
    await continueButton(page).click();
    await continueButton(page).click();
    await page.locator('.instance-dashboard').waitFor();
    const record = await storedWhen(page, (stored) => stored.tools.provider === 'firecrawl');
    expect(record.channel.provider).toBe('telegram');
    expect(record.tools.providerStatus).toMatchObject({ brave: 'success', firecrawl: 'success' });
    expect(await credentialOf(page, record.channel.settings.botToken)).toBe(CHANNEL_SECRET);
    expect(await credentialOf(page, record.tools.settings['firecrawl.apiKey'])).toBe(TOOL_SECRETS[1]);
    const text = await storedText(page);
    for (const secret of [CHANNEL_SECRET, ...TOOL_SECRETS]) {
      expect(text).not.toContain(secret);
    }
  });
});

describe('models and a web tool that the gateway refused in the wizard', () => {
  it('show Error in the dashboard that opens, not the keys typed for them as configured', async () => {
    // A freshly installed gateway: its document exists and holds no model and no tool.
    const fresh = { ...NO_STATUS, configExists: true };
    const page = await open({
      language: 'zh-CN',
      answers: {
        load_quorvane_local_provider_status: { value: fresh },
        load_quorvane_local_setup_snapshot: { value: { ...EMPTY_SNAPSHOT, configExists: true } },
        save_quorvane_models_config: { error: "failed to write config '/home/qa/.quorvane/quorvane.json': Read-only file system" },
        save_quorvane_tools_config: { error: 'invalid apiKey: must not contain control characters' },
      },
    });
    await toWizardModelsStep(page, 'zh-CN');
    await page.locator('.engine-card[data-provider-id="kimi-coding"] .api-input-wrap input').fill('sk-kimi-typed-key');
    await page.locator('.config-action-btn.primary').click();
    await page.locator('.models-save-message.error').waitFor();
    await continueButton(page).click();
    await page.locator('.channel-step').waitFor();
    await continueButton(page).click();
    await page.locator('.wizard-skills-step').waitFor();
    await continueButton(page).click();
    await page.locator('.tools-step').waitFor();
    await field(page, 'apiKey').fill('BSAbraveKey\u0007');
    await card(page).locator('.tools-apply-btn').click();
    await message(page).getByText('invalid apiKey: must not contain control characters', { exact: false }).waitFor();
    await continueButton(page).click();
    await page.locator('.wizard-steps li.step-active').getByText(/^7\. /).waitFor();

    // The dashboard that opens reads this machine's provider status; it lands before the models section is opened.
    await answer(page, 'load_quorvane_local_provider_status', { hold: true });
    await continueButton(page).click();
    await page.locator('.instance-dashboard').waitFor();
    const finished = await storedWhen(page, (stored) => stored.tools?.provider === 'brave');
    await release(page, 'load_quorvane_local_provider_status', fresh);
    await menuEntry(page, 'models').click();
    await storedWhen(page, (stored) => stored.updatedAt !== finished.updatedAt);

    const mark = (section: string) => menuEntry(page, section).locator('.dashboard-menu-status').getAttribute('class');
    expect([await mark('models'), await mark('tools')]).toEqual(['dashboard-menu-status error', 'dashboard-menu-status error']);
    expect(await page.locator('.dashboard-main-status').textContent()).toBe('异常');
    await menuEntry(page, 'tools').click();
    await page.locator('.instance-dashboard[data-section="tools"]').waitFor();
    expect(await page.locator('.dashboard-main-status').getAttribute('class')).toBe('dashboard-main-status error');
    expect(await toolButton(page, 'brave').locator('.config-status-badge').textContent()).toBe('!');
  });
});

describe('the dashboard tools section', () => {
  it('applies a plugin tool on a remote instance with the runtime and plugin prepared there', async () => {
    const page = await open({ records: [sampleRecord()] });
    await openSection(page, '#CV-001', 'tools');
    await card(page).waitFor();
    // The record's tool and key come back into the form.
    expect(await toolButton(page, 'brave').getAttribute('class')).toContain('selected');
    expect(await field(page, 'apiKey').inputValue()).toBe('brave-key-of-rec-1');
    await screenshots(page, 'dashboard-tools-en-US');

    await toolButton(page, 'tavily').click();
    expect(await field(page, 'tavily.apiKey').inputValue()).toBe('');
    await field(page, 'tavily.apiKey').fill('tvly-remote-secret-key');
    // The section's own read-back of the host's configuration, on a timer after it opened, is not the apply's.
    await expect.poll(() => callCount(page, 'load_quorvane_remote_setup_snapshot')).toBeGreaterThan(0);
    const before = (await commandLog(page)).length;
    await card(page).locator('.tools-apply-btn').click();
    await message(page).getByText(`Saved to Quorvane config: ${CONFIG_PATH}`).waitFor();
    await expect.poll(async () => (await commandLog(page)).slice(before).filter((name) => !name.includes('dashboard') && !name.includes('health'))).toEqual([
      'prepare_quorvane_runtime',
      'prepare_quorvane_provider',
      'save_quorvane_tools_config',
      'load_quorvane_remote_setup_snapshot',
    ]);
    expect(await callsOf(page, 'prepare_quorvane_runtime')).toEqual([{ request: { ensureGateway: true, remote: SAMPLE_REMOTE } }]);
    expect(await callsOf(page, 'prepare_quorvane_provider')).toEqual([{ request: { providerId: 'tavily', pluginId: 'tavily', remote: SAMPLE_REMOTE } }]);
    expect(await callsOf(page, 'save_quorvane_tools_config')).toEqual([
      {
        request: {
          providerId: 'tavily',
          settings: [
            { key: 'tavily.apiKey', value: 'tvly-remote-secret-key' },
            { key: 'tavily.baseUrl', value: 'https://api.tavily.com' },
          ],
          remote: SAMPLE_REMOTE,
        },
      },
    ]);
    const record = await storedWhen(page, (stored) => stored.tools.provider === 'tavily');
    expect(record.tools.providerStatus.tavily).toBe('success');
    expect(await credentialOf(page, record.tools.settings['tavily.apiKey'])).toBe('tvly-remote-secret-key');
    // Brave's key stays with Brave.
    expect(await credentialOf(page, record.tools.settingsByProvider.brave.apiKey)).toBe('brave-key-of-rec-1');
    expect(await storedText(page)).not.toContain('tvly-remote-secret-key');
    expect((await storedRecords(page)).length).toBe(1);
  });

  it('shows a failed apply with the command\'s text and marks the tool', async () => {
    const page = await open({
      records: [sampleRecord()],
      answers: { save_quorvane_tools_config: { error: "unsupported tool provider 'grok'" } },
    });
    await openSection(page, '#CV-001', 'tools');
    await toolButton(page, 'grok').click();
    await field(page, 'grok.apiKey').fill('xai-key');
    await card(page).locator('.tools-apply-btn').click();
    await message(page).getByText("Failed to apply tool settings. unsupported tool provider 'grok'").waitFor();
    expect(await toolButton(page, 'grok').locator('.config-status-badge').textContent()).toBe('!');
    const record = await storedWhen(page, (stored) => stored.tools.provider === 'grok');
    expect(record.tools.providerStatus.grok).toBe('error');
    // The record's tool moved to Grok without Brave's key in its current settings.
    expect(record.tools.settings).toEqual({});
  });
});
