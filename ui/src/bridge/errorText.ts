/**
 * The text to show for a failed call. Native failures arrive as plain strings,
 * while a bug in the front end throws an Error: screens show either the same way.
 */
export function errorText(e: unknown): string {
  if (e instanceof Error) {
    return e.message;
  }
  if (typeof e === 'string') {
    return e;
  }
  try {
    return String(e);
  } catch {
    // An object without a prototype has no toString; the error display must
    // never be the thing that throws.
    return Object.prototype.toString.call(e);
  }
}
