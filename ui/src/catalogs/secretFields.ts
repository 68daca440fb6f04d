import { CHANNEL_ROWS } from './channelCatalog';
import { TOOL_ROWS } from './toolCatalog';

/** What secret detection needs of a catalog field, or of a bare setting key. */
export interface SecretFieldProbe {
  key: string;
  /** The field's label: its translation key in forms, its translated text on cards. */
  label?: string;
  type?: string;
}

// Keys join the words with nothing, "_" or "-"; labels shown to the user with a blank.
const SECRET_NAME = /(token|secret|password|api[\s_-]?key|credential|private[\s_-]?key|access[\s_-]?key|passphrase)/i;

/** A field whose value is a secret: shown masked, and kept out of local storage. */
export function isSecretField(field: SecretFieldProbe): boolean {
  return (
    field.type === 'password' ||
    SECRET_NAME.test(field.key) ||
    (field.label !== undefined && SECRET_NAME.test(field.label))
  );
}

/**
 * Whether a stored channel or web-tool setting is a secret. The provider's
 * catalog field decides where there is one, so a password-type field with a
 * harmless name (Tlon's `code`) is still kept out of local storage. A setting
 * no catalog field describes counts as a secret whatever its name: what the
 * gateway's configuration brings back under other keys (a webhook URL with
 * its token in the query, an account's token under a nested key) cannot be
 * told apart from a harmless value by its name.
 */
export function isSecretSetting(section: 'channel' | 'tools', providerId: string | undefined, key: string): boolean {
  const rows = section === 'channel' ? CHANNEL_ROWS : TOOL_ROWS;
  const field = rows.find((row) => row.id === providerId)?.minimalFields.find((candidate) => candidate.key === key);
  return field === undefined || isSecretField({ key, label: field.label, type: field.type });
}
