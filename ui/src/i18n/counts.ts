import type { UiLanguage } from './translate';

const ENGLISH_PLURALS = new Intl.PluralRules('en-US');

/**
 * The forms of a count's text, each with "{n}" where the number goes: the
 * English singular and plural ("{n} agent", "{n} agents") and the one Chinese
 * form, which has no plural ("{n} 个 Agent").
 */
export interface CountForms {
  one: string;
  other: string;
  zh: string;
}

/** A count with its noun in the form the number asks for in the language. */
export function countText(count: number, language: UiLanguage, forms: CountForms): string {
  const form = language === 'zh-CN' ? forms.zh : ENGLISH_PLURALS.select(count) === 'one' ? forms.one : forms.other;
  return form.replace('{n}', String(count));
}
