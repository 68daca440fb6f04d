import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { afterEach, describe, expect, inject, it } from 'vitest';

import { INSTANCE_RECORDS_KEY } from '../src/instanceRecords/recordStore';
import { SKILL_HUB_PAGE_URL } from '../src/skill-hub/hubProbe';
import { FAKE_BRIDGE_MARKER } from '../src/testing/fakeBridge';
import { sampleRecord, sampleSecrets } from '../src/testing/instanceRecordFixtures';
import { type AppBrowser, launchApp, type LaunchOptions } from './support/browser';

let app: AppBrowser | undefined;

afterEach(async () => {
  await app?.close();
  app = undefined;
});

async function open(options?: LaunchOptions): Promise<AppBrowser> {
  app = await launchApp(options);
  await app.page.goto(`${app.baseUrl}/index.html`);
  return app;
}

/** Saves a picture of the window for a person to look at, when asked to. */
async function screenshot({ page }: AppBrowser, name: string): Promise<void> {
  const folder = process.env.QA_UI_SCREENSHOT_DIR;
  if (folder) {
    await page.screenshot({ path: join(folder, `${name}.png`) });
  }
}

describe('shell in Chromium', () => {
  it('switches to Chinese and stays in Chinese after a reload', async () => {
    const { page } = await open();
    await page.getByRole('tab', { name: 'About' }).waitFor();
    await screenshot(app!, 'shell-en');

    await page.getByRole('combobox', { name: 'Language' }).selectOption('简体中文');
    await page.getByRole('tab', { name: '关于' }).waitFor();
    await page.reload();

    await page.getByRole('tab', { name: '关于' }).waitFor();
    expect(await page.getByRole('tab').allTextContents()).toEqual(['全部 Tessiks', '技能', '关于']);
    expect(await page.locator('.page').getAttribute('lang')).toBe('zh-CN');
    await page.getByRole('tab', { name: '关于' }).click();
    await page.getByText('版本 v1.0.0').waitFor();
    await screenshot(app!, 'about-zh');
  });

  it('shows the version from the version query in the About footer', async () => {
    const { page } = await open();

    await page.getByRole('tab', { name: 'About' }).click();

    await expect.poll(() => page.locator('.about-global-footer').textContent()).toBe('Version v1.0.0');
    await screenshot(app!, 'about-en');
  });

  it('covers the skill-hub frame with its overlay when the hub cannot load', async () => {
    const { page } = await open();

    await page.getByRole('tab', { name: 'Skills' }).click();

    const overlay = page.locator('.skills-hub-error');
    await overlay.waitFor();
    expect(await overlay.textContent()).toContain('Failed to load embedded skills page.');
    expect(await overlay.getByRole('link', { name: 'Open in browser' }).getAttribute('href')).toBe(SKILL_HUB_PAGE_URL);
    await screenshot(app!, 'skill-hub-failed');
  });

  it('shows the skill-hub page without the overlay when the hub answers', async () => {
    const { page } = await open({
      outside: (route) =>
        route.request().url() === SKILL_HUB_PAGE_URL
          ? route.fulfill({ contentType: 'text/html', body: '<h1>Skill hub stand-in</h1>' })
          : route.abort('internetdisconnected'),
    });

    await page.getByRole('tab', { name: 'Skills' }).click();

    await page.frameLocator('.skills-hub-embed').getByRole('heading', { name: 'Skill hub stand-in' }).waitFor();
    // The page stays busy until the probe's verdict is in, however long that takes on a slow machine.
    await page.locator('.skills-hub-page[aria-busy="false"]').waitFor();
    expect(await page.locator('.skills-hub-error').count()).toBe(0);
  });

  it('keeps every password and API key out of local storage once the records are saved', async () => {
    const { page } = await open();
    const records = [sampleRecord({ id: 'a' }), sampleRecord({ id: 'b', connection: { authMethod: 'ssh', sshPrivateKey: 'pem-key-of-b' } })];
    const secrets = [...sampleSecrets('a'), ...sampleSecrets('b'), 'pem-key-of-b'];
    // Records of an earlier version held their secrets in the clear; loading them saves them anew.
    await page.evaluate(([key, text]) => window.localStorage.setItem(key, text), [INSTANCE_RECORDS_KEY, JSON.stringify(records)]);
    await page.reload();

    await expect
      .poll(() => page.evaluate((key) => window.localStorage.getItem(key) ?? '', INSTANCE_RECORDS_KEY))
      .toContain('credentialRef');

    const everything = await page.evaluate(() => JSON.stringify({ ...window.localStorage }));
    expect(secrets.filter((secret) => everything.includes(secret))).toEqual([]);
    const held = await page.evaluate(() => [...(window.__QA_FAKE_BRIDGE__?.credentials.values() ?? [])]);
    expect(new Set(held)).toEqual(new Set(secrets));
  });
});

describe('production bundle', () => {
  it('does not contain the fake bridge', () => {
    const distDir = inject('distDir');
    const files = readdirSync(distDir, { recursive: true, withFileTypes: true }).filter((entry) => entry.isFile());
    const carrying = files.filter((entry) => readFileSync(join(entry.parentPath, entry.name), 'utf8').includes(FAKE_BRIDGE_MARKER));

    expect(files.length).toBeGreaterThan(2);
    expect(inject('fakeBridgeScript')).toContain(FAKE_BRIDGE_MARKER);
    expect(carrying.map((entry) => entry.name)).toEqual([]);
  });
});
