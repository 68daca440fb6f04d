import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { translate } from '../src/i18n/translate';
import { sampleRecord } from '../src/testing/instanceRecordFixtures';
import { holdClock } from './support/browser';
import {
  answer,
  callCount,
  callsOf,
  commandLog,
  commonAnswers,
  CONFIG_PATH,
  credentialOf,
  EMPTY_SNAPSHOT,
  finishScriptedInstall,
  type Language,
  localRecord,
  NO_STATUS,
  scriptedOpener,
  openSection,
  SAMPLE_REMOTE,
  type Scripted,
  screenshot,
  screenshots,
  storedRecords,
  storedWhen,
  toWizardModelsStep,
  WIZARD_ADD,
} from './support/scripted';
import { matchFixture, MODELS_SAVE_FIXTURE, type ModelsSaveCase } from './support/saveFixtures';

// The model screens in Chromium against the fake bridge: the wizard's step 3
// and the dashboard's models section with its "Add Model" dialog. Each test
// scripts the native answers in the page (`window.__answers`) and reads the
// call log; the saves of a local apply are kept in fixtures/models-save.json,
// which the native read-back test replays against the real dispatcher.

/** What the model screens' commands answer unless a test says otherwise. */
function modelAnswers(): Record<string, Scripted> {
  return {
    ...commonAnswers(),
    save_quorvane_models_config: { value: { configPath: CONFIG_PATH, backupPath: null, primaryModel: 'x/y', providerId: 'x' } },
    save_quorvane_primary_model: { value: { configPath: CONFIG_PATH, backupPath: null, primaryModel: 'x/y' } },
    check_model_auth_status: { value: { verified: true, message: 'OAuth profile is active.', status: 'ok', profileCount: 1 } },
    run_model_auth_login: { value: { success: true, message: 'OAuth login completed.', output: null } },
  };
}

const open = scriptedOpener({ defaults: modelAnswers() });

const providerButton = (page: Page, id: string) => page.locator(`.models-provider-btn[data-provider-id="${id}"]`);
const form = (page: Page) => page.locator('.engine-card[data-provider-id]').last();
const message = (page: Page) => page.locator('.models-save-message').first();

async function openModelsSection(page: Page, cardId: string): Promise<void> {
  await openSection(page, cardId, 'models');
  await page.locator('.models-overview-page').waitFor();
}

async function openAddModel(page: Page, providerId: string): Promise<void> {
  await page.locator('.models-add-btn').click();
  await page.locator('.models-add-dialog').waitFor();
  await page.locator('.models-provider-select-card select').selectOption(providerId);
  await page.locator(`.models-add-dialog .engine-card[data-provider-id="${providerId}"]`).waitFor();
}

describe.each<Language>(['en-US', 'zh-CN'])('wizard step 3 in %s', (language) => {
  const t = (key: string) => translate(key, language);

  it('refuses a missing credential, then applies a local provider with exactly these calls', async () => {
    const page = await open({ language });
    await toWizardModelsStep(page, language);
    await expect.poll(() => callCount(page, 'load_quorvane_local_provider_status')).toBe(1);
    expect(await page.locator('.wizard-step-title').textContent()).toBe(t('Configure Models'));
    expect(await page.locator('.instance-modal-hint').textContent()).toBe(t('app.your_api_keys_are_stored_locally_and_never_shared'));
    // Kimi Coding comes first with its one model chosen, its key variable shown and its endpoint read-only.
    expect(await providerButton(page, 'kimi-coding').getAttribute('class')).toContain('selected');
    expect(await form(page).locator('.model-env-var').textContent()).toBe('KIMI_API_KEY');
    expect(await form(page).locator('.models-endpoint-note').textContent()).toBe(`${t('app.endpoint')}: https://api.kimi.com/coding/`);
    expect(await page.locator('.model-item[aria-pressed="true"] .model-copy').allTextContents()).toEqual(['k2p5']);
    expect(await page.locator('.model-badge').allTextContents()).toEqual([t('app.recommended')]);
    await screenshots(page, `wizard-step3-models-${language}`);

    await page.locator('.config-action-btn.primary').click();
    await message(page).getByText(t('app.credential_is_required_for_this_provider')).waitFor();
    expect(await message(page).getAttribute('class')).toBe('models-save-message error');
    expect(await providerButton(page, 'kimi-coding').locator('.config-status-badge').textContent()).toBe('!');
    expect(await callCount(page, 'save_quorvane_models_config')).toBe(0);

    const key = form(page).locator('.api-input-wrap input');
    await key.fill('  sk-kimi-test-key  ');
    expect(await key.getAttribute('type')).toBe('password');
    await form(page).getByRole('button', { name: t('app.toggle_key_visibility') }).click();
    expect(await key.getAttribute('type')).toBe('text');
    const before = (await commandLog(page)).length;
    await page.locator('.config-action-btn.primary').click();
    await message(page).getByText(`${t('app.saved_to_quorvane_config')} ${CONFIG_PATH}`).waitFor();
    expect(await providerButton(page, 'kimi-coding').locator('.config-status-badge').textContent()).toBe('✓');
    expect((await commandLog(page)).slice(before)).toEqual(['prepare_quorvane_runtime', 'save_quorvane_models_config']);
    expect(await callsOf(page, 'prepare_quorvane_runtime')).toEqual([{ request: { ensureGateway: true } }]);
    const [save] = await callsOf(page, 'save_quorvane_models_config');
    expect(save).toEqual({
      request: {
        providerId: 'kimi-coding',
        providerLabel: 'catalog.model_provider.kimi_coding.label',
        authMode: 'api-key',
        envVar: 'KIMI_API_KEY',
        credential: 'sk-kimi-test-key',
        baseUrl: 'https://api.kimi.com/coding/',
        apiAdapter: 'anthropic-messages',
        writeProviderConfig: true,
        providerConfigExtras: {},
        models: [{ id: 'k2p5', name: 'k2p5' }],
      },
    });
    if (language === 'en-US') {
      matchFixture<ModelsSaveCase>(MODELS_SAVE_FIXTURE, {
        name: 'kimi-coding default endpoint',
        snapshotRequest: (await callsOf(page, 'load_quorvane_local_setup_snapshot'))[0],
        saveRequest: save,
        form: { providerId: 'kimi-coding', authOptionId: 'api-key', baseUrl: 'https://api.kimi.com/coding/', selectedModelIds: ['k2p5'] },
      });
    }
  });

  it('leaves the endpoint of a provider the gateway knows to the gateway, and saves a typed one as its own entry', async () => {
    const page = await open({ language });
    await toWizardModelsStep(page, language);
    await providerButton(page, 'anthropic').click();
    const input = form(page).locator('.models-base-url-input');
    await input.waitFor();
    expect(await input.inputValue()).toBe('');
    expect(await input.getAttribute('aria-required')).toBe('false');
    expect(await form(page).locator('.models-base-url-note').textContent()).toBe(
      t('app.optional_leave_it_empty_and_quorvane_uses_the_endpoint_it_knows_for_this_provider'),
    );
    expect(await form(page).locator('.field-meta .config-doc-link-inline').getAttribute('href')).toBe('https://docs.quorvane.ai/providers/anthropic');
    expect(await page.locator('.models-endpoint-note').count()).toBe(0);
    await form(page).locator('.api-input-wrap input').fill('sk-ant-api03-test');
    // Two options without an endpoint of their own keep what was typed when switched.
    await form(page).locator('.models-form-label select').selectOption('setup-token');
    await form(page).locator('.models-form-label select').selectOption('api-key');
    expect(await form(page).locator('.api-input-wrap input').inputValue()).toBe('sk-ant-api03-test');
    await screenshot(page, `wizard-step3-base-url-optional-${language}`);

    // No base URL: the key goes to its variable and the gateway uses the endpoint it knows.
    await page.locator('.config-action-btn.primary').click();
    await message(page).getByText(`${t('app.saved_to_quorvane_config')} ${CONFIG_PATH}`).waitFor();
    const anthropicSave = (modelIds: string[], endpoint: Record<string, unknown>) => ({
      request: {
        providerId: 'anthropic',
        providerLabel: 'catalog.model_provider.anthropic.label',
        authMode: 'api-key',
        envVar: 'ANTHROPIC_API_KEY',
        credential: 'sk-ant-api03-test',
        apiAdapter: 'anthropic-messages',
        providerConfigExtras: {},
        models: modelIds.map((id) => ({ id, name: id })),
        ...endpoint,
      },
    });
    const [known] = await callsOf(page, 'save_quorvane_models_config');
    expect(known).toEqual(anthropicSave(['claude-opus-4-6', 'claude-sonnet-4-5', 'claude-haiku-4-5'], { writeProviderConfig: false }));
    expect(await page.locator('.models-provider-btn[data-provider-id="anthropic"] .config-status-badge').getAttribute('class')).toContain('success');

    await input.fill(' https://anthropic.example.test/v1 ');
    await page.locator('.model-item[data-model-id="claude-haiku-4-5"]').click();
    await page.locator('.config-action-btn.primary').click();
    await expect.poll(() => callCount(page, 'save_quorvane_models_config')).toBe(2);
    await message(page).getByText(`${t('app.saved_to_quorvane_config')} ${CONFIG_PATH}`).waitFor();
    const [, save] = await callsOf(page, 'save_quorvane_models_config');
    expect(save).toEqual(anthropicSave(['claude-opus-4-6', 'claude-sonnet-4-5'], { baseUrl: 'https://anthropic.example.test/v1', writeProviderConfig: true }));
    if (language === 'en-US') {
      const snapshotRequest = (await callsOf(page, 'load_quorvane_local_setup_snapshot'))[0];
      matchFixture<ModelsSaveCase>(MODELS_SAVE_FIXTURE, {
        name: 'anthropic gateway endpoint',
        snapshotRequest,
        saveRequest: known,
        form: { providerId: 'anthropic', authOptionId: 'api-key', baseUrl: '', selectedModelIds: ['claude-haiku-4-5', 'claude-opus-4-6', 'claude-sonnet-4-5'] },
      });
      matchFixture<ModelsSaveCase>(MODELS_SAVE_FIXTURE, {
        name: 'anthropic typed base URL',
        snapshotRequest,
        saveRequest: save,
        form: {
          providerId: 'anthropic',
          authOptionId: 'api-key',
          baseUrl: 'https://anthropic.example.test/v1',
          selectedModelIds: ['claude-opus-4-6', 'claude-sonnet-4-5'],
        },
      });
    }
  });

  it('asks the custom provider for its base URL before saving anything', async () => {
    const page = await open({ language });
    await toWizardModelsStep(page, language);
    await providerButton(page, 'custom-provider').click();
    const input = form(page).locator('.models-base-url-input');
    await input.fill('  ');
    expect(await input.getAttribute('aria-required')).toBe('true');
    await form(page).locator('.api-input-wrap input').fill('sk-custom');
    await page.locator('.config-action-btn.primary').click();
    await message(page).getByText(t('app.base_url_is_required_for_this_provider')).waitFor();
    expect(await input.getAttribute('aria-invalid')).toBe('true');
    expect(await callCount(page, 'save_quorvane_models_config')).toBe(0);
    expect(await callCount(page, 'prepare_quorvane_runtime')).toBe(0);
    await screenshot(page, `wizard-step3-base-url-required-${language}`);
  });
});

describe('wizard step 3', () => {
  it('checks a MiniMax OAuth sign-in, prepares its plugin and saves under the override provider id', async () => {
    const page = await open({});
    await toWizardModelsStep(page, 'en-US');
    await providerButton(page, 'minimax').click();
    await form(page).locator('.models-form-label select').selectOption('global-oauth');
    // An OAuth option has no credential; its sign-in runs on this machine without a tunnel.
    expect(await form(page).locator('.api-input-wrap').count()).toBe(0);
    expect(await page.locator('.models-remote-auth-card').count()).toBe(0);
    await page.locator('.model-item[data-model-id="MiniMax-VL-01"]').click();

    const before = (await commandLog(page)).length;
    await page.locator('.config-action-btn.primary').click();
    await message(page).getByText(`Saved to Quorvane config: ${CONFIG_PATH}`).waitFor();
    expect((await commandLog(page)).slice(before)).toEqual([
      'prepare_quorvane_runtime',
      'prepare_quorvane_provider',
      'check_model_auth_status',
      'save_quorvane_models_config',
    ]);
    expect(await callsOf(page, 'prepare_quorvane_provider')).toEqual([{ request: { providerId: 'minimax', pluginId: 'minimax-portal-auth' } }]);
    expect(await callsOf(page, 'check_model_auth_status')).toEqual([{ request: { providerId: 'minimax-portal', expectedAuthMode: 'oauth' } }]);
    expect(await callsOf(page, 'save_quorvane_models_config')).toEqual([
      {
        request: {
          providerId: 'minimax-portal',
          providerLabel: 'catalog.model_provider.minimax.label',
          authMode: 'oauth',
          baseUrl: 'https://api.minimax.io/anthropic',
          apiAdapter: 'anthropic-messages',
          writeProviderConfig: true,
          providerConfigExtras: {},
          models: [
            { id: 'MiniMax-M2.5', name: 'MiniMax-M2.5' },
            { id: 'MiniMax-M2.5-highspeed', name: 'MiniMax-M2.5-highspeed' },
          ],
        },
      },
    ]);
    // The screen marks the catalog row, never the override id.
    expect(await providerButton(page, 'minimax').locator('.config-status-badge').textContent()).toBe('✓');

    // The finished record keeps the catalog provider with its models.
    for (let step = 3; step <= 7; step += 1) {
      await page.locator('.btn-continue').click();
    }
    await page.locator('.instance-dashboard').waitFor();
    const record = await storedWhen(page, (stored) => stored.models.provider === 'minimax');
    expect(record.models).toMatchObject({ authMode: 'oauth', selectedModelIds: ['MiniMax-M2.5', 'MiniMax-M2.5-highspeed'], defaultModelRef: 'minimax/MiniMax-M2.5' });
  });

  it('addresses a remote target as the installation did: trimmed host, port 22, "root", only the chosen secret', async () => {
    const page = await open({});
    await page.getByRole('button', { name: WIZARD_ADD['en-US'] }).click();
    await page.locator('.btn-continue').click();
    await page.getByRole('button', { name: 'Cloud Server Install' }).click();
    await page.getByLabel('IP Address or Hostname').fill(' 203.0.113.9 ');
    await page.getByLabel('Username', { exact: true }).fill('');
    await page.getByLabel('Authentication Method').selectOption('ssh');
    await page.getByLabel('SSH Private Key').fill('-----BEGIN OPENSSH PRIVATE KEY-----\nabandoned\n-----END OPENSSH PRIVATE KEY-----');
    await page.getByLabel('Authentication Method').selectOption('password');
    await page.getByLabel('Password', { exact: true }).fill('pw');
    await page.locator('.btn-continue').click();
    await finishScriptedInstall(page, 'start_remote_install');
    const remote = { host: '203.0.113.9', port: 22, username: 'root', authMethod: 'password', password: 'pw' };

    await providerButton(page, 'openai-codex').click();
    expect(await page.locator('.models-remote-auth-card code').first().textContent()).toBe(
      'ssh -tt -o ExitOnForwardFailure=yes -L 1455:127.0.0.1:1455 -p 22 root@203.0.113.9',
    );
    await providerButton(page, 'kimi-coding').click();
    await form(page).locator('.api-input-wrap input').fill('sk-kimi-remote');
    const before = (await commandLog(page)).length;
    await page.locator('.config-action-btn.primary').click();
    await message(page).getByText(`Saved to Quorvane config: ${CONFIG_PATH}`).waitFor();
    expect((await commandLog(page)).slice(before)).toEqual(['save_quorvane_models_config']);
    expect(await callsOf(page, 'save_quorvane_models_config')).toEqual([{ request: expect.objectContaining({ providerId: 'kimi-coding', remote }) }]);
    // This machine's configuration says nothing about a remote target.
    expect(await callCount(page, 'load_quorvane_local_provider_status')).toBe(0);
    expect(await callCount(page, 'load_quorvane_local_setup_snapshot')).toBe(0);
  });

  it('shows the provider status of this machine, a model by its sign-in id too', async () => {
    const page = await open({
      answers: {
        load_quorvane_local_provider_status: {
          value: { ...NO_STATUS, configExists: true, modelProviderStatus: { 'google-gemini-cli': 'success', openai: 'error' } },
        },
      },
    });
    await toWizardModelsStep(page, 'en-US');
    await expect.poll(() => providerButton(page, 'google').locator('.config-status-badge').textContent()).toBe('✓');
    expect(await providerButton(page, 'openai').locator('.config-status-badge').textContent()).toBe('!');
    expect(await providerButton(page, 'anthropic').locator('.config-status-badge').textContent()).toBe('○');
    expect(await callsOf(page, 'load_quorvane_local_provider_status')).toEqual([
      { request: expect.objectContaining({ modelProviderIds: expect.arrayContaining(['google-gemini-cli', 'minimax-portal', 'kimi-coding']) }) },
    ]);
  });
});

const TUNNEL_COMMAND = 'ssh -tt -o ExitOnForwardFailure=yes -L 1455:127.0.0.1:1455 -p 22 root@203.0.113.5';

describe.each<Language>(['en-US', 'zh-CN'])('the dashboard models section in %s', (language) => {
  const t = (key: string) => translate(key, language);

  it('shows the configured providers, and updates the default model', async () => {
    const record = localRecord({
      models: {
        provider: 'openai',
        apiKey: 'sk-openai-key',
        authMode: 'api-key',
        envVar: 'OPENAI_API_KEY',
        baseUrl: 'https://api.openai.com/v1',
        apiAdapter: 'openai-completions',
        usesProviderConfig: true,
        selectedModelIds: ['gpt-5.4', 'gpt-4o'],
        defaultModelRef: 'openai/gpt-5.4',
        lastRefreshedAt: 0,
        cachedProviders: [
          { providerId: 'openai', authMode: 'api-key', baseUrl: 'https://api.openai.com/v1', hasCredential: true, selectedModelIds: ['gpt-5.4', 'gpt-4o'] },
          { providerId: 'anthropic', authMode: 'api-key', baseUrl: 'https://anthropic.example.test/v1', hasCredential: true, selectedModelIds: ['claude-opus-4-6'] },
        ],
        providerStatus: { openai: 'success' },
      },
    });
    const page = await open({ language, records: [record] });
    await openModelsSection(page, '#LC-001');

    const cards = page.locator('.models-overview-card');
    expect(await cards.evaluateAll((items) => items.map((item) => item.getAttribute('data-provider-id')))).toEqual(['anthropic', 'openai']);
    const openai = page.locator('.models-overview-card[data-provider-id="openai"]');
    expect(await openai.locator('.models-overview-pill').textContent()).toBe(t('app.active'));
    expect(await openai.locator('.models-overview-meta').textContent()).toBe(
      `${language === 'zh-CN' ? '2 个模型' : '2 models'}https://api.openai.com/v1`,
    );
    expect(await openai.locator('.models-overview-tag.default').textContent()).toBe(`gpt-5.4${t('app.default')}`);
    const update = page.locator('.models-update-btn');
    expect(await update.textContent()).toBe(t('app.update'));
    expect(await update.isDisabled()).toBe(true);
    await screenshots(page, `dashboard-models-${language}`);

    const claude = page.locator('.models-overview-tag[data-model-ref="anthropic/claude-opus-4-6"]');
    await claude.click();
    expect(await claude.getAttribute('class')).toBe('models-overview-tag selected');
    expect(await claude.locator('.models-overview-inline-pill').textContent()).toBe(t('app.as_default'));
    expect(await update.isDisabled()).toBe(false);
    const readsBefore = await callCount(page, 'load_quorvane_local_setup_snapshot');
    await update.click();
    await message(page).getByText(`${t('app.updated_default_model')} ${CONFIG_PATH}`).waitFor();
    expect(await callsOf(page, 'save_quorvane_primary_model')).toEqual([{ request: { primaryModelRef: 'anthropic/claude-opus-4-6' } }]);
    await storedWhen(page, (stored) => stored.models.defaultModelRef === 'anthropic/claude-opus-4-6');
    await expect.poll(() => claude.getAttribute('class')).toBe('models-overview-tag default selected');
    expect(await page.locator('.models-overview-card[data-provider-id="anthropic"] .models-overview-pill').textContent()).toBe(t('app.active'));
    expect(await update.isDisabled()).toBe(true);
    // The refresh after the change read the configuration again; it has none, so the record keeps the change.
    await expect.poll(() => callCount(page, 'load_quorvane_local_setup_snapshot')).toBeGreaterThan(readsBefore);
    expect((await storedRecords(page))[0].models.defaultModelRef).toBe('anthropic/claude-opus-4-6');
  });

  it('signs in to a remote provider through the local SSH tunnel', async () => {
    const page = await open({
      language,
      records: [sampleRecord()],
      answers: {
        run_model_auth_login: {
          value: {
            success: true,
            message:
              'Opened local SSH tunnel terminal for OAuth login. Complete the authorization in your local browser and keep that terminal open until the login finishes.',
            output: null,
          },
        },
        check_model_auth_status: {
          sequence: [
            { verified: false, message: 'OAuth profile is not ready.', status: null, profileCount: 0 },
            { verified: false, message: 'OAuth profile is not ready.', status: null, profileCount: 0 },
            { verified: true, message: 'OAuth profile is active.', status: 'ok', profileCount: 1 },
          ],
        },
      },
      fakeClock: true,
    });
    await openModelsSection(page, '#CV-001');
    await openAddModel(page, 'openai-codex');
    const dialog = page.locator('.models-add-dialog');
    const card = dialog.locator('.models-remote-auth-card');
    expect(await card.locator('h5').textContent()).toBe(t('app.remote_model_auth_via_ssh_tunnel'));
    expect(await card.locator('li').allTextContents()).toEqual([
      t('app.remote_model_auth_via_ssh_tunnel_step_1').replace('{callbackUrl}', 'http://127.0.0.1:1455/auth/callback'),
      t('app.remote_model_auth_via_ssh_tunnel_step_2'),
      t('app.remote_model_auth_via_ssh_tunnel_step_3'),
    ]);
    expect(await card.locator('code').allTextContents()).toEqual([TUNNEL_COMMAND, 'quorvane models auth login --provider openai-codex']);
    expect(await dialog.locator('.api-input-wrap').count()).toBe(0);
    await screenshots(page, `dashboard-models-add-remote-oauth-${language}`);

    await holdClock(page);
    await dialog.locator('.config-action-btn.secondary').click();
    await dialog.locator('.models-save-message').getByText(t('app.waiting_for_oauth_authorization_in_local_browser')).waitFor();
    expect(await dialog.locator('.config-action-btn.secondary').textContent()).toBe(t('app.signing_in'));
    expect(await dialog.locator('.delete-confirm-btn').isDisabled()).toBe(true);
    expect(await callsOf(page, 'run_model_auth_login')).toEqual([
      { request: { providerId: 'openai-codex', loginMode: 'provider', remoteTunnelPort: 1455, remote: SAMPLE_REMOTE } },
    ]);
    await page.clock.runFor(4_500);
    await dialog.locator('.models-save-message').getByText(t('app.oauth_login_verified')).waitFor();
    await page.clock.runFor(2_000);
    expect(await callsOf(page, 'check_model_auth_status')).toEqual(
      Array(3).fill({ request: { providerId: 'openai-codex', expectedAuthMode: 'oauth', remote: SAMPLE_REMOTE } }),
    );
    await storedWhen(page, (stored) => stored.models.providerStatus['openai-codex'] === 'success');
  });
});

describe('the dashboard models section', () => {
  it('checks a sign-in at most 45 times locally, 2 s apart, and stops when the section is left', async () => {
    const notReady = { verified: false, message: 'OAuth profile is not ready.', status: null, profileCount: 0 };
    const page = await open({
      records: [localRecord()],
      answers: {
        run_model_auth_login: {
          value: { success: true, message: 'Opened terminal for OAuth login. Complete the authorization there, then return to Quorvane.', output: null },
        },
        check_model_auth_status: { value: notReady },
      },
      fakeClock: true,
    });
    await openModelsSection(page, '#LC-001');
    await openAddModel(page, 'openai-codex');
    const dialog = page.locator('.models-add-dialog');
    expect(await dialog.locator('.models-remote-auth-card').count()).toBe(0);
    await holdClock(page);
    await dialog.locator('.config-action-btn.secondary').click();
    await dialog.locator('.models-save-message').getByText('Waiting for OAuth authorization in terminal...').waitFor();
    expect(await callsOf(page, 'run_model_auth_login')).toEqual([{ request: { providerId: 'openai-codex', loginMode: 'provider' } }]);

    await page.clock.runFor(2_000 * 43 + 1_000);
    await expect.poll(() => callCount(page, 'check_model_auth_status')).toBe(44);
    expect(await dialog.locator('.models-save-message.error').count()).toBe(0);
    await page.clock.runFor(1_000);
    await dialog.locator('.models-save-message.error').getByText('OAuth not completed yet. Please finish authorization and try again.').waitFor();
    expect(await callCount(page, 'check_model_auth_status')).toBe(45);
    await page.clock.runFor(10_000);
    expect(await callCount(page, 'check_model_auth_status')).toBe(45);
    await page.clock.runFor(2_000);
    // A failed sign-in leaves the record's provider with its own key.
    const failed = await storedWhen(page, (stored) => stored.models.providerStatus['openai-codex'] === 'error');
    expect(failed.models.provider).toBe('openai');

    // Again: closing the dialog leaves the sign-in waiting for the section, leaving the section ends it.
    await dialog.locator('.config-action-btn.secondary').click();
    await page.clock.runFor(4_500);
    await expect.poll(() => callCount(page, 'check_model_auth_status')).toBe(48);
    await page.locator('.models-add-mask').click({ position: { x: 8, y: 8 } });
    await dialog.waitFor({ state: 'detached' });
    await page.clock.runFor(2_000);
    await expect.poll(() => callCount(page, 'check_model_auth_status')).toBe(49);
    await page.locator('.dashboard-menu-item[data-section="dashboard"]').click();
    await page.locator('.dashboard-overview').waitFor();
    await page.clock.runFor(20_000);
    expect(await callCount(page, 'check_model_auth_status')).toBe(49);
    await page.locator('.dashboard-menu-item[data-section="models"]').click();
    await page.locator('.models-overview-page').waitFor();
    expect(await page.locator('.models-add-dialog').count()).toBe(0);
  });

  it('checks a tunnelled sign-in at most 120 times', async () => {
    const page = await open({
      records: [sampleRecord()],
      answers: {
        run_model_auth_login: { value: { success: true, message: 'Opened local SSH tunnel terminal for OAuth login.', output: null } },
        check_model_auth_status: { value: { verified: false, message: 'not ready', status: null, profileCount: 0 } },
      },
      fakeClock: true,
    });
    await openModelsSection(page, '#CV-001');
    await openAddModel(page, 'chutes');
    await holdClock(page);
    await page.locator('.models-add-dialog .config-action-btn.secondary').click();
    await page.locator('.models-add-dialog .models-save-message').getByText('Waiting for OAuth authorization in your local browser...').waitFor();
    await page.clock.runFor(2_000 * 119 + 500);
    await page.locator('.models-add-dialog .models-save-message.error').getByText('OAuth not completed yet', { exact: false }).waitFor();
    expect(await callCount(page, 'check_model_auth_status')).toBe(120);
    expect(await callsOf(page, 'run_model_auth_login')).toEqual([
      { request: { providerId: 'chutes', loginMode: 'provider', remoteTunnelPort: 1455, remote: SAMPLE_REMOTE } },
    ]);
  });

  it('keeps each key with its provider when an apply fails, and reads this machine\'s provider status on opening', async () => {
    const page = await open({
      records: [localRecord()],
      answers: {
        save_quorvane_models_config: { error: "failed to write config '/home/qa/.quorvane/quorvane.json': Permission denied" },
        load_quorvane_local_provider_status: {
          value: { ...NO_STATUS, configExists: true, modelProviderStatus: { 'google-gemini-cli': 'success' }, channelProviderStatus: { telegram: 'error' } },
        },
      },
    });
    await openModelsSection(page, '#LC-001');
    const opened = await storedWhen(page, (stored) => stored.models.providerStatus.google === 'success');
    expect(opened.channel.providerStatus.telegram).toBe('error');
    expect(await page.locator('.dashboard-menu-item[data-section="channel"] .dashboard-menu-status').textContent()).toBe('!');

    await openAddModel(page, 'anthropic');
    const dialog = page.locator('.models-add-dialog');
    await dialog.locator('.api-input-wrap input').fill('sk-ant-api03-other-key');
    await dialog.locator('.models-base-url-input').fill('https://anthropic.example.test/v1');
    await screenshots(page, 'dashboard-models-add-dialog-en-US');
    await dialog.locator('.delete-confirm-btn').click();
    await dialog
      .locator('.models-save-message.error')
      .getByText("Failed to apply model settings. failed to write config '/home/qa/.quorvane/quorvane.json': Permission denied")
      .waitFor();
    const stored = await storedWhen(page, (record) => record.models.providerStatus.anthropic === 'error');
    expect(stored.models.provider).toBe('openai');
    expect(await credentialOf(page, stored.models.apiKey)).toBe('sk-model-key-of-local-record');

    // Closed and opened again, the dashboard offers the stored key to its own provider only.
    await dialog.locator('.delete-cancel-btn').click();
    await page.getByRole('tab', { name: 'All Tessiks' }).click();
    await openModelsSection(page, '#LC-001');
    await openAddModel(page, 'openai');
    expect(await page.locator('.models-add-dialog .api-input-wrap input').inputValue()).toBe('sk-model-key-of-local-record');
    await page.locator('.models-provider-select-card select').selectOption('anthropic');
    expect(await page.locator('.models-add-dialog .api-input-wrap input').inputValue()).toBe('');
  });

  it('adds a provider from the dialog and closes it, the record taking the provider and the gateway\'s read-back', async () => {
    const page = await open({
      records: [localRecord({ models: { ...localRecord().models, selectedModelIds: [], apiKey: '' } })],
    });
    await openModelsSection(page, '#LC-001');
    await page.locator('.models-overview-empty').getByText('No configured models yet.').waitFor();
    await screenshot(page, 'dashboard-models-empty-en-US');
    await openAddModel(page, 'anthropic');
    const dialog = page.locator('.models-add-dialog');
    await dialog.locator('.api-input-wrap input').fill('sk-ant-api03-new');
    await dialog.locator('.models-base-url-input').fill('https://anthropic.example.test/v1');
    await dialog.locator('.model-item[data-model-id="claude-sonnet-4-5"]').click();
    await dialog.locator('.model-item[data-model-id="claude-haiku-4-5"]').click();
    // From now on the gateway holds what the save wrote.
    await answer(page, 'load_quorvane_local_setup_snapshot', {
      value: {
        ...EMPTY_SNAPSHOT,
        configExists: true,
        primaryModelRef: 'anthropic/claude-opus-4-6',
        modelProviderId: 'anthropic',
        modelSelectedIds: ['claude-opus-4-6'],
        modelAuthModeByProvider: { anthropic: 'api-key' },
        modelBaseUrlByProvider: { anthropic: 'https://anthropic.example.test/v1' },
        modelHasCredentialByProvider: { anthropic: true },
        modelIdsByProvider: { anthropic: ['claude-opus-4-6'] },
      },
    });
    await dialog.locator('.delete-confirm-btn').click();
    await dialog.waitFor({ state: 'detached' });
    await message(page).getByText(`Saved to Quorvane config: ${CONFIG_PATH}`).waitFor();
    await page.locator('.models-overview-card[data-provider-id="anthropic"] .models-overview-tag.default').waitFor();
    const stored = await storedWhen(page, (record) => record.models.cachedProviders.length === 1);
    expect(stored.models).toMatchObject({
      provider: 'anthropic',
      authMode: 'api-key',
      envVar: 'ANTHROPIC_API_KEY',
      baseUrl: 'https://anthropic.example.test/v1',
      defaultModelRef: 'anthropic/claude-opus-4-6',
      cachedProviders: [
        { providerId: 'anthropic', authMode: 'api-key', baseUrl: 'https://anthropic.example.test/v1', hasCredential: true, selectedModelIds: ['claude-opus-4-6'] },
      ],
    });
    expect(await credentialOf(page, stored.models.apiKey)).toBe('sk-ant-api03-new');
    await screenshot(page, 'dashboard-models-added-en-US');
  });
});
