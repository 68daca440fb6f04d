import { describe, expect, it } from 'vitest';

import { isSecretField, isSecretSetting, type SecretFieldProbe } from './secretFields';

describe('isSecretField', () => {
  it.each<[string, SecretFieldProbe]>([
    ['a catalog field of type password', { key: 'encryptKey', type: 'password' }],
    ['a key naming a token', { key: 'botToken' }],
    ['a key naming a secret', { key: 'appSecret' }],
    ['a key naming a password', { key: 'password' }],
    ['a key naming an API key', { key: 'apiKey' }],
    ['a key naming an API key with a dash', { key: 'x-api-key' }],
    ['a key naming a credential', { key: 'credentials' }],
    ['a key naming a private key', { key: 'private_key' }],
    ['a key naming an access key', { key: 'accessKey' }],
    ['a key naming a passphrase', { key: 'keyPassphrase' }],
    ['a translation key as label', { key: 'value', label: 'catalog.tool_provider.x.field.api_key.label' }],
    ['a shown label naming an API key', { key: 'value', label: 'API Key' }],
    ['a shown label naming a private key', { key: 'pem', label: 'SSH Private Key' }],
    ['a shown label naming an access key', { key: 'ak', label: 'Access Key' }],
  ])('keeps %s secret', (_, field) => {
    expect(isSecretField(field)).toBe(true);
  });

  it.each<[string, SecretFieldProbe]>([
    ['a chat id', { key: 'chatId', label: 'Chat ID' }],
    ['an address', { key: 'baseUrl', label: 'Base URL', type: 'text' }],
    ['a mode selector', { key: 'brave.mode', label: 'Mode', type: 'select' }],
    ['a key alone', { key: 'key', label: 'Key' }],
  ])('shows %s in the clear', (_, field) => {
    expect(isSecretField(field)).toBe(false);
  });
});

describe('isSecretSetting', () => {
  it.each<[string, 'channel' | 'tools', string | undefined, string, boolean]>([
    ['a password field with a harmless name', 'channel', 'tlon', 'code', true],
    ['the same name on a channel that has no such field', 'channel', 'irc', 'code', true],
    ['a plain field of a channel', 'channel', 'tlon', 'ship', false],
    ['a tool key field', 'tools', 'firecrawl', 'firecrawl.apiKey', true],
    ['a tool select', 'tools', 'brave', 'brave.mode', false],
    ['a key no catalog lists, however it is named', 'channel', 'telegram', 'accounts.work.botToken', true],
    ['a webhook URL the gateway brought back', 'channel', 'slack', 'webhookUrl', true],
    ['a harmless-looking key the channel has no field for', 'channel', 'telegram', 'chatId', true],
    ['a setting of an unknown provider', 'tools', 'nope', 'model', true],
    ['a setting without a provider', 'channel', undefined, 'appSecret', true],
    ['a plain field of a tool', 'tools', 'perplexity', 'perplexity.model', false],
  ])('%s', (_, section, providerId, key, expected) => {
    expect(isSecretSetting(section, providerId, key)).toBe(expected);
  });
});
