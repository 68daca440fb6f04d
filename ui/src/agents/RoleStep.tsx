import './agents.css';

import { useId } from 'react';

import { useTranslate } from '../i18n';
import type { InstanceRole } from '../instanceRecords';
import type { WizardStepSlotProps } from '../common/wizardStep';

interface RoleField {
  key: keyof InstanceRole;
  label: string;
  placeholder: string;
  hint: string;
  multiline: boolean;
}

const ROLE_FIELDS: readonly RoleField[] = [
  {
    key: 'name',
    label: 'app.role_name',
    placeholder: 'app.enter_a_role_identity_name_for_example_research_assistant',
    hint: 'app.used_as_the_primary_identity_of_this_tessik_role',
    multiline: false,
  },
  {
    key: 'title',
    label: 'app.title_appellation',
    placeholder: 'app.enter_how_this_role_should_be_addressed_in_conversation',
    hint: 'app.used_as_the_display_appellation_in_conversations',
    multiline: false,
  },
  {
    key: 'responsibilities',
    label: 'app.main_responsibilities',
    placeholder: 'app.describe_responsibilities_boundaries_and_expected_outputs',
    hint: 'app.clarify_what_this_role_should_do_and_avoid',
    multiline: true,
  },
  {
    key: 'traits',
    label: 'app.personality_traits',
    placeholder: 'app.describe_personality_tone_and_communication_style',
    hint: 'app.define_preferred_tone_style_and_behavioral_traits',
    multiline: true,
  },
];

/**
 * Step 7 of the setup wizard: the instance's role. Nothing is required; the
 * record keeps it at finishing and its default agent is described by it.
 */
export function RoleStep({ selections, onSelectionsChange }: WizardStepSlotProps) {
  const t = useTranslate();
  const ids = useId();
  const set = (key: keyof InstanceRole, value: string) =>
    onSelectionsChange((current) => ({ ...current, role: { ...current.role, [key]: value } }));
  return (
    <div className="role-step">
      {ROLE_FIELDS.map((field) => {
        const id = `${ids}-${field.key}`;
        const common = {
          id,
          value: selections.role[field.key],
          placeholder: t(field.placeholder),
          'aria-describedby': `${id}-hint`,
        };
        return (
          <div key={field.key} className="wizard-field role-field" data-field={field.key}>
            <label htmlFor={id}>{t(field.label)}</label>
            {field.multiline ? (
              <textarea {...common} rows={4} onChange={(event) => set(field.key, event.target.value)} />
            ) : (
              <input {...common} type="text" onChange={(event) => set(field.key, event.target.value)} />
            )}
            <p className="role-field-hint" id={`${id}-hint`}>
              {t(field.hint)}
            </p>
          </div>
        );
      })}
    </div>
  );
}
