import { describe, expect, it } from 'vitest';

import { allSkillLookups, skillLookup, SKILLS, visibleSkills, type SkillEntry } from '.';
import { translate } from '../i18n';

const english = (text: string) => translate(text, 'en-US');
const ids = (skills: SkillEntry[]) => skills.map((skill) => skill.id);

describe('visibleSkills', () => {
  it.each<[string, string, string, (shown: string[]) => void]>([
    ['a name search in all categories', 'all', ' Weather ', (shown) => expect(shown).toEqual(['weather'])],
    ['a search for the key prefix matches every row', 'all', 'catalog', (shown) => expect(shown).toHaveLength(52)],
    ['a search in another category finds nothing', 'social', 'weather', (shown) => expect(shown).toEqual([])],
    ['a search through descriptions', 'all', 'TRANSCRIBE', (shown) => expect(shown.sort()).toEqual(['openai-whisper', 'openai-whisper-api'])],
    ['an author search matches every row of a category', 'developer', 'quorvane', (shown) => expect(shown).toHaveLength(10)],
  ])('%s', (_, category, search, check) => {
    check(ids(visibleSkills(category, search, english)));
  });

  it('lists a category with its recommended skills first, then by name', () => {
    const shown = ids(visibleSkills('developer', '', english));
    expect(shown.slice(0, 3)).toEqual(['coding-agent', 'github', 'session-logs']);
    const rest = shown.slice(3);
    expect(rest).toEqual([...rest].sort((a, b) => `catalog.skill.${a}`.localeCompare(`catalog.skill.${b}`)));
    expect(new Set(shown)).toEqual(new Set(ids(SKILLS.filter((skill) => skill.category === 'developer'))));
  });
});

describe('skill lookups', () => {
  it('name every skill in catalog order', () => {
    const lookups = allSkillLookups();
    expect(lookups.map((lookup) => lookup.id)).toEqual(SKILLS.map((skill) => skill.id));
    expect(lookups[0]).toEqual({ id: '1password', name: '1password', skillKey: '1password' });
  });

  it('fall back to the id for a blank gateway name or key', () => {
    const skill = { ...SKILLS[0], quorvaneName: '  ', quorvaneSkillKey: ' key ' };
    expect(skillLookup(skill)).toEqual({ id: '1password', name: '1password', skillKey: 'key' });
  });
});
