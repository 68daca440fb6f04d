import { describe, expect, it } from 'vitest';

import { cleanLoginError, isLoginTimeout, QR_SCAN_NOT_CONFIRMED } from './loginText';

describe('isLoginTimeout', () => {
  it.each<[string, string, boolean]>([
    ['the gateway call giving up', 'Gateway call failed: gateway timeout after 120000ms', true],
    ['the same in capitals', 'GATEWAY TIMEOUT AFTER 35000ms', true],
    ['a remote read that timed out', 'failed to read remote stdout: timed out', true],
    ['a time-out stated with its duration', 'web login timed out after 120s', true],
    ['a refused connection', 'failed to open SSH session: connection refused', false],
    ['a closed gateway', 'gateway closed (1006)', false],
    ['nothing', '', false],
  ])('%s', (_, text, expected) => {
    expect(isLoginTimeout(text)).toBe(expected);
  });
});

describe('cleanLoginError', () => {
  it.each<[string, string, boolean, string]>([
    ['keeps a plain failure', 'provider is not available', false, 'provider is not available'],
    [
      'drops colour sequences, plugin chatter and the echoed call',
      '\u001b[33m[plugins] whatsapp: loading\u001b[0m\nquorvane gateway call web.login.start\nlogger: Registered web login\n  \u001b[1;31mweb login failed\u001b[0m  \n\n',
      false,
      'web login failed',
    ],
    ['drops a sequence with private parameters and intermediates', '\u001b[?25lno QR\u001b[0 q', false, 'no QR'],
    ['joins what remains line by line', 'first\r\nsecond\rthird', false, 'first\nsecond\nthird'],
    ['falls back to the text when nothing remains', '[plugins] only chatter', false, '[plugins] only chatter'],
    ['a time-out while waiting for the scan', 'Gateway call failed: gateway timeout after 120000ms', true, QR_SCAN_NOT_CONFIRMED],
    ['the other native wording while waiting', '[plugins] x\nfailed to read remote stdout: timed out', true, QR_SCAN_NOT_CONFIRMED],
    ['a time-out hidden in chatter only', '[plugins] gateway timeout after 5ms', true, QR_SCAN_NOT_CONFIRMED],
    ['a time-out while starting is a failure like any other', 'Gateway call failed: gateway timeout after 35000ms', false, 'Gateway call failed: gateway timeout after 35000ms'],
    ['another failure while waiting', 'gateway closed (1006)', true, 'gateway closed (1006)'],
  ])('%s', (_, text, waiting, expected) => {
    expect(cleanLoginError(text, waiting)).toBe(expected);
  });
});
