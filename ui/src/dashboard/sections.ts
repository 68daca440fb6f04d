// The dashboard's sections in menu order, with what the header shows for each.
import type { DashboardSection } from '../common/dashboardSection';

export type { DashboardSection, SlotSection } from '../common/dashboardSection';

/** The sections whose menu entry carries a status mark and whose heading a status pill. */
export type MarkedSection = 'models' | 'channel' | 'skills' | 'tools';

export interface SectionEntry {
  id: DashboardSection;
  icon: string;
  /** An English word passed through the translation lookup. */
  menuLabel: string;
  heading: string;
  /** A translation key; the overview builds its own subtitle. */
  subtitle: string | undefined;
}

export const DASHBOARD_SECTIONS: readonly SectionEntry[] = [
  { id: 'dashboard', icon: '◫', menuLabel: 'Dashboard', heading: 'app.dashboard_overview', subtitle: undefined },
  { id: 'agents', icon: '◍', menuLabel: 'Agents', heading: 'app.agents', subtitle: 'app.manage_your_quorvane_agents_and_runtime_bindings' },
  { id: 'models', icon: '◉', menuLabel: 'Models', heading: 'app.models', subtitle: 'app.manage_provider_authentication_and_enabled_models' },
  {
    id: 'channel',
    icon: '◌',
    menuLabel: 'Channel',
    heading: 'app.channel',
    subtitle: 'app.manage_messaging_channel_configuration_and_connectivity',
  },
  { id: 'skills', icon: '◔', menuLabel: 'Skills', heading: 'app.skills', subtitle: 'app.search_and_enable_the_skills_you_want_for_this_tessik' },
  {
    id: 'tools',
    icon: '⌘',
    menuLabel: 'Web Tools',
    heading: 'app.web_tools',
    subtitle: 'app.manage_external_tool_providers_and_web_tooling_settings',
  },
  {
    id: 'security',
    icon: '◈',
    menuLabel: 'Security',
    heading: 'app.security',
    subtitle: 'app.review_runtime_security_findings_and_apply_recommended_fixes',
  },
  { id: 'backup', icon: '◌', menuLabel: 'Backup', heading: 'app.backup', subtitle: 'app.manage_backup_archives_and_restore_quorvane_data' },
  {
    id: 'uninstall',
    icon: '⛔',
    menuLabel: 'Uninstall Tessik',
    heading: 'app.uninstall_tessik',
    subtitle: 'app.completely_remove_quorvane_from_the_target_machine_server',
  },
];

export const MARKED_SECTIONS: ReadonlySet<DashboardSection> = new Set<DashboardSection>(['models', 'channel', 'skills', 'tools']);

export function isMarkedSection(section: DashboardSection): section is MarkedSection {
  return MARKED_SECTIONS.has(section);
}

export function sectionEntry(section: DashboardSection): SectionEntry {
  return DASHBOARD_SECTIONS.find((entry) => entry.id === section) ?? DASHBOARD_SECTIONS[0];
}
