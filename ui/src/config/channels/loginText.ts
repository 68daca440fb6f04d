// How the failures of the channel logins read: the gateway tool's output
// without its terminal sequences and plugin chatter, and a QR wait that ran
// out of time told apart from a real failure.

/** Shown as it stands (the gateway's wording is English only) when a QR wait timed out. */
export const QR_SCAN_NOT_CONFIRMED =
  'QR generated successfully. WhatsApp has not confirmed the scan yet. Keep the QR open and click Check Binding again after scanning Linked Devices on your phone.';

// ESC "[", parameters (digits, ";" and "?"), intermediate bytes (space to "/"), one final byte ("@" to "~").
// eslint-disable-next-line no-control-regex -- the escape character is what it looks for
const TERMINAL_SEQUENCE = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

/** Whether a failure text says that the gateway gave up waiting (both of the native wordings). */
export function isLoginTimeout(text: string): boolean {
  const lower = text.toLowerCase();
  return lower.includes('gateway timeout after') || lower.includes('timed out');
}

function noise(line: string): boolean {
  return line === '' || line.startsWith('[plugins]') || line.includes(': Registered ') || line.startsWith('quorvane gateway call ');
}

/**
 * A login failure as the panel shows it. `waiting`: the failure ended a wait
 * for the scan, where a time-out only means that nobody scanned yet.
 */
export function cleanLoginError(text: string, waiting: boolean): string {
  const cleaned = text
    .replace(TERMINAL_SEQUENCE, '')
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => !noise(line))
    .join('\n');
  if (waiting && isLoginTimeout(cleaned === '' ? text : cleaned)) {
    return QR_SCAN_NOT_CONFIRMED;
  }
  return cleaned === '' ? text : cleaned;
}
