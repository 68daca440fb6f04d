import type { UiLanguage } from './translate';

export const UI_LANGUAGE_KEY = 'quorvane.uiLanguage';

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    // Access to localStorage throws where the page may not use storage.
    return null;
  }
}

/** The language the UI starts in: the stored one when it is valid, else English. */
export function readUiLanguage(): UiLanguage {
  let stored: string | null = null;
  try {
    stored = storage()?.getItem(UI_LANGUAGE_KEY) ?? null;
  } catch {
    // An unreadable store is the same as nothing stored.
  }
  return stored === 'zh-CN' || stored === 'en-US' ? stored : 'en-US';
}

/** Remembers the language for the next start; a store that refuses is not worth an error. */
export function storeUiLanguage(language: UiLanguage): void {
  try {
    storage()?.setItem(UI_LANGUAGE_KEY, language);
  } catch {
    // Quota or privacy settings: the UI still works, it just starts in English next time.
  }
}
