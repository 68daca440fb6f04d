// What a screen shows in Chinese, read from the page and held against the
// translation tables: a raw key, or an English text that has a Chinese one,
// is a finding that names the screen and the text.
import { join } from 'node:path';

import type { Page } from 'playwright-core';

import enUS from '../../src/i18n/tables/en-US.json';
import fallbackZhCN from '../../src/i18n/tables/fallback.zh-CN.json';
import zhCN from '../../src/i18n/tables/zh-CN.json';

export interface ShownText {
  text: string;
  /** Where it shows: the element's tag and classes, and the attribute for attribute texts. */
  where: string;
  /** The allow-list containers (their selectors) that hold the element. */
  inside?: string[];
}

export interface Finding {
  screen: string;
  problem: 'raw key' | 'English with a Chinese entry';
  text: string;
  where: string;
}

const en = new Map(Object.entries(enUS as Record<string, string>));
const zh = new Map(Object.entries(zhCN as Record<string, string>));

/**
 * Every English text that the tables give a different Chinese text for: the
 * values of both tables' keys and the phrases of the fallback table.
 */
export const ENGLISH_WITH_CHINESE: ReadonlyMap<string, string> = new Map([
  ...[...en].flatMap(([key, english]): [string, string][] => (zh.get(key) !== english ? [[english, key]] : [])),
  ...Object.entries(fallbackZhCN as Record<string, string>).flatMap(([english, chinese]): [string, string][] =>
    chinese !== english ? [[english, `fallback "${english}"`]] : [],
  ),
]);

/**
 * Texts that may show in English although a key of the same English text has
 * Chinese. Each names where it may show and why; nothing else is let through.
 */
export const ALLOWED_ENGLISH: readonly { text: string; inside: string; why: string }[] = [
  // The catalogs keep their rows' own English in Chinese (a Twitch field named
  // "Channel", a BlueBubbles "Password", the custom provider's "No Auth");
  // they only coincide with app keys of the same English.
  { text: 'Channel', inside: '.settings-field', why: 'catalog field label kept in English' },
  { text: 'Password', inside: '.settings-field', why: 'catalog field label kept in English' },
  { text: 'Username', inside: '.settings-field', why: 'catalog field label kept in English' },
  { text: 'No Auth', inside: '.engine-card', why: 'catalog auth option kept in English' },
];

// A key as the tables write them: "app." or "catalog." and lower-case slugs.
const RAW_KEY = /(?<![\w@/.-])(?:app|catalog)\.[a-z0-9_]+(?:\.[a-z0-9_]+)*/;

/** Reads what the page shows: visible text nodes, the texts of visible inputs, and their helper attributes. */
export async function shownTexts(page: Page): Promise<ShownText[]> {
  const containers = [...new Set(ALLOWED_ENGLISH.map((allowed) => allowed.inside))];
  return page.evaluate((selectors) => {
    const out: { text: string; where: string; inside: string[] }[] = [];
    const insideOf = (element: Element) => selectors.filter((selector) => element.closest(selector) !== null);
    const describe = (element: Element) => {
      const classes = [...element.classList].slice(0, 3).join('.');
      return classes === '' ? element.tagName.toLowerCase() : `${element.tagName.toLowerCase()}.${classes}`;
    };
    const shown = (element: Element | null): boolean => {
      if (element === null) {
        return false;
      }
      // An option of a shown select is a choice the user sees on opening it.
      if (element.tagName === 'OPTION' || element.tagName === 'OPTGROUP') {
        return shown(element.closest('select'));
      }
      return element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      const parent = node.parentElement;
      const text = (node.textContent ?? '').replace(/\s+/g, ' ').trim();
      if (text !== '' && parent !== null && parent.tagName !== 'SCRIPT' && parent.tagName !== 'STYLE' && shown(parent)) {
        out.push({ text, where: describe(parent), inside: insideOf(parent) });
      }
    }
    for (const element of document.body.querySelectorAll('*')) {
      if (!shown(element)) {
        continue;
      }
      for (const attribute of ['placeholder', 'title', 'aria-label', 'alt']) {
        const value = element.getAttribute(attribute)?.trim();
        if (value) {
          out.push({ text: value, where: `${describe(element)}[${attribute}]`, inside: insideOf(element) });
        }
      }
      const field = element as HTMLInputElement;
      if ((element.tagName === 'INPUT' && !['password', 'hidden', 'checkbox', 'radio'].includes(field.type)) || element.tagName === 'TEXTAREA') {
        const value = field.value.trim();
        if (value !== '') {
          out.push({ text: value, where: `${describe(element)}[value]`, inside: insideOf(element) });
        }
      }
    }
    return out;
  }, containers);
}

/** Whether an English text shows where an allow-list entry lets it. */
function allowed({ inside = [] }: ShownText, text: string): boolean {
  return ALLOWED_ENGLISH.some((entry) => entry.text === text && inside.includes(entry.inside));
}

/** The findings of one text, without the allow-list. */
export function textFindings(screen: string, { text, where }: ShownText): Finding[] {
  const findings: Finding[] = [];
  const key = RAW_KEY.exec(text);
  if (key !== null) {
    findings.push({ screen, problem: 'raw key', text: key[0], where });
  }
  // A label's trailing colon belongs to the layout, not to the phrase.
  const bare = text.replace(/\s*[:：]$/, '');
  for (const candidate of new Set([text, bare])) {
    if (ENGLISH_WITH_CHINESE.has(candidate)) {
      findings.push({ screen, problem: 'English with a Chinese entry', text: candidate, where });
      return findings;
    }
  }
  // A fixed phrase of several words inside a longer English line (a failure's
  // prefix before its error text); a Chinese line may quote a product's English name.
  if (/[\u3000-\u9fff\uff00-\uffef]/.test(text)) {
    return findings;
  }
  for (const english of ENGLISH_WITH_CHINESE.keys()) {
    if (english.length >= 12 && english.includes(' ') && text.length > english.length && text.includes(english)) {
      findings.push({ screen, problem: 'English with a Chinese entry', text: english, where: `${where} in "${text}"` });
      break;
    }
  }
  return findings;
}

/** Records what could count against one screen. */
export class ChineseSweep {
  readonly findings: Finding[] = [];
  readonly screens: string[] = [];
  /** Texts of the page's notice and confirmation boxes since the last check. */
  private dialogTexts: string[] = [];

  /** How the page's notice and confirmation boxes are answered: accepted unless this says otherwise. */
  answerDialogs: (message: string) => boolean = () => true;

  private readonly page: Page;

  constructor(page: Page) {
    this.page = page;
    page.on('dialog', (dialog) => {
      this.dialogTexts.push(dialog.message());
      void (this.answerDialogs(dialog.message()) ? dialog.accept() : dialog.dismiss());
    });
  }

  /** Checks what the page shows now, and saves its picture as `zh-<screen>` unless told not to. */
  async check(screen: string, { picture = true }: { picture?: boolean } = {}): Promise<void> {
    this.screens.push(screen);
    const shown = await shownTexts(this.page);
    for (const message of this.dialogTexts.splice(0)) {
      for (const line of message.split('\n')) {
        if (line.trim() !== '') {
          shown.push({ text: line.trim(), where: 'dialog box' });
        }
      }
    }
    for (const item of shown) {
      for (const finding of textFindings(screen, item)) {
        if (finding.problem === 'English with a Chinese entry' && allowed(item, finding.text)) {
          continue;
        }
        this.findings.push(finding);
      }
    }
    const folder = process.env.QA_UI_SCREENSHOT_DIR;
    if (folder && picture) {
      await this.page.screenshot({ path: join(folder, `zh-${screen}.png`) });
    }
    // For a person looking for English that has no entry yet: every Latin text of the screen.
    if (process.env.QA_ZH_SWEEP_DUMP) {
      const latin = shown.filter(({ text }) => /[A-Za-z]{2,}/.test(text));
      console.log(`== ${screen}\n${latin.map(({ text, where }) => `  ${JSON.stringify(text)}  <${where}>`).join('\n')}`);
    }
  }

  /** One line per finding, for the failure message. */
  report(): string[] {
    return this.findings.map(({ screen, problem, text, where }) => `${screen}: ${problem}: "${text}" (${where})`);
  }

  /** Where the Chinese of each English finding is: its key, or its fallback phrase. */
  entries(): string[] {
    return this.findings.flatMap(({ text }) => (ENGLISH_WITH_CHINESE.has(text) ? [`"${text}": ${ENGLISH_WITH_CHINESE.get(text)}`] : []));
  }
}
