// The record's default model reference ("<provider>/<model>"), as the
// dashboard's models overview and its Update button read it.
import type { InstanceRecord } from '../../instanceRecords';

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

/**
 * The default model of a record: its stored reference, else its provider and
 * first selected model, else the first configured provider with models.
 */
export function currentDefaultRef(record: InstanceRecord | undefined): string {
  const models = record?.models;
  const stored = text(models?.defaultModelRef);
  if (stored !== '') {
    return stored;
  }
  const selected = Array.isArray(models?.selectedModelIds) ? models.selectedModelIds.map(text).filter((id) => id !== '') : [];
  const provider = text(models?.provider);
  if (provider !== '' && selected.length > 0) {
    return `${provider}/${selected[0]}`;
  }
  const cached = Array.isArray(models?.cachedProviders) ? models.cachedProviders : [];
  for (const entry of cached) {
    const ids = Array.isArray(entry?.selectedModelIds) ? entry.selectedModelIds.map(text).filter((id) => id !== '') : [];
    if (text(entry?.providerId) !== '' && ids.length > 0) {
      return `${text(entry.providerId)}/${ids[0]}`;
    }
  }
  return '';
}
