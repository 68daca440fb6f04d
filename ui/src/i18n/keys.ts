/**
 * The slug that translation keys are made of: lower case, every run of other
 * characters than a-z and 0-9 as one "_", no "_" at either end. Catalog rows
 * derive their keys with it; app keys were made with it once and are fixed.
 */
export function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

/** The key that an English text would get: "app." and its slug, "value_" before a leading digit. */
export function appKeyFor(english: string): string {
  const s = slug(english);
  return `app.${/^[0-9]/.test(s) ? `value_${s}` : s}`;
}
