import { useTranslate } from './LanguageContext';

/** A text to show: a translation key, an untranslated text (the gateway's), or a key followed by a text. */
export interface ShownText {
  key?: string;
  text: string;
}

export const NO_TEXT: ShownText = { text: '' };

/** A key's text followed by the gateway's text, as one line. */
export function useShownText(): (shown: ShownText | undefined) => string {
  const t = useTranslate();
  return (shown) => {
    if (shown === undefined) {
      return '';
    }
    // A message that stands alone is the native side's own ("Backup completed
    // successfully."), which has Chinese where the phrase has an entry; after a
    // key it is an error text and stays exactly as it came.
    if (shown.key === undefined) {
      return t(shown.text);
    }
    return [t(shown.key), shown.text].filter((part) => part !== '').join(' ');
  };
}
