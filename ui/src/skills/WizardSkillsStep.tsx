import { useEffect } from 'react';

import type { RemoteQuorvaneConnectionRequest } from '../bridge';
import { SKILL_CATEGORIES, SKILLS } from '../catalogs';
import { useTranslate } from '../i18n';
import type { WizardSelections } from '../configForms/selections';
import type { WizardStepSlotProps } from '../common/wizardStep';
import { useObserved } from '../common/observable';
import { SkillsMain } from './SkillsMain';
import { createSkillsScreen, initialSkillsState, savedSkills, type SkillsScreen } from './skillsScreen';
import { SKILLS_TIMINGS } from './timings';

interface WizardScreen {
  sessionId: number;
  screen: SkillsScreen;
  /** What the latest rendering of the step handed over; an action may answer after the step was left. */
  latest: {
    remote: RemoteQuorvaneConnectionRequest | undefined;
    onSelectionsChange(change: (current: WizardSelections) => WizardSelections): void;
  };
}

// The step's state belongs to the opening of the wizard, not to the step's
// component: leaving for step 6 and coming back keeps a running install.
let wizardScreen: WizardScreen | undefined;

function screenFor(props: WizardStepSlotProps): WizardScreen {
  if (wizardScreen?.sessionId === props.sessionId) {
    return wizardScreen;
  }
  wizardScreen?.screen.dispose();
  const latest: WizardScreen['latest'] = { remote: props.remote, onSelectionsChange: props.onSelectionsChange };
  const screen = createSkillsScreen(initialSkillsState(props.selections.skills), {
    target: () => latest.remote,
    onChange(state) {
      latest.onSelectionsChange((current) => ({ ...current, skills: savedSkills(state) }));
    },
  });
  wizardScreen = { sessionId: props.sessionId, screen, latest };
  return wizardScreen;
}

const percentOf = (count: number) => Math.min(100, Math.round((count / SKILLS.length) * 100));

/** Step 5 of the setup wizard: the categories and the installed count beside the skill cards. */
export function WizardSkillsStep(props: WizardStepSlotProps) {
  const t = useTranslate();
  const holder = screenFor(props);
  holder.latest.remote = props.remote;
  holder.latest.onSelectionsChange = props.onSelectionsChange;
  const { screen } = holder;
  const state = useObserved(screen);

  useEffect(() => {
    const timer = setTimeout(() => void screen.sync(), SKILLS_TIMINGS.wizardSyncDelayMs);
    return () => clearTimeout(timer);
  }, [screen]);

  if (state === null) {
    return null;
  }
  const count = state.installed.length;
  const percent = percentOf(count);
  return (
    <div className="wizard-step-slot wizard-skills-step" data-step={props.step}>
      <aside className="skills-side">
        <h4 className="skills-side-heading">{t('app.categories')}</h4>
        <div className="skills-categories">
          {SKILL_CATEGORIES.map((category) => (
            <button
              key={category.id}
              type="button"
              className={`skills-category${state.category === category.id ? ' selected' : ''}`}
              aria-pressed={state.category === category.id}
              onClick={() => screen.setCategory(category.id)}
            >
              <span className="skills-category-icon" aria-hidden="true">
                {category.icon}
              </span>
              {t(category.label)}
            </button>
          ))}
        </div>
        <section className="skills-installed-card" aria-label={t('app.installed_skills')}>
          <h5>{t('app.installed_skills')}</h5>
          <p className="skills-installed-count">
            <strong>{count}</strong> / {SKILLS.length}
          </p>
          <div className="skills-installed-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
            <span style={{ width: `${percent}%` }} />
          </div>
          <p className="skills-installed-note">{t('app.install_and_remove_apply_directly_to_quorvane_in_real_time')}</p>
        </section>
      </aside>
      <SkillsMain screen={screen} state={state} />
    </div>
  );
}
