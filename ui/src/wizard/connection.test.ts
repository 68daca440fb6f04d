import { describe, expect, it } from 'vitest';

import { isValidHost, isValidPort, isValidUsername, remoteConnection, type WizardConnectionFields } from './connection';

describe('the step-1 checks', () => {
  // What the native side accepts is tried; only what is unsafe or cannot work is refused here.
  it.each([
    ['203.0.113.5', true],
    [' server.example.com ', true],
    ['localhost', true],
    ['host-1.internal.', true],
    ['2001:db8::1', true],
    ['my_server', true],
    ['fe80::1%eth0', true],
    ['Build-Host.Example.COM', true],
    ['', false],
    ['   ', false],
    ['my host', false],
    ['host;rm -rf ~', false],
    ['-oProxyCommand=sh', false],
    [' -oProxyCommand=sh', false],
    ['host\tname', false],
    ['host\u0000name', false],
    ['host\u0085name', false],
    ['host\u00a0name', false],
  ])('host %j is %s', (host, valid) => {
    expect(isValidHost(host)).toBe(valid);
  });

  it.each([
    ['', true],
    ['  ', true],
    ['deploy', true],
    ['_svc.user-1', true],
    ['Admin', true],
    ['jane.doe@corp.example', true],
    ['1user', true],
    ['user name', false],
    ['-l', false],
    ['root\nid', false],
    ['root\u007f', false],
  ])('user %j is %s', (user, valid) => {
    expect(isValidUsername(user)).toBe(valid);
  });

  it.each([
    ['22', true],
    [' 2222 ', true],
    ['1', true],
    ['65535', true],
    ['', true],
    ['0', false],
    ['65536', false],
    ['22a', false],
    ['-1', false],
    ['1e3', false],
  ])('port %j is %s', (port, valid) => {
    expect(isValidPort(port)).toBe(valid);
  });
});

describe('remoteConnection', () => {
  const fields: WizardConnectionFields = {
    type: 'vps',
    host: '  203.0.113.5 ',
    sshPort: '2222',
    gatewayPort: '18789',
    authMethod: 'password',
    username: '  ',
    password: 'hunter22',
    privateKey: '-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n',
  };

  it('trims the host, takes "root" for a blank user and carries only the password', () => {
    expect(remoteConnection(fields)).toEqual({ host: '203.0.113.5', port: 2222, username: 'root', authMethod: 'password', password: 'hunter22' });
  });

  it('carries only the key with the key method', () => {
    expect(remoteConnection({ ...fields, authMethod: 'ssh', username: ' deploy ' })).toEqual({
      host: '203.0.113.5',
      port: 2222,
      username: 'deploy',
      authMethod: 'ssh',
      sshPrivateKey: fields.privateKey,
    });
  });
});
