// Texts the dashboard builds from figures.
import type { UiLanguage } from '../i18n';

/** A count with the grouping of the UI language. */
export function formatCount(value: number, language: UiLanguage): string {
  return new Intl.NumberFormat(language).format(value);
}

/** "<n> ACTIVE" against "<n> 条": a form the tables cannot hold. */
export function activeAlertCount(count: number, language: UiLanguage, active: string): string {
  return language === 'zh-CN' ? `${count} 条` : `${count} ${active}`;
}

/** The header's count for the skills section. */
export function installedSkillCount(count: number, language: UiLanguage): string {
  return language === 'zh-CN' ? `已安装 ${count} 个` : `${count} installed`;
}

/** The line under the installed-skills table. */
export function installedSkillsLine(value: string, language: UiLanguage): string {
  return language === 'zh-CN' ? `已安装技能: ${value}` : `Installed skills: ${value}`;
}
