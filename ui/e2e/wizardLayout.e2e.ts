import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { translate } from '../src/i18n/translate';
import {
  DEFAULT_SIZE,
  finishScriptedInstall,
  MINIMUM_SIZE,
  screenshot,
  scriptedOpener,
  skillStatus,
  toWizardModelsStep,
  WIZARD_ADD,
} from './support/scripted';

// The setup wizard's frame in Chromium: a dialog of one fixed size whose
// steps scroll their own columns (the provider lists of steps 3, 4 and 6, the
// skill cards of step 5) under a step strip and title that stay in view, at
// the window's default and minimum sizes, with the pointer's wheel and Tab.
// The real window (tests/window/journeys.js) walks the same lists in WebKitGTK.

const open = scriptedOpener();

const dialog = (page: Page) => page.getByRole('dialog');
const nextFrame = (page: Page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

/**
 * How much of the element can be seen, as the page's intersection observer
 * measures it: its box cut by the window and by every ancestor that clips
 * what overflows it; `wholly` when nothing is cut off.
 */
function seen(locator: Locator): Promise<{ x: number; y: number; wholly: boolean; visible: boolean }> {
  return locator.evaluate(
    (element) =>
      new Promise((resolve) => {
        const observer = new IntersectionObserver(([entry]) => {
          observer.disconnect();
          const part = entry.intersectionRect;
          resolve({
            x: part.left + part.width / 2,
            y: part.top + part.height / 2,
            visible: part.width >= 1 && part.height >= 1,
            wholly: entry.boundingClientRect.height > 0 && entry.intersectionRatio > 0.995,
          });
        });
        observer.observe(element);
      }),
  );
}

/** Turns the wheel over what can be seen of `over` until `target` is wholly seen; answers the notches it took. */
async function wheelUntilSeen(page: Page, over: Locator, target: Locator, deltaY: number): Promise<number> {
  for (let notches = 0; notches <= 80; notches += 1) {
    await nextFrame(page);
    if ((await seen(target)).wholly) {
      return notches;
    }
    const point = await seen(over);
    await page.mouse.move(point.x, point.y);
    await page.mouse.wheel(0, deltaY);
  }
  throw new Error(`80 notches of the wheel did not bring ${target.toString()} into view`);
}

/** A click with the pointer where the element can be seen, without scrolling anything first. */
async function clickWhereSeen(page: Page, target: Locator): Promise<void> {
  const point = await seen(target);
  expect(point.visible).toBe(true);
  await page.mouse.click(point.x, point.y);
}

/** The deepest last shown element of the column, where its content ends, marked for a locator. */
async function contentEnd(page: Page, column: Locator): Promise<Locator> {
  await column.evaluate((element) => {
    document.querySelectorAll('[data-qa-content-end]').forEach((marked) => marked.removeAttribute('data-qa-content-end'));
    let current: Element = element;
    for (;;) {
      const children = [...current.children].filter((child) => child.getBoundingClientRect().height > 0);
      if (children.length === 0) {
        current.setAttribute('data-qa-content-end', '');
        return;
      }
      current = children[children.length - 1];
    }
  });
  return page.locator('[data-qa-content-end]');
}

async function headFacts(page: Page) {
  const body = dialog(page).locator('.instance-modal-body');
  return {
    strip: (await seen(dialog(page).locator('.wizard-steps'))).wholly,
    title: (await seen(dialog(page).locator('.wizard-step-title'))).wholly,
    bodyScrollTop: await body.evaluate((element) => element.scrollTop),
  };
}

const HEAD_IN_VIEW = { strip: true, title: true, bodyScrollTop: 0 };

/**
 * The step's provider list at the page's current size: it fits in the frame
 * and scrolls by itself; the wheel brings its last row, which the pointer
 * chooses; the wheel brings the end of that row's form; Tab walks the focus
 * down the list; the strip and title never leave.
 */
async function walkProviderList(page: Page, kind: 'provider' | 'channel' | 'tool', mustScroll: boolean) {
  const panel = dialog(page).locator('aside.channel-providers-panel');
  const rows = panel.locator('[role="listitem"]');
  const count = await rows.count();
  const first = rows.first();
  const last = rows.last();
  const body = await dialog(page).locator('.instance-modal-body').boundingBox();
  const column = await panel.boundingBox();
  // The column ends inside the dialog's body: nothing of it is cut off by the frame.
  expect(column!.y + column!.height).toBeLessThanOrEqual(body!.y + body!.height + 0.5);
  if (mustScroll) {
    expect(await panel.evaluate((element) => element.scrollHeight > element.clientHeight)).toBe(true);
  }

  await wheelUntilSeen(page, panel, first, -120);
  await clickWhereSeen(page, first);
  await expect.poll(() => first.getAttribute('aria-current')).toBe('true');
  // Each Tab moves one row down: after count - 1 of them the last row has the focus.
  for (let index = 1; index < count; index += 1) {
    await page.keyboard.press('Tab');
  }
  await expect.poll(() => last.evaluate((row) => row === document.activeElement)).toBe(true);
  // A body scrolled to bring a row into view would stay scrolled.
  expect(await headFacts(page)).toEqual(HEAD_IN_VIEW);
  expect((await seen(last)).wholly).toBe(true);

  await wheelUntilSeen(page, panel, first, -120);
  const notches = await wheelUntilSeen(page, panel, last, 120);
  if (mustScroll) {
    expect(notches).toBeGreaterThan(0);
  }
  await clickWhereSeen(page, last);
  await expect.poll(() => last.getAttribute('aria-current')).toBe('true');
  const chosen = await last.getAttribute(`data-${kind}-id`);

  const main = panel.locator('xpath=following-sibling::*[1]');
  await wheelUntilSeen(page, main, await contentEnd(page, main), 120);
  expect(await headFacts(page)).toEqual(HEAD_IN_VIEW);
  return chosen;
}

async function continueTo(page: Page, slot: string): Promise<void> {
  await page.locator('.btn-continue').click();
  await dialog(page).locator(slot).waitFor();
}

/** The tags of a skill card end inside the card. */
async function tagsInside(card: Locator): Promise<boolean> {
  const cardBox = (await card.boundingBox())!;
  const ends = await Promise.all((await card.locator('.skill-tag').all()).map(async (tag) => (await tag.boundingBox())!));
  return ends.length > 0 && ends.every((tag) => tag.x + tag.width <= cardBox.x + cardBox.width - 1);
}

// Chinese labels are shorter than the English ones; the narrower window is the harder case for them.
describe.each([
  ['en-US', 'default', DEFAULT_SIZE],
  ['en-US', 'minimum', MINIMUM_SIZE],
  ['zh-CN', 'minimum', MINIMUM_SIZE],
] as const)('the wizard frame in %s at the %s size', (language, sizeName, size) => {
  const t = (key: string) => translate(key, language);

  it('scrolls each list of steps 3 to 6 by itself, its last row reached by the wheel, with skill cards whose tags fit', async () => {
    // A recommended skill that is installed carries both tags.
    const installed = skillStatus('github', { status: 'success', installed: true, eligible: true, message: 'Skill is enabled and ready.' });
    const page = await open({ language, answers: { load_quorvane_skills_status: { value: { statuses: [installed] } } } });
    await page.setViewportSize(size);
    await toWizardModelsStep(page, language);
    expect(await walkProviderList(page, 'provider', true)).toBe('custom-provider');
    await screenshot(page, `wizard-lists-step3-${language}-${sizeName}`);

    await continueTo(page, '.channel-step');
    expect(await walkProviderList(page, 'channel', true)).toBe('zalouser');
    await screenshot(page, `wizard-lists-step4-${language}-${sizeName}`);

    await continueTo(page, '.wizard-skills-step');
    const github = dialog(page).locator('.skill-card[data-skill-id="github"]');
    await github.locator('.skill-tag.installed').waitFor();
    expect(await tagsInside(github)).toBe(true);
    const cards = dialog(page).locator('.skill-card');
    expect(await cards.count()).toBe(52);
    expect(await wheelUntilSeen(page, dialog(page).locator('.skills-main'), cards.last(), 120)).toBeGreaterThan(0);
    expect(await headFacts(page)).toEqual(HEAD_IN_VIEW);
    await screenshot(page, `wizard-lists-step5-${language}-${sizeName}`);

    await continueTo(page, '.tools-step');
    expect(await walkProviderList(page, 'tool', false)).toBe('tavily');
    await screenshot(page, `wizard-lists-step6-${language}-${sizeName}`);
    expect(await page.locator('.wizard-step-title').textContent()).toBe(t('Configure Tools'));
  });
});

describe('the wizard frame', () => {
  const frame = (page: Page) => dialog(page).boundingBox();

  it.each<['en-US' | 'zh-CN']>([['en-US'], ['zh-CN']])('keeps the step strip in view on step 1 (Cloud) at the minimum size (%s)', async (language) => {
    const page = await open({ language });
    await page.setViewportSize(MINIMUM_SIZE);
    await page.getByRole('button', { name: WIZARD_ADD[language] }).click();
    await page.locator('.btn-continue').click();
    await dialog(page).locator('.type-card').nth(1).click();
    await dialog(page).locator('.vps-box select').selectOption('ssh');
    const body = dialog(page).locator('.instance-modal-body');
    // The step is longer than the dialog's body at this size: the body scrolls.
    expect(await body.evaluate((element) => element.scrollHeight > element.clientHeight + 40)).toBe(true);
    await wheelUntilSeen(page, body, await contentEnd(page, body), 120);
    expect(await body.evaluate((element) => element.scrollTop)).toBeGreaterThan(0);
    expect((await seen(dialog(page).locator('.wizard-steps'))).wholly).toBe(true);
    // What the strip stands over is covered, not drawn through it.
    const strip = (await dialog(page).locator('.wizard-strip').boundingBox())!;
    const top = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('.wizard-strip') !== null, [strip.x + 4, strip.y + strip.height - 2]);
    expect(top).toBe(true);
    await screenshot(page, `wizard-step1-cloud-scrolled-min-${language}`);
  });

  it('keeps its size and place from step to step, as step 1 changes its fields and step 5 filters its cards', async () => {
    const page = await open();
    await page.getByRole('button', { name: WIZARD_ADD['en-US'] }).click();
    const atName = await frame(page);
    await page.locator('.btn-continue').click();
    await page.locator('.type-card.selected').waitFor();
    const atLocal = await frame(page);
    await page.getByRole('button', { name: /Cloud Server Install/ }).click();
    await dialog(page).locator('.vps-box').waitFor();
    const atCloud = await frame(page);
    await dialog(page).locator('select').selectOption('ssh');
    const atKey = await frame(page);
    expect([atLocal, atCloud, atKey]).toEqual([atName, atName, atName]);

    await page.getByRole('button', { name: /Local Installation/ }).click();
    await page.locator('.btn-continue').click();
    await page.locator('.install-layout').waitFor();
    const atInstall = await frame(page);
    await finishScriptedInstall(page, 'start_install');
    const atModels = await frame(page);
    await continueTo(page, '.channel-step');
    await continueTo(page, '.wizard-skills-step');
    const atSkills = await frame(page);
    await dialog(page).getByPlaceholder('Search skills, capabilities or authors...').fill('weather');
    await expect.poll(() => dialog(page).locator('.skill-card').count()).toBe(1);
    expect([atInstall, atModels, atSkills, await frame(page)]).toEqual([atName, atName, atName, atName]);
  });
});
