import { readdirSync, readFileSync } from 'node:fs';

import { afterEach, describe, expect, it } from 'vitest';

import { type LoopbackServer, type SandboxMachine, sandboxMachine, startLoopbackServer } from '../support/loopback';

// The loopback server under the keyring runner: the credential commands reach
// a Secret Service of the test's own, and nothing of it outlives the test (the
// server ends with its input, the runner then stops keyring and bus).

let machine: SandboxMachine | undefined;
let server: LoopbackServer | undefined;

afterEach(async () => {
  await server?.stop();
  machine?.remove();
  server = machine = undefined;
});

/** The processes whose command line or environment names `text` (read only). */
function processesNaming(text: string): string[] {
  const found: string[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const line = readFileSync(`/proc/${entry}/cmdline`, 'utf8').replaceAll('\0', ' ');
      // The keyring daemon and the bus name the folders only in their environment.
      if (line.includes(text) || readFileSync(`/proc/${entry}/environ`, 'utf8').includes(text)) found.push(`${entry}: ${line.slice(0, 120)}`);
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

describe('the loopback server with a keyring of its own', () => {
  it('stores and reads a credential there, and leaves no process behind when stopped', async () => {
    machine = sandboxMachine();
    server = await startLoopbackServer(machine, { keyring: true });
    const reference = 'quorvane-assistant/lifetime-test/models/apiKey';
    expect(await server.invoke('store_instance_credential', { request: { reference, value: 'sk-lifetime' } })).toMatchObject({ ok: true });
    expect(await server.invoke('read_instance_credential', { request: { reference } })).toMatchObject({ ok: true, value: { reference, value: 'sk-lifetime' } });
    // The server, the runner's shells, the keyring daemon and the bus all run in the machine's folders.
    expect(processesNaming(machine.root).length).toBeGreaterThanOrEqual(4);

    await server.stop();
    server = undefined;
    await expect.poll(() => processesNaming(machine!.root), { timeout: 15_000 }).toEqual([]);
  });
});
