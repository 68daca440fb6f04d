// The password and private key typed on step 1 must never show in the log
// panel or in the log lines a record keeps in local storage, whatever a native
// message or a script prints.

const MASK = '••••••';
// A secret this short would mask ordinary words of the log; it is also too
// short to be worth protecting from a look at the screen.
const MIN_SECRET_LENGTH = 4;
const PEM_MARKER = /^-----(BEGIN|END) [A-Z0-9 ]+-----$/;

/** The texts to mask for a password and a private key: each whole, and each line of the key's body. */
export function secretsToMask(password: string, privateKey: string): string[] {
  const keyLines = privateKey
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.length >= 8 && !PEM_MARKER.test(line));
  return [password, privateKey.trim(), ...keyLines]
    .filter((secret) => secret.length >= MIN_SECRET_LENGTH)
    .sort((a, b) => b.length - a.length);
}

export function redactSecrets(text: string, secrets: readonly string[]): string {
  let result = text;
  for (const secret of secrets) {
    if (result.includes(secret)) {
      result = result.split(secret).join(MASK);
    }
  }
  return result;
}
