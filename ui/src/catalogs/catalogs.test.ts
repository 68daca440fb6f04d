import { describe, expect, it } from 'vitest';

import {
  CHANNELS,
  DEFAULT_CHANNEL,
  DEFAULT_MODEL_PROVIDER,
  DEFAULT_TOOL,
  MODEL_PROVIDERS,
  PREFERRED_CHANNEL_IDS,
  PREFERRED_MODEL_PROVIDER_IDS,
  PREFERRED_TOOL_IDS,
  RECOMMENDED_SKILL_IDS,
  SKILL_CATEGORIES,
  SKILLS,
  TOOLS,
  type SettingsProviderEntry,
} from '.';
import { CHANNEL_ROWS } from './channelCatalog';
import { MODEL_PROVIDER_ROWS } from './modelProviderCatalog';
import { TOOL_ROWS } from './toolCatalog';

function duplicates(values: readonly string[]): string[] {
  return values.filter((value, index) => values.indexOf(value) !== index);
}

describe('the model-provider catalog', () => {
  it('holds 38 providers with 49 auth options and 117 models', () => {
    expect(MODEL_PROVIDERS).toHaveLength(38);
    expect(MODEL_PROVIDERS.flatMap((provider) => provider.authOptions)).toHaveLength(49);
    expect(MODEL_PROVIDERS.flatMap((provider) => provider.models)).toHaveLength(117);
  });

  it('has unique provider ids, option ids per provider and model ids per provider', () => {
    expect(duplicates(MODEL_PROVIDERS.map((provider) => provider.id))).toEqual([]);
    for (const provider of MODEL_PROVIDERS) {
      expect(duplicates(provider.authOptions.map((option) => option.id)), provider.id).toEqual([]);
      expect(duplicates(provider.models.map((model) => model.id)), provider.id).toEqual([]);
    }
  });

  it.each(MODEL_PROVIDERS.map((provider) => [provider.id, provider] as const))(
    '%s recommends its first model only, names each model by its id and starts on one of its options',
    (_, provider) => {
      expect(provider.models.map((model) => model.recommended === true)).toEqual(
        provider.models.map((_model, index) => index === 0),
      );
      expect(provider.models.every((model) => model.name === model.id)).toBe(true);
      expect(provider.authOptions.map((option) => option.id)).toContain(provider.defaultAuthOptionId);
    },
  );

  it('gives a placeholder to every option that keeps a key in an environment variable, and only to those', () => {
    const options = MODEL_PROVIDERS.flatMap((provider) => provider.authOptions);
    expect(options.filter((option) => (option.envVar !== undefined) !== (option.placeholder !== undefined))).toEqual([]);
  });

  it('lists the rows in display order, preferred ones first', () => {
    expect(MODEL_PROVIDERS.map((provider) => provider.id)).toEqual(MODEL_PROVIDER_ROWS.map((provider) => provider.id));
    expect(MODEL_PROVIDERS.slice(0, PREFERRED_MODEL_PROVIDER_IDS.length).map((provider) => provider.id)).toEqual(
      PREFERRED_MODEL_PROVIDER_IDS,
    );
    expect(DEFAULT_MODEL_PROVIDER.id).toBe('kimi-coding');
  });
});

describe.each<[string, readonly SettingsProviderEntry[], readonly SettingsProviderEntry[], readonly string[], number, number]>([
  ['channel', CHANNELS, CHANNEL_ROWS, PREFERRED_CHANNEL_IDS, 23, 43],
  ['web-tool', TOOLS, TOOL_ROWS, PREFERRED_TOOL_IDS, 7, 16],
])('the %s catalog', (_, rows, dataRows, preferred, rowCount, fieldCount) => {
  it(`holds ${rowCount} rows with ${fieldCount} fields`, () => {
    expect(rows).toHaveLength(rowCount);
    expect(rows.flatMap((row) => row.minimalFields)).toHaveLength(fieldCount);
  });

  it('has unique row ids and field keys per row', () => {
    expect(duplicates(rows.map((row) => row.id))).toEqual([]);
    for (const row of rows) {
      expect(duplicates(row.minimalFields.map((field) => field.key)), row.id).toEqual([]);
    }
  });

  it('lists the rows in display order, preferred ones first', () => {
    expect(rows.map((row) => row.id)).toEqual(dataRows.map((row) => row.id));
    expect(rows.slice(0, preferred.length).map((row) => row.id)).toEqual(preferred);
  });

  it('gives options exactly to select fields, and a select default is one of its options', () => {
    for (const field of rows.flatMap((row) => row.minimalFields)) {
      expect(field.options !== undefined, field.key).toBe(field.type === 'select');
      if (field.type === 'select' && field.defaultValue !== undefined) {
        expect(field.options?.map((option) => option.value), field.key).toContain(field.defaultValue);
      }
    }
  });

  it('conditions fields only on a field of the same row', () => {
    for (const row of rows) {
      for (const field of row.minimalFields) {
        for (const condition of [field.visibleWhen, field.requiredWhen]) {
          if (condition !== undefined) {
            expect(row.minimalFields.map((other) => other.key), `${row.id}.${field.key}`).toContain(condition.key);
          }
        }
      }
    }
  });

  it('links every row to a web page', () => {
    for (const row of rows) {
      expect(new URL(row.docsUrl).protocol, row.id).toBe('https:');
    }
  });
});

describe('catalog defaults', () => {
  it('start the channel and tool forms on feishu and brave', () => {
    expect(DEFAULT_CHANNEL.id).toBe('feishu');
    expect(DEFAULT_TOOL.id).toBe('brave');
  });
});

describe('the skills catalog', () => {
  it('holds 52 skills: 14 productivity, 15 information, 10 developer, 13 social', () => {
    const perCategory = Object.fromEntries(
      SKILL_CATEGORIES.filter((category) => category.id !== 'all').map((category) => [
        category.id,
        SKILLS.filter((skill) => skill.category === category.id).length,
      ]),
    );
    expect(SKILLS).toHaveLength(52);
    expect(perCategory).toEqual({ productivity: 14, information: 15, developer: 10, social: 13 });
    expect(SKILL_CATEGORIES.map((category) => category.id)).toEqual(['all', 'productivity', 'information', 'developer', 'social']);
  });

  it('names every skill the same in the front end and the gateway, each id once, in lower-case words', () => {
    expect(duplicates(SKILLS.map((skill) => skill.id))).toEqual([]);
    for (const skill of SKILLS) {
      expect([skill.quorvaneName, skill.quorvaneSkillKey]).toEqual([skill.id, skill.id]);
      expect(skill.id).toMatch(/^[a-z0-9]+(-[a-z0-9]+)*$/);
    }
  });

  it('recommends exactly the five starter skills', () => {
    expect([...RECOMMENDED_SKILL_IDS].sort()).toEqual(['coding-agent', 'github', 'session-logs', 'summarize', 'weather']);
  });
});
