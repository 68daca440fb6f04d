export { translate, tableKeys, type UiLanguage } from './translate';
export { readUiLanguage, storeUiLanguage, UI_LANGUAGE_KEY } from './language';
export { LanguageProvider, useTranslate, useUiLanguage } from './LanguageContext';
export { appKeyFor, slug } from './keys';
export { formatRelativeTime } from './relativeTime';
export { countText, type CountForms } from './counts';
export { NO_TEXT, type ShownText, useShownText } from './shownText';
