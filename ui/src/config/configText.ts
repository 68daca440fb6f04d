// The messages of the channel and web-tool screens: a translation key, a
// field label to translate after it ("Missing required field: App Secret"),
// and a text shown as it stands (a path, the gateway's failure text).
import { type ShownText, useTranslate } from '../i18n';

export interface ConfigText extends ShownText {
  /** A second translation key, shown after the first (a field's label). */
  detailKey?: string;
}

export const NO_CONFIG_TEXT: ConfigText = { text: '' };

/** Whether a message has anything to show. */
export function hasConfigText(message: ConfigText): boolean {
  return (message.key ?? '') !== '' || (message.detailKey ?? '') !== '' || message.text !== '';
}

/** The message as one line in the UI language: key, detail, text, blanks between. */
export function useConfigText(): (message: ConfigText | undefined) => string {
  const t = useTranslate();
  return (message) =>
    message === undefined
      ? ''
      : [message.key === undefined ? '' : t(message.key), message.detailKey === undefined ? '' : t(message.detailKey), message.text]
          .filter((part) => part !== '')
          .join(' ');
}
