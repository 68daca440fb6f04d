import { describe, expect, it } from 'vitest';

import { installNativeBridge } from '../testing/nativeBridgeStub';
import { nativeCredentialStore } from '.';

describe('nativeCredentialStore.read', () => {
  it.each<[string, () => Promise<unknown>, string | null]>([
    ['the value of an item', () => Promise.resolve({ reference: 'r', value: 'pw' }), 'pw'],
    ['null for no item', () => Promise.resolve({ reference: 'r', value: null }), null],
  ])('answers %s', async (_, reply, expected) => {
    installNativeBridge({ invoke: reply });
    await expect(nativeCredentialStore.read('r')).resolves.toBe(expected);
  });

  it.each<[string, () => Promise<unknown>]>([
    ['the store fails', () => Promise.reject('Secret Service is not running')],
    ['the reply has no value', () => Promise.resolve({ reference: 'r' })],
    ['the reply is no record', () => Promise.resolve(null)],
    ['the value is no text', () => Promise.resolve({ reference: 'r', value: 7 })],
  ])('rejects, unlike a missing item, when %s', async (_, reply) => {
    installNativeBridge({ invoke: reply });
    await expect(nativeCredentialStore.read('r')).rejects.toBeDefined();
  });

  it('sends each operation its request record', async () => {
    const native = installNativeBridge({ invoke: () => Promise.resolve({ reference: 'r', value: null, removed: true }) });

    await nativeCredentialStore.store('r', 'pw');
    await nativeCredentialStore.read('r');
    await nativeCredentialStore.remove('r');

    expect(native.invoke.mock.calls).toEqual([
      ['store_instance_credential', { request: { reference: 'r', value: 'pw' } }],
      ['read_instance_credential', { request: { reference: 'r' } }],
      ['remove_instance_credential', { request: { reference: 'r' } }],
    ]);
  });
});
