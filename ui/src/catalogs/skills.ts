// The rules over the skills catalog: what a status request names, and which
// cards a category and a search show, in which order.
import { SKILL_CATEGORIES, SKILL_ROWS } from './skillCatalog';
import type { SkillCategory, SkillEntry } from './types';

export { SKILL_CATEGORIES };

/** The skills in catalog order, the order every status request lists them in. */
export const SKILLS: readonly SkillEntry[] = SKILL_ROWS;

export const ALL_SKILLS_CATEGORY: SkillCategory['id'] = 'all';

/** The ids of the skills the screens recommend. */
export const RECOMMENDED_SKILL_IDS: ReadonlySet<string> = new Set(
  SKILL_ROWS.filter((skill) => skill.recommended === true).map((skill) => skill.id),
);

/** How the gateway knows a skill: the lookup that status and install requests carry. */
export interface SkillLookup {
  id: string;
  name: string;
  skillKey: string;
}

export function skillLookup(skill: SkillEntry): SkillLookup {
  return {
    id: skill.id,
    name: skill.quorvaneName.trim() || skill.id,
    skillKey: skill.quorvaneSkillKey.trim() || skill.id,
  };
}

/** The lookups of every skill, in catalog order. */
export function allSkillLookups(): SkillLookup[] {
  return SKILL_ROWS.map(skillLookup);
}

/** What a search looks through: the name, description and author keys, then their texts. */
export function skillSearchText(skill: SkillEntry, translate: (text: string) => string): string {
  const keys = [skill.name, skill.description, skill.author];
  return [...keys, ...keys.map(translate)].join(' ');
}

/**
 * The skills a category and search show: recommended first, then by name key
 * in the page's locale-aware order.
 */
export function visibleSkills(
  categoryId: string,
  search: string,
  translate: (text: string) => string,
): SkillEntry[] {
  const wanted = search.trim().toLowerCase();
  return SKILL_ROWS.filter((skill) => categoryId === ALL_SKILLS_CATEGORY || skill.category === categoryId)
    .filter((skill) => wanted === '' || skillSearchText(skill, translate).toLowerCase().includes(wanted))
    .sort((a, b) => Number(b.recommended === true) - Number(a.recommended === true) || a.name.localeCompare(b.name));
}
