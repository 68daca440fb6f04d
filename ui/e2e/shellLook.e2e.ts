import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';

import { UI_LANGUAGE_KEY } from '../src/i18n/language';
import { type AppBrowser, launchApp } from './support/browser';

// What a person sees of the shell in a real browser engine: the bundled font,
// the themed language selector, a top bar that stays put, and the About texts.

const DEFAULT_SIZE = { width: 1152, height: 736 };
const MINIMUM_SIZE = { width: 992, height: 624 };

let app: AppBrowser | undefined;

afterEach(async () => {
  await app?.close();
  app = undefined;
});

async function open(language: 'en-US' | 'zh-CN' = 'en-US'): Promise<Page> {
  app = await launchApp();
  const { page, baseUrl } = app;
  await page.addInitScript(([key, stored]) => window.localStorage.setItem(key, stored), [UI_LANGUAGE_KEY, language]);
  await page.goto(`${baseUrl}/index.html`);
  await page.getByRole('tab').first().waitFor();
  return page;
}

async function screenshot(page: Page, name: string): Promise<void> {
  const folder = process.env.QA_UI_SCREENSHOT_DIR;
  if (folder) {
    await page.screenshot({ path: join(folder, `${name}.png`) });
  }
}

type Box = { x: number; y: number; width: number; height: number };

async function boxOf(page: Page, selector: string): Promise<Box> {
  const box = await page.locator(selector).boundingBox();
  if (box === null) {
    throw new Error(`${selector} is not shown`);
  }
  return box;
}

const tabBoxes = (page: Page) => page.getByRole('tab').evaluateAll((tabs) => tabs.map((tab) => {
  const { x, width } = tab.getBoundingClientRect();
  return { x, width };
}));

/** The font faces Chromium actually drew the element's text with (not merely the ones it asked for). */
async function renderedFonts(page: Page, selector: string): Promise<{ familyName: string; postScriptName: string; isCustomFont: boolean }[]> {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts;
  } finally {
    await cdp.detach();
  }
}

describe('top bar', () => {
  it.each([
    ['default', DEFAULT_SIZE],
    ['minimum', MINIMUM_SIZE],
  ])('keeps every tab and the language switch in place when the language changes, at the %s size', async (_, size) => {
    const page = await open();
    await page.setViewportSize(size);
    const english = { tabs: await tabBoxes(page), select: await boxOf(page, '.lang-select') };

    await page.getByRole('combobox', { name: 'Language' }).selectOption('zh-CN');
    await page.getByRole('tab', { name: '关于' }).waitFor();

    expect({ tabs: await tabBoxes(page), select: await boxOf(page, '.lang-select') }).toEqual(english);
    await screenshot(page, `topbar-zh-${size.width}x${size.height}`);
  });

  it.each(['en-US', 'zh-CN'] as const)('shows every tab label and language name whole (%s)', async (language) => {
    const page = await open(language);
    await page.evaluate(() => document.fonts.ready);

    const clipped = await page.locator('.nav-tabs button, .lang-select').evaluateAll((controls) =>
      controls.filter((control) => control.scrollWidth > control.clientWidth).map((control) => control.textContent),
    );
    expect(clipped).toEqual([]);
  });

  // The skill-hub page is taller than the smallest window.
  it.each(['Skills'])('stays at the top while the %s page scrolls at the minimum size', async (tabName) => {
    const page = await open();
    await page.setViewportSize(MINIMUM_SIZE);
    await page.getByRole('tab', { name: tabName }).click();
    const before = await boxOf(page, '.topbar');

    await page.mouse.move(MINIMUM_SIZE.width / 2, MINIMUM_SIZE.height - 40);
    await page.mouse.wheel(0, 2000);
    await expect.poll(() => page.evaluate(() => window.scrollY)).toBeGreaterThan(0);

    expect(await boxOf(page, '.topbar')).toEqual(before);
    // And nothing shows through it: the top bar is what is drawn at its own place.
    const topmost = await page.evaluate(() => document.elementFromPoint(300, 20)?.closest('.topbar') !== null);
    expect(topmost).toBe(true);
    await screenshot(page, `scrolled-${tabName.toLowerCase()}-992x624`);
  });
});

describe('language selector', () => {
  it('is drawn in the theme, not in the engine\'s native style', async () => {
    const page = await open();
    const style = await page.locator('.lang-select').evaluate((select) => {
      const computed = getComputedStyle(select);
      return {
        appearance: computed.appearance,
        backgroundColor: computed.backgroundColor,
        color: computed.color,
        borderColor: computed.borderTopColor,
        borderRadius: computed.borderTopLeftRadius,
        arrow: computed.backgroundImage !== 'none',
      };
    });
    expect(style).toEqual({
      appearance: 'none',
      backgroundColor: 'rgb(255, 246, 238)',
      color: 'rgb(194, 65, 12)',
      borderColor: 'rgb(227, 232, 239)',
      borderRadius: '12px',
      arrow: true,
    });
  });
});

describe('fonts', () => {
  it('draws the interface in the bundled Inter, in every weight the screens use', async () => {
    const page = await open();
    await page.evaluate(() => document.fonts.ready);

    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((face) => face.family.replace(/["']/g, '') === 'Inter' && face.status === 'loaded').map((face) => face.weight),
    );
    for (const weight of ['400', '600', '700', '800']) {
      expect(loaded).toContain(weight);
    }
    for (const selector of ['.hero h1', '.hero p', '.brand-name', '.nav-tabs button']) {
      const fonts = await renderedFonts(page, selector);
      // The face's own name: "Inter", or "Inter ExtraBold" and the like for the heavier files.
      expect(fonts.map(({ familyName, isCustomFont }) => ({ inter: /^Inter\b/.test(familyName), isCustomFont })), selector).toEqual([
        { inter: true, isCustomFont: true },
      ]);
    }
  });

  it('draws Chinese headings in a real bold face, not a regular one', async () => {
    const page = await open('zh-CN');
    await page.getByRole('tab', { name: '关于' }).click();
    await page.evaluate(() => document.fonts.ready);

    const chinese = (await renderedFonts(page, '.about-panel-header h1')).filter((font) => !font.isCustomFont);
    expect(chinese.length).toBe(1);
    expect(chinese[0].postScriptName).toMatch(/bold/i);
    await screenshot(page, 'about-zh-bold-heading');
  });
});

describe('About', () => {
  it.each([
    ['en-US', 'About', 'For support, contact support@brennic.app.'],
    ['zh-CN', '关于', '如需支持，请联系 support@brennic.app。'],
  ] as const)('offers the support address as a mail link and ends the line in the language\'s own full stop (%s)', async (language, tab, line) => {
    const page = await open(language);
    await page.getByRole('tab', { name: tab }).click();

    const mail = page.locator('.about-panel-body a[href^="mailto:"]');
    expect(await mail.evaluate((anchor) => [anchor.getAttribute('href'), anchor.textContent, anchor.getAttribute('target'), anchor.getAttribute('rel')])).toEqual([
      'mailto:support@brennic.app',
      'support@brennic.app',
      '_blank',
      'noreferrer',
    ]);
    expect(await mail.evaluate((anchor) => anchor.closest('p')?.textContent)).toBe(line);
  });
});
