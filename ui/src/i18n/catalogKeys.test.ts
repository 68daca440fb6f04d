import { describe, expect, it } from 'vitest';

import { CHANNELS, MODEL_PROVIDERS, SKILL_CATEGORIES, SKILLS, TOOLS, type SettingsProviderEntry } from '../catalogs';
import { slug, tableKeys, translate } from '.';
import enUS from './tables/en-US.json';
import zhCN from './tables/zh-CN.json';

// The keys each catalog row must carry, derived from its ids by the naming
// rule of the translation tables; [key the rule gives, key the row holds].
function modelProviderKeys(): [string, string | undefined][] {
  return MODEL_PROVIDERS.flatMap((provider) => {
    const base = `catalog.model_provider.${slug(provider.id)}`;
    return [
      [`${base}.label`, provider.label] as [string, string | undefined],
      ...provider.authOptions.flatMap((option) => {
        const optionBase = `${base}.auth_option.${slug(option.id)}`;
        return [
          [`${optionBase}.label`, option.label],
          ...(option.placeholder !== undefined ? [[`${optionBase}.placeholder`, option.placeholder]] : []),
          ...(option.hint !== undefined ? [[`${optionBase}.hint`, option.hint]] : []),
        ] as [string, string | undefined][];
      }),
    ];
  });
}

function settingsProviderKeys(kind: string, rows: readonly SettingsProviderEntry[]): [string, string | undefined][] {
  return rows.flatMap((row) => {
    const base = `catalog.${kind}.${slug(row.id)}`;
    return [
      [`${base}.label`, row.label],
      [`${base}.description`, row.description],
      ...row.minimalFields.flatMap((field) => {
        const fieldBase = `${base}.field.${slug(field.key)}`;
        return [
          [`${fieldBase}.label`, field.label],
          ...(field.placeholder !== undefined ? [[`${fieldBase}.placeholder`, field.placeholder]] : []),
          ...(field.options ?? []).map((option) => [`${fieldBase}.option.${slug(option.value)}.label`, option.label]),
        ];
      }),
    ] as [string, string | undefined][];
  });
}

const KEYS_BY_KIND: Record<string, [string, string | undefined][]> = {
  'model providers': modelProviderKeys(),
  'channel providers': settingsProviderKeys('channel_provider', CHANNELS),
  'web-tool providers': settingsProviderKeys('tool_provider', TOOLS),
  skills: SKILLS.flatMap((skill) => [
    [`catalog.skill.${slug(skill.id)}.name`, skill.name],
    [`catalog.skill.${slug(skill.id)}.description`, skill.description],
  ]),
  'skill categories': SKILL_CATEGORIES.map((category) => [`catalog.skill_category.${slug(category.id)}.label`, category.label]),
  'skill authors': [...new Set(SKILLS.map((skill) => skill.author))].map((author) => ['catalog.author.quorvane', author]),
};

const ALL_KEYS = Object.values(KEYS_BY_KIND).flatMap((pairs) => pairs.map(([key]) => key));

describe('catalog translation keys', () => {
  it.each([
    ['model providers', 137],
    ['channel providers', 135],
    ['web-tool providers', 47],
    ['skills', 104],
    ['skill categories', 5],
    ['skill authors', 1],
  ])('%s have %i keys, each carried by its row as the naming rule spells it', (kind, count) => {
    const pairs = KEYS_BY_KIND[kind];
    expect(pairs).toHaveLength(count);
    expect(pairs.filter(([derived, carried]) => derived !== carried)).toEqual([]);
  });

  it('add up to 429 distinct keys, the only catalog keys of the tables', () => {
    expect(new Set(ALL_KEYS).size).toBe(429);
    expect(tableKeys('en-US').filter((key) => key.startsWith('catalog.')).sort()).toEqual([...ALL_KEYS].sort());
  });

  it.each([
    ['en-US', enUS],
    ['zh-CN', zhCN],
  ] as const)('all have a text in %s', (_, table: Record<string, string>) => {
    expect(ALL_KEYS.filter((key) => !Object.hasOwn(table, key) || table[key].trim() === '')).toEqual([]);
  });

  it('show every select option by its value in English', () => {
    const options = [...CHANNELS, ...TOOLS].flatMap((row) => row.minimalFields.flatMap((field) => field.options ?? []));
    expect(options.filter((option) => translate(option.label, 'en-US') !== option.value)).toEqual([]);
  });

  it('show skill names and descriptions in the same English in both languages, the name being the id', () => {
    for (const skill of SKILLS) {
      expect(translate(skill.name, 'en-US')).toBe(skill.id);
      expect(translate(skill.name, 'zh-CN')).toBe(skill.id);
      expect(translate(skill.description, 'zh-CN')).toBe(translate(skill.description, 'en-US'));
    }
  });

  it('translate the skill categories into Chinese', () => {
    for (const category of SKILL_CATEGORIES) {
      expect(translate(category.label, 'zh-CN')).not.toBe(translate(category.label, 'en-US'));
    }
  });
});

describe('catalog texts beside the app texts', () => {
  it.each([
    ['an app text that a catalog field shares keeps its Chinese', 'Password', '密码'],
    ['a channel platform note', 'iMessage (Legacy) is macOS-only and cannot run on a remote Linux server.', 'iMessage（旧版）仅支持 macOS，无法在远程 Linux 服务器上运行。'],
    ['the implicit auth option of a provider without options', 'No Auth', '无需认证'],
  ])('%s', (_, english, chinese) => {
    expect(translate(english, 'zh-CN')).toBe(chinese);
    expect(translate(english, 'en-US')).toBe(english);
  });
});
