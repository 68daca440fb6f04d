// Where the secrets of a record live, and how each one is named in the
// operating system's credential store.
import { isSecretSetting } from '../catalogs/secretFields';
import type { InstanceRecord } from './types';

export type SettingsSection = 'channel' | 'tools';

/** Decides whether one channel or tool setting is a secret. */
export type SecretSettingTest = (section: SettingsSection, providerId: string | undefined, key: string) => boolean;

// The setting's key as its provider's catalog field knows it (type and name);
// a key no catalog lists is judged by its name alone.
export const secretSettingByKey: SecretSettingTest = isSecretSetting;

/** What stands in local storage in place of a secret value. */
export interface CredentialRef {
  credentialRef: string;
}

export function isCredentialRef(value: unknown): value is CredentialRef {
  return (
    typeof value === 'object' &&
    value !== null &&
    !Array.isArray(value) &&
    typeof (value as { credentialRef?: unknown }).credentialRef === 'string' &&
    (value as CredentialRef).credentialRef !== ''
  );
}

export interface SecretSlot {
  path: string[];
  /** Whether a plain value here must go to the credential store; a reference is resolved wherever it is found. */
  secret: boolean;
  /** A missing secret in a settings map reads as "", elsewhere the field is left out. */
  inSettings: boolean;
}

const FIXED_SLOTS: readonly string[][] = [
  ['connection', 'password'],
  ['connection', 'sshPrivateKey'],
  ['models', 'apiKey'],
];

function objectAt(value: unknown): Record<string, unknown> | undefined {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : undefined;
}

/** Every place of the record that may hold a secret or a reference to one. */
export function secretSlots(record: InstanceRecord, isSecretSetting: SecretSettingTest): SecretSlot[] {
  const slots: SecretSlot[] = FIXED_SLOTS.map((path) => ({ path, secret: true, inSettings: false }));
  for (const section of ['channel', 'tools'] as const) {
    const part = objectAt((record as unknown as Record<string, unknown>)[section]);
    if (part === undefined) {
      continue;
    }
    const provider = typeof part.provider === 'string' ? part.provider : undefined;
    for (const key of Object.keys(objectAt(part.settings) ?? {})) {
      slots.push({ path: [section, 'settings', key], secret: isSecretSetting(section, provider, key), inSettings: true });
    }
    for (const [providerId, settings] of Object.entries(objectAt(part.settingsByProvider) ?? {})) {
      for (const key of Object.keys(objectAt(settings) ?? {})) {
        slots.push({
          path: [section, 'settingsByProvider', providerId, key],
          secret: isSecretSetting(section, providerId, key),
          inSettings: true,
        });
      }
    }
  }
  return slots;
}

export function valueAt(record: unknown, path: readonly string[]): unknown {
  let node: unknown = record;
  for (const step of path) {
    const object = objectAt(node);
    if (object === undefined || !Object.hasOwn(object, step)) {
      return undefined;
    }
    node = object[step];
  }
  return node;
}

/** Sets or (with undefined) removes the value at an existing path of a record that the caller owns. */
export function setValueAt(record: unknown, path: readonly string[], value: unknown): void {
  const parent = objectAt(valueAt(record, path.slice(0, -1)));
  const last = path[path.length - 1];
  if (parent === undefined) {
    return;
  }
  if (value === undefined) {
    delete parent[last];
  } else {
    parent[last] = value;
  }
}

const REFERENCE_PREFIX = 'quorvane-assistant';

/**
 * The credential-store name of one secret: stable for a record and field,
 * distinct across records and fields. Each part is URI-encoded so that a "/"
 * inside a setting key cannot make two paths look alike.
 */
export function credentialReference(recordId: string, path: readonly string[]): string {
  return [REFERENCE_PREFIX, recordId, ...path].map(encodeURIComponent).join('/');
}
