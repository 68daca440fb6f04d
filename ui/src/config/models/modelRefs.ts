// Model references ("<provider>/<model>") as the dashboard's models overview
// shows them: the record's current default, which configured provider a
// reference belongs to, and the catalog row behind a gateway provider id.
import { MODEL_PROVIDERS, type ModelProviderEntry, modelRefAliases, providerIdAliases } from '../../catalogs';
import type { InstanceRecord } from '../../instanceRecords';

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

/**
 * The catalog row of a provider id as the gateway keeps it: the row itself,
 * or the row whose sign-in or override id it is ("minimax-portal" is MiniMax).
 */
export function catalogProviderOf(providerId: string): ModelProviderEntry | undefined {
  return (
    MODEL_PROVIDERS.find((provider) => provider.id === providerId) ??
    MODEL_PROVIDERS.find((provider) => providerIdAliases(provider).includes(providerId))
  );
}

/** The prefixes a reference of this gateway provider id may carry. */
function refPrefixes(providerId: string): string[] {
  const provider = catalogProviderOf(providerId);
  return provider === undefined ? [providerId] : [...new Set([providerId, ...modelRefAliases(provider.id)])];
}

/** Whether a reference names a model of this provider, under any of its ids. */
export function refBelongsTo(ref: string, providerId: string): boolean {
  const trimmed = ref.trim();
  const slash = trimmed.indexOf('/');
  return slash > 0 && refPrefixes(providerId).includes(trimmed.slice(0, slash));
}

/** The reference to show for a provider's model: the given one when it already names that model, else "<provider>/<model>". */
export function refToShow(providerId: string, modelId: string, againstRef: string): string {
  const current = againstRef.trim();
  return current !== '' && refBelongsTo(current, providerId) && current.endsWith(`/${modelId}`) ? current : `${providerId}/${modelId}`;
}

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
