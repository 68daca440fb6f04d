import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { translate } from '../src/i18n/translate';
import type { InstanceRecord } from '../src/instanceRecords/types';
import {
  callsOf,
  DEFAULT_SIZE,
  localRecord,
  MINIMUM_SIZE,
  openCard,
  remoteRecord,
  screenshot,
  scriptedOpener,
  toWizardModelsStep,
  WIZARD_ADD,
} from './support/scripted';

// What a user can see and reach in Chromium at the window's two sizes, in both
// languages: the heading of every wizard step and dashboard section whole below
// the bars that stay put while the content scrolls, the dashboard's content
// keeping most of a low window, the instance list lined up under its title,
// a ring on every control the keyboard reaches, and each question opening on
// the button Return should press. The real window measures the same in
// WebKitGTK (tests/window/window_layout.py).

const open = scriptedOpener();
const dialog = (page: Page) => page.getByRole('dialog');

const CASES = [
  ['en-US', 'default', DEFAULT_SIZE],
  ['en-US', 'minimum', MINIMUM_SIZE],
  ['zh-CN', 'default', DEFAULT_SIZE],
  ['zh-CN', 'minimum', MINIMUM_SIZE],
] as const;

/**
 * What keeps the heading from being read whole, or null: a scrolling frame
 * that cuts it, a bar that stays put (a fixed or sticky box, or one of the
 * screen's `frames`) over its top, or anything drawn over a corner or the
 * middle of one of its lines.
 */
function headingProblem(heading: Locator, frames: string[]): Promise<string | null> {
  return heading.evaluate((element, frameSelectors) => {
    const describe = (node: Element | null) => (node ? `<${node.tagName.toLowerCase()} class="${node.className}">` : 'nothing');
    const box = element.getBoundingClientRect();
    let part = { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
    const cut = (by: { left: number; top: number; right: number; bottom: number }) => {
      part = { left: Math.max(part.left, by.left), top: Math.max(part.top, by.top), right: Math.min(part.right, by.right), bottom: Math.min(part.bottom, by.bottom) };
    };
    cut({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight });
    for (let parent = element.parentElement; parent && parent !== document.body; parent = parent.parentElement) {
      const style = getComputedStyle(parent);
      if (style.overflowX !== 'visible' || style.overflowY !== 'visible') {
        const clip = parent.getBoundingClientRect();
        const left = clip.left + parent.clientLeft;
        const top = clip.top + parent.clientTop;
        cut({ left, top, right: left + parent.clientWidth, bottom: top + parent.clientHeight });
      }
    }
    if (box.height === 0 || part.top > box.top + 0.5 || part.bottom < box.bottom - 0.5) {
      return `cut off: ${JSON.stringify(part)} of ${JSON.stringify(box)}`;
    }
    const positioned = [...document.querySelectorAll('body *')].filter((node) => {
      const position = getComputedStyle(node).position;
      return (position === 'sticky' || position === 'fixed') && !node.classList.contains('modal-mask');
    });
    const named = frameSelectors.flatMap((selector) => [...document.querySelectorAll(selector)]);
    for (const bar of new Set([...positioned, ...named])) {
      const edge = bar.getBoundingClientRect();
      if (bar.contains(element) || edge.height === 0) {
        continue;
      }
      if (edge.left < box.right && edge.right > box.left && edge.top <= box.top && edge.bottom > box.top + 0.5) {
        return `under ${describe(bar)}, which ends at ${edge.bottom} while the heading starts at ${box.top}`;
      }
    }
    const range = document.createRange();
    range.selectNodeContents(element);
    for (const line of range.getClientRects()) {
      for (const x of [line.left + 2, (line.left + line.right) / 2, line.right - 2]) {
        for (const y of [line.top + 2, (line.top + line.bottom) / 2, line.bottom - 2]) {
          const top = document.elementFromPoint(x, y);
          if (!(top && element.contains(top))) {
            return `${describe(top)} is drawn over it at (${Math.round(x)}, ${Math.round(y)})`;
          }
        }
      }
    }
    return null;
  }, frames);
}

const WIZARD_FRAMES = ['.instance-modal-header', '.wizard-strip', '.instance-modal-footer'];

async function wizardHeadingAt(page: Page, step: number): Promise<{ step: number; problem: string | null }> {
  await dialog(page).locator('[aria-current="step"]', { hasText: `${step}. ` }).waitFor();
  return { step, problem: await headingProblem(dialog(page).locator('.wizard-step-title'), WIZARD_FRAMES) };
}

/**
 * The focused element, named for a failure message, and whether it shows a
 * ring the page draws: an outline the engine does not leave to itself
 * ("auto", which WebKitGTK does not draw around a styled control), or a shadow.
 */
const focused = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (element === null || element === document.body) {
      return null;
    }
    const style = getComputedStyle(element);
    const outline = style.outlineStyle !== 'none' && style.outlineStyle !== 'auto' && parseFloat(style.outlineWidth) >= 1;
    if (!element.hasAttribute('data-qa-tabbed')) {
      element.setAttribute('data-qa-tabbed', String(document.querySelectorAll('[data-qa-tabbed]').length));
    }
    return {
      id: element.getAttribute('data-qa-tabbed')!,
      what: `<${element.tagName.toLowerCase()} class="${element.className}"> ${(element.textContent ?? '').trim().slice(0, 40)}`,
      text: element.textContent,
      inDialog: element.closest('[role="dialog"]') !== null,
      ringed: outline || style.boxShadow !== 'none',
    };
  });

/** Tab from where the focus is, once round or at most `most` times, noting every control reached that shows no ring. */
async function unringedOnTab(page: Page, most: number): Promise<{ reached: number; unringed: string[] }> {
  const reached = new Set<string>();
  const unringed: string[] = [];
  for (let press = 0; press < most; press += 1) {
    await page.keyboard.press('Tab');
    const facts = await focused(page);
    if (facts === null) {
      continue;
    }
    if (reached.has(facts.id)) {
      break;
    }
    reached.add(facts.id);
    if (!facts.ringed) {
      unringed.push(facts.what);
    }
  }
  return { reached: reached.size, unringed };
}

/** The local record once its gateway was uninstalled: its card kept for a reinstall. */
function uninstalledRecord(): InstanceRecord {
  const record = localRecord({ status: 'uninstalled' });
  return { ...record, card: { ...record.card, status: 'OFFLINE', metricValue: 'UNINSTALLED' } };
}

const ALERT = (autoFixSupported: boolean) => ({
  id: autoFixSupported ? 'fs.perms' : 'gateway.bind',
  title: autoFixSupported ? 'Config file is world-readable' : 'Gateway listens on all interfaces',
  detail: 'Tighten it.',
  tone: 'warning',
  autoFixSupported,
  timestampMs: null,
});

/** Wheels the menu until the entry is wholly in it, then clicks the entry with the pointer. */
async function chooseFromMenu(page: Page, section: string): Promise<void> {
  const menu = page.locator('.dashboard-menu');
  const entry = menu.locator(`[data-section="${section}"]`);
  // A menu of one row scrolls sideways under the wheel.
  for (let notches = 0; notches < 20; notches += 1) {
    const [entryBox, menuBox] = [(await entry.boundingBox())!, (await menu.boundingBox())!];
    if (entryBox.x >= menuBox.x && entryBox.x + entryBox.width <= menuBox.x + menuBox.width) {
      break;
    }
    await page.mouse.move(menuBox.x + menuBox.width / 2, menuBox.y + menuBox.height / 2);
    await page.mouse.wheel(0, entryBox.x < menuBox.x ? -120 : 120);
  }
  const box = (await entry.boundingBox())!;
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  await page.locator(`.instance-dashboard[data-section="${section}"]`).waitFor();
}

describe.each(CASES)('in %s at the %s size', (language, sizeName, size) => {
  const t = (key: string) => translate(key, language);

  // Each finding is noted and the walk goes on, so that one run tells every screen that is wrong.
  it('shows the heading of every wizard step and dashboard section whole below the pinned bars, the list lined up, a search without match said', async () => {
    const page = await open({ language, records: [uninstalledRecord(), remoteRecord()] });
    await page.setViewportSize(size);

    // The list: its cards start under its title; the uninstalled one is muted, its Reinstall looks as active as it is.
    const left = async (selector: string) => (await page.locator(selector).first().boundingBox())!.x;
    expect.soft(await left('.instances-page .grid > *')).toBe(await left('.hero h1'));
    const gone = await page.locator('.instance-card[data-card-id="#LC-001"]').evaluate((element) => {
      const cover = element.querySelector('.card-cover')!;
      const action = getComputedStyle(element.querySelector('.card-action')!);
      return {
        cover: cover.className,
        green: getComputedStyle(cover).backgroundImage.includes('187, 247, 208'),
        pill: getComputedStyle(element.querySelector('.status')!).backgroundColor,
        action: element.querySelector('.card-action')!.textContent,
        actionLooksOff: action.backgroundColor === 'rgb(148, 163, 184)' || Number(action.opacity) < 1,
      };
    });
    expect.soft(gone).toEqual({ cover: 'card-cover leaf uninstalled', green: false, pill: 'rgb(100, 116, 139)', action: t('app.reinstall'), actionLooksOff: false });
    await screenshot(page, `layout-instances-${language}-${sizeName}`);

    // The wizard, each step as it opens.
    await page.getByRole('button', { name: WIZARD_ADD[language] }).click();
    const steps: { step: number; problem: string | null }[] = [];
    await page.locator('.btn-continue').click();
    steps.push(await wizardHeadingAt(page, 1));
    await page.locator('.btn-continue').click();
    steps.push(await wizardHeadingAt(page, 2));
    await expect.poll(() => callsOf(page, 'start_install').then((calls) => calls.length)).toBe(1);
    await page.evaluate(() => {
      const fake = window.__QA_FAKE_BRIDGE__!;
      fake.emit('install:started', { runId: 'run-1', targetOs: 'linux', mode: 'real', scriptPath: 'pipeline' });
      fake.emit('install:step', { runId: 'run-1', stepIndex: 5, stepTotal: 6, stepName: '', status: 'success', progress: 100 });
      fake.emit('install:done', { runId: 'run-1', success: true, exitCode: 0 });
    });
    await expect.poll(() => page.locator('.btn-continue').isDisabled()).toBe(false);
    steps.push(await wizardHeadingAt(page, 2));
    for (let step = 3; step <= 7; step += 1) {
      await page.locator('.btn-continue').click();
      steps.push(await wizardHeadingAt(page, step));
    }
    await screenshot(page, `layout-wizard-step7-${language}-${sizeName}`);
    expect.soft(steps).toEqual([1, 2, 2, 3, 4, 5, 6, 7].map((step) => ({ step, problem: null })));
    await page.locator('.close-btn').click();
    await page.getByRole('button', { name: t('app.close_without_card') }).click();
    await dialog(page).waitFor({ state: 'detached' });

    // The remote instance's dashboard, each section chosen from the menu.
    await openCard(page, '#CV-001');
    const sections = await page.locator('.dashboard-menu-item').evaluateAll((items) => items.map((item) => item.getAttribute('data-section')!));
    expect(sections).toHaveLength(9);
    const seen: { section: string; problem: string | null; contentShare: boolean; barsShare: boolean }[] = [];
    for (const section of sections) {
      await chooseFromMenu(page, section);
      const heights = await page.evaluate(() => {
        const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
        const [workspace, header, menu] = [box('.dashboard-workspace'), box('.dashboard-main-header'), box('.dashboard-menu')];
        return { window: window.innerHeight, workspace: workspace.height, bars: header.height + (menu.bottom <= header.top ? menu.height : 0) };
      });
      seen.push({
        section,
        problem: await headingProblem(page.locator('.dashboard-main-header h1'), ['.dashboard-menu']),
        // The section's content keeps most of the window's height, the menu and header a third at most.
        contentShare: heights.workspace >= 0.6 * heights.window,
        barsShare: heights.bars <= heights.window / 3,
      });
    }
    await screenshot(page, `layout-dashboard-uninstall-${language}-${sizeName}`);
    expect.soft(seen).toEqual(sections.map((section) => ({ section, problem: null, contentShare: true, barsShare: true })));

    // A skills search that matches nothing says so.
    await chooseFromMenu(page, 'skills');
    const search = page.getByPlaceholder(t('app.search_skills_capabilities_or_authors'));
    await search.fill('no such skill anywhere');
    await expect.poll(() => page.locator('.skills-empty').textContent()).toBe(t('app.no_matching_skills'));
    expect(await page.locator('.skill-card').count()).toBe(0);
    await screenshot(page, `layout-skills-no-match-${language}-${sizeName}`);
    await search.fill('weather');
    await page.locator('.skill-card[data-skill-id="weather"]').waitFor();
    expect(await page.locator('.skills-empty').count()).toBe(0);
  }, 180_000);
});

describe('the keyboard', () => {
  it('shows a ring on every control Tab reaches: the list and top bar, the wizard with its ✕, the dashboard', async () => {
    const page = await open({ records: [localRecord()] });
    await page.setViewportSize(MINIMUM_SIZE);
    const walks: Record<string, { reached: number; unringed: string[] }> = {};
    walks.list = await unringedOnTab(page, 12);
    await page.getByRole('button', { name: WIZARD_ADD['en-US'] }).click();
    await page.locator('.btn-continue').click();
    await page.locator('.type-card.selected').waitFor();
    walks.wizard = await unringedOnTab(page, 12);
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });
    await openCard(page, '#LC-001');
    walks.dashboard = await unringedOnTab(page, 30);
    expect(Object.values(walks).every((walk) => walk.reached > 3)).toBe(true);
    expect(walks).toMatchObject({ list: { unringed: [] }, wizard: { unringed: [] }, dashboard: { unringed: [] } });
  });

  it('opens each question on the button Return should press, ringed: its main one, or Cancel where it removes something', async () => {
    const alerts = { alerts: [ALERT(true), ALERT(false)], lastUpdatedMs: 1, sourceError: null };
    const page = await open({
      records: [localRecord(), { ...uninstalledRecord(), id: 'gone-record', card: { ...uninstalledRecord().card, id: '#LC-002', title: 'Old Node' } }],
      answers: {
        load_quorvane_dashboard_security_alerts: { value: alerts },
        repair_quorvane_security_config_with_request: { value: { success: true, message: 'Repaired.', output: null } },
      },
    });
    const focusedIn = async () => {
      await page.locator('.modal-mask').last().getByRole('dialog').waitFor();
      await expect.poll(async () => (await focused(page))?.inDialog).toBe(true);
      const facts = (await focused(page))!;
      return { text: facts.text, ringed: facts.ringed };
    };
    const opened: Record<string, { text: string | null; ringed: boolean }> = {};

    await page.locator('.instance-card[data-card-id="#LC-001"] .card-gear').click();
    await page.locator('.card-menu-delete').click();
    opened.deleteTessik = await focusedIn();
    await page.keyboard.press('Enter');
    await dialog(page).waitFor({ state: 'detached' });

    await page.locator('.instance-card[data-card-id="#LC-002"]').click();
    opened.reinstall = await focusedIn();
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });

    await openCard(page, '#LC-001');
    await page.locator('.dashboard-menu-item[data-section="security"]').click();
    await page.locator('.security-alert-repair-btn.auto-fix').waitFor();
    await page.locator('.security-alert-repair-btn:not(.auto-fix)').click();
    opened.manualRepair = await focusedIn();
    await page.keyboard.press('Enter');
    await dialog(page).waitFor({ state: 'detached' });
    await page.locator('.security-repair-all-btn').focus();
    await page.keyboard.press('Enter');
    opened.autoFix = await focusedIn();
    // Return repairs.
    await page.keyboard.press('Enter');
    await expect.poll(() => callsOf(page, 'repair_quorvane_security_config_with_request')).toEqual([{ request: {} }]);

    await page.locator('.dashboard-menu-item[data-section="uninstall"]').click();
    await page.locator('.uninstall-btn').click();
    opened.uninstall = await focusedIn();
    await page.keyboard.press('Escape');
    await dialog(page).waitFor({ state: 'detached' });

    await page.getByRole('tab', { name: 'All Tessiks' }).click();
    await toWizardModelsStep(page, 'en-US');
    await page.locator('.close-btn').click();
    opened.closeSetup = await focusedIn();

    const ringedOn = (text: string) => ({ text, ringed: true });
    expect(opened).toEqual({
      deleteTessik: ringedOn('Cancel'),
      reinstall: ringedOn('Reinstall now'),
      manualRepair: ringedOn('Confirm'),
      autoFix: ringedOn('Confirm'),
      uninstall: ringedOn('Cancel'),
      closeSetup: ringedOn('Keep as card'),
    });
    // Return on a deletion's question kept the tessik.
    expect(await page.locator('.instance-card[data-card-id="#LC-001"]').count()).toBe(1);
    await page.getByRole('button', { name: 'Keep as card' }).waitFor();
  });
});
