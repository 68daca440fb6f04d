import type { ProviderStatus } from '../instanceRecords';

/** The mark of a provider in the configuration screens' provider lists. */
export const STATUS_BADGE: Readonly<Record<ProviderStatus, string>> = { success: '✓', error: '!', pending: '○' };
