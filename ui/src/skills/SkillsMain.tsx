import './skills.css';

import { useId } from 'react';

import { RECOMMENDED_SKILL_IDS, SKILL_CATEGORIES, type SkillEntry, visibleSkills } from '../catalogs';
import { useShownText, useTranslate } from '../i18n';
import type { SkillsScreen, SkillsScreenState } from './skillsScreen';

interface SkillCardProps {
  skill: SkillEntry;
  state: SkillsScreenState;
  onToggle(skillId: string): void;
}

function SkillCard({ skill, state, onToggle }: SkillCardProps) {
  const t = useTranslate();
  const shown = useShownText();
  const installed = state.installed.includes(skill.id);
  const busy = state.busy === skill.id;
  const recommended = RECOMMENDED_SKILL_IDS.has(skill.id);
  const status = state.statuses[skill.id] ?? 'pending';
  const message = shown(state.messages[skill.id]);
  const label = busy ? (installed ? 'app.removing' : 'app.installing') : installed ? 'app.remove' : 'app.install';
  return (
    <article className="skill-card" data-skill-id={skill.id} data-status={status}>
      <div className="skill-card-head">
        <span className="skill-card-icon" aria-hidden="true">
          {skill.icon}
        </span>
        <h4 className="skill-card-name">{t(skill.name)}</h4>
      </div>
      {(recommended || installed) && (
        <div className="skill-card-tags">
          {recommended && <span className="skill-tag recommended">{t('app.recommended')}</span>}
          {installed && <span className="skill-tag installed">{t('app.installed')}</span>}
        </div>
      )}
      <p className="skill-card-description">{t(skill.description)}</p>
      <div className="skill-card-footer">
        <span className={`skill-card-message${status === 'error' ? ' error' : ''}`}>{message}</span>
        <button
          type="button"
          className={`${installed ? 'skill-remove-btn' : 'skill-install-btn'}${busy ? ' is-loading' : ''}`}
          disabled={busy}
          onClick={() => onToggle(skill.id)}
        >
          {t(label)}
        </button>
      </div>
    </article>
  );
}

interface SkillsMainProps {
  screen: SkillsScreen;
  state: SkillsScreenState;
  /** The dashboard's row of category tags between the toolbar and the sync message. */
  categoryTags?: boolean;
}

/** The search, the sync message and the grid of skill cards, shared by the wizard step and the dashboard section. */
export function SkillsMain({ screen, state, categoryTags = false }: SkillsMainProps) {
  const t = useTranslate();
  const shown = useShownText();
  const searchId = useId();
  const skills = visibleSkills(state.category, state.search, t);
  const syncMessage = shown(state.sync.message);
  return (
    <div className="skills-main">
      <div className="skills-toolbar">
        <label className="skills-search" htmlFor={searchId}>
          <span className="skills-search-icon" aria-hidden="true">
            ⌕
          </span>
          <input
            id={searchId}
            type="search"
            value={state.search}
            placeholder={t('app.search_skills_capabilities_or_authors')}
            aria-label={t('app.search_skills_capabilities_or_authors')}
            onChange={(event) => screen.setSearch(event.target.value)}
          />
        </label>
        <button type="button" className="skills-filters-btn">
          {t('app.filters')}
        </button>
      </div>
      {categoryTags && (
        <div className="dashboard-skill-tags">
          {SKILL_CATEGORIES.map((category) => (
            <button
              key={category.id}
              type="button"
              className={`dashboard-skill-tag${state.category === category.id ? ' selected' : ''}`}
              aria-pressed={state.category === category.id}
              onClick={() => screen.setCategory(category.id)}
            >
              {t(category.label)}
            </button>
          ))}
        </div>
      )}
      {syncMessage !== '' && (
        <p className={`skills-sync-message${state.sync.status === 'error' ? ' error' : ''}`} role={state.sync.status === 'error' ? 'alert' : 'status'}>
          {syncMessage}
        </p>
      )}
      {skills.length === 0 && <p className="skills-empty" role="status">{t('app.no_matching_skills')}</p>}
      <div className="skills-grid">
        {skills.map((skill) => (
          <SkillCard key={skill.id} skill={skill} state={state} onToggle={(id) => void screen.toggle(id)} />
        ))}
      </div>
    </div>
  );
}
