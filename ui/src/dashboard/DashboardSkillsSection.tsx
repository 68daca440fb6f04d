import { useObserved } from '../common/observable';
import { SkillsMain } from '../skills/SkillsMain';
import { useDashboardServices } from './DashboardSessionContext';

/** The dashboard's skills section: the cards of the open instance, filtered by the category tags. */
export function DashboardSkillsSection() {
  const { session } = useDashboardServices();
  const screen = session.skills();
  const state = useObserved(screen);
  if (screen === null || state === null) {
    return null;
  }
  return (
    <div className="dashboard-skills-section">
      <SkillsMain screen={screen} state={state} categoryTags />
    </div>
  );
}
