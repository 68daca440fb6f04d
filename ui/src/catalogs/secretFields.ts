/** What secret detection needs of a catalog field, or of a bare setting key. */
export interface SecretFieldProbe {
  key: string;
  /** The field's label: its translation key in forms, its translated text on cards. */
  label?: string;
  type?: string;
}

const SECRET_NAME = /(token|secret|password|api[_-]?key|credential|private[_-]?key|access[_-]?key|passphrase)/i;

/** A field whose value is a secret: shown masked, and kept out of local storage. */
export function isSecretField(field: SecretFieldProbe): boolean {
  return (
    field.type === 'password' ||
    SECRET_NAME.test(field.key) ||
    (field.label !== undefined && SECRET_NAME.test(field.label))
  );
}
