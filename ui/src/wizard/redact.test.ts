import { describe, expect, it } from 'vitest';

import { redactSecrets, secretsToMask } from './redact';

const KEY = [
  '-----BEGIN OPENSSH PRIVATE KEY-----',
  'b3BlbnNzaC1rZXktdjEAAAAABG5vbmU',
  'QyNTUxOQAAACBhc2RmYXNkZmFzZGZh',
  '-----END OPENSSH PRIVATE KEY-----',
].join('\r\n');

describe('masking what was typed on the connection step', () => {
  it.each<[string, string, string, string, string]>([
    ['a password wherever it stands', 'hunter22', '', 'ssh -p hunter22 && echo hunter22', 'ssh -p •••••• && echo ••••••'],
    ['a password too short to tell from a word stays', 'abc', '', 'abc def abc', 'abc def abc'],
    [
      'each line of a key body, read with CRLF endings',
      '',
      KEY,
      'got b3BlbnNzaC1rZXktdjEAAAAABG5vbmU and QyNTUxOQAAACBhc2RmYXNkZmFzZGZh',
      'got •••••• and ••••••',
    ],
    ['the key markers, which say nothing secret, stay', '', KEY, 'expected -----BEGIN OPENSSH PRIVATE KEY-----', 'expected -----BEGIN OPENSSH PRIVATE KEY-----'],
    ['a password inside a longer key line: the line goes whole', 'rZXkt', KEY, 'line b3BlbnNzaC1rZXktdjEAAAAABG5vbmU; pw rZXkt', 'line ••••••; pw ••••••'],
  ])('%s', (_, password, privateKey, line, expected) => {
    expect(redactSecrets(line, secretsToMask(password, privateKey))).toBe(expected);
  });

  it('masks the whole key where it is printed as it was typed', () => {
    const printed = `key:\r\n${KEY}\r\n`;
    const masked = redactSecrets(printed, secretsToMask('', KEY));
    expect(masked).toBe('key:\r\n••••••\r\n');
  });
});
