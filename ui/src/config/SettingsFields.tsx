// The form of a channel or web-tool row: its visible fields, each rendered
// by its type, secrets as password inputs, browser autocompletion off.
import { useId } from 'react';

import { fieldRequired, fieldValue, isSecretField, type SettingsMap, type SettingsProviderEntry, visibleFields } from '../catalogs';
import { useTranslate } from '../i18n';

export interface SettingsFieldsProps {
  row: SettingsProviderEntry;
  settings: SettingsMap;
  onChange(key: string, value: string): void;
  /** The field a save found empty, marked as invalid. */
  invalidKey?: string;
}

export function SettingsFields({ row, settings, onChange, invalidKey }: SettingsFieldsProps) {
  const t = useTranslate();
  const ids = useId();
  return (
    <>
      {visibleFields(row, settings).map((field, index) => {
        const id = `${ids}-${index}`;
        const value = fieldValue(field, settings);
        const secret = isSecretField({ key: field.key, label: field.label, type: field.type });
        const required = fieldRequired(row, field, settings);
        const placeholder = field.placeholder === undefined ? undefined : t(field.placeholder);
        const common = {
          id,
          value,
          placeholder,
          required,
          'aria-required': required,
          'aria-invalid': invalidKey === field.key ? true : undefined,
          autoComplete: 'off',
          spellCheck: false,
          'data-field-key': field.key,
        };
        let input;
        if (field.type === 'select') {
          input = (
            <select id={id} value={value} data-field-key={field.key} onChange={(event) => onChange(field.key, event.target.value)}>
              {(field.options ?? []).map((option) => (
                <option key={option.value} value={option.value}>
                  {t(option.label)}
                </option>
              ))}
            </select>
          );
        } else if (field.type === 'textarea') {
          input = <textarea {...common} rows={3} className={secret ? 'masked-textarea' : undefined} onChange={(event) => onChange(field.key, event.target.value)} />;
        } else {
          const type = secret ? 'password' : field.type === 'number' ? 'number' : 'text';
          input = <input {...common} type={type} onChange={(event) => onChange(field.key, event.target.value)} />;
        }
        return (
          <div key={field.key} className="models-form-label settings-field">
            <label htmlFor={id}>{t(field.label)}</label>
            {input}
          </div>
        );
      })}
    </>
  );
}
