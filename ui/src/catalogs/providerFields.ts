// The form rules shared by channel and web-tool rows: which fields show,
// which must be filled, and what is sent to the gateway.
import type { FieldCondition, ProviderField, SettingsMap, SettingsProviderEntry } from './types';

/** A setting exactly as stored; a missing one (or a name of Object.prototype) is undefined. */
function storedValue(settings: SettingsMap, key: string): string | undefined {
  return Object.hasOwn(settings, key) ? settings[key] : undefined;
}

/**
 * What the form shows for a field: the setting, else the field's default, else "".
 * Validation and saving read the same value, so a default the user sees
 * (a select that was never touched) is also the one checked and sent.
 */
export function fieldValue(field: ProviderField, settings: SettingsMap): string {
  return storedValue(settings, field.key) ?? field.defaultValue ?? '';
}

function conditionHolds(
  condition: FieldCondition | undefined,
  provider: SettingsProviderEntry,
  settings: SettingsMap,
): boolean {
  if (condition === undefined) {
    return true;
  }
  const governing = provider.minimalFields.find((field) => field.key === condition.key);
  const current = governing ? fieldValue(governing, settings) : (storedValue(settings, condition.key) ?? '');
  return current === condition.equals;
}

/** The row's fields that the form shows for these settings, in catalog order. */
export function visibleFields(provider: SettingsProviderEntry, settings: SettingsMap): ProviderField[] {
  return provider.minimalFields.filter((field) => conditionHolds(field.visibleWhen, provider, settings));
}

/** Whether the field must be filled for these settings. */
export function fieldRequired(provider: SettingsProviderEntry, field: ProviderField, settings: SettingsMap): boolean {
  return field.required && conditionHolds(field.requiredWhen, provider, settings);
}

/** The visible required fields left blank: any of them blocks a save. */
export function missingRequiredFields(provider: SettingsProviderEntry, settings: SettingsMap): ProviderField[] {
  return visibleFields(provider, settings).filter(
    (field) => fieldRequired(provider, field, settings) && fieldValue(field, settings).trim() === '',
  );
}

/** The settings a save sends: visible fields only (a hidden field never leaves the form), trimmed, blanks dropped. */
export function settingsToSend(
  provider: SettingsProviderEntry,
  settings: SettingsMap,
): { key: string; value: string }[] {
  return visibleFields(provider, settings)
    .map((field) => ({ key: field.key, value: fieldValue(field, settings).trim() }))
    .filter((setting) => setting.value !== '');
}

/** The settings a fresh form starts with: per row id, every field at its default or "". */
export function freshSettings(rows: readonly SettingsProviderEntry[]): Record<string, SettingsMap> {
  return Object.fromEntries(
    rows.map((row) => [row.id, Object.fromEntries(row.minimalFields.map((field) => [field.key, field.defaultValue ?? '']))]),
  );
}
