import { runCommand } from '../bridge';

/** The operating system's credential store, as the record store uses it. */
export interface CredentialStore {
  store(reference: string, value: string): Promise<void>;
  /** The value of the item; null when there is no item. Rejects when the store itself fails. */
  read(reference: string): Promise<string | null>;
  remove(reference: string): Promise<void>;
}

export const nativeCredentialStore: CredentialStore = {
  async store(reference, value) {
    await runCommand('store_instance_credential', { reference, value });
  },
  async read(reference) {
    const reply: unknown = await runCommand('read_instance_credential', { reference });
    const value = (reply as { value?: unknown } | null)?.value;
    // Only an explicit null means "no item": anything else that is no text is
    // a broken answer, and taking it for a missing item would drop the secret.
    if (value === null || typeof value === 'string') {
      return value;
    }
    throw `read_instance_credential answered without a value for ${reference}`;
  },
  async remove(reference) {
    await runCommand('remove_instance_credential', { reference });
  },
};
