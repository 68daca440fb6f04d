import { SkillsMain } from '../skills/SkillsMain';
import { useSkillsScreenState } from '../skills/skillsScreen';
import { useDashboardServices } from './DashboardSessionContext';

/** The dashboard's skills section: the cards of the open instance, filtered by the category tags. */
export function DashboardSkillsSection() {
  const { session } = useDashboardServices();
  const screen = session.skills();
  const state = useSkillsScreenState(screen);
  if (screen === null || state === null) {
    return null;
  }
  return (
    <div className="dashboard-skills-section">
      <SkillsMain screen={screen} state={state} categoryTags />
    </div>
  );
}
