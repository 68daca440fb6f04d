import { createContext, useCallback, useContext } from 'react';

import { translate, type UiLanguage } from './translate';

const LanguageContext = createContext<UiLanguage>('en-US');

export const LanguageProvider = LanguageContext.Provider;

export function useUiLanguage(): UiLanguage {
  return useContext(LanguageContext);
}

/** `translate` bound to the shell's current language; its identity changes only with the language. */
export function useTranslate(): (text: string) => string {
  const language = useUiLanguage();
  return useCallback((text: string) => translate(text, language), [language]);
}
