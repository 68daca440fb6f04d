// A stand-in for the native host's bridge, for tests only: Vitest imports it
// directly and the browser tests inject a bundle of it before the page runs.
// Nothing in src/ outside testing/ may import it; the browser tests check that
// the production bundle does not contain FAKE_BRIDGE_MARKER.
import type { BridgeEvent, InvokeArgs, NativeBridge, Unlisten } from '../bridge';

export const FAKE_BRIDGE_MARKER = 'quorvane-assistant:fake-bridge:test-only';

export interface FakeBridgeCall {
  name: string;
  args: unknown;
}

/** Answers one command: returns (or resolves) the reply, throws (or rejects) the failure text. */
export type FakeCommandHandler = (args: unknown) => unknown;

export type CredentialOperation = 'store' | 'read' | 'remove';

export interface FakeBridgeOptions {
  version?: string;
  handlers?: Record<string, FakeCommandHandler>;
}

export interface FakeBridge {
  readonly bridge: NativeBridge;
  /** Every invoke in call order, arguments as the native side would have received them. */
  readonly calls: FakeBridgeCall[];
  /** The in-memory credential store: reference to value. */
  readonly credentials: Map<string, string>;
  /** Failure text per credential operation; an operation listed here fails as a broken store would. */
  readonly credentialFailures: Partial<Record<CredentialOperation, string>>;
  readonly openedUrls: string[];
  version: string;
  handle(command: string, handler: FakeCommandHandler): void;
  emit(event: string, payload: unknown): void;
  callsOf(command: string): unknown[];
  /** Puts the bridge where the adapter looks for it; returns the function that takes it away. */
  install(): () => void;
}

// Replies and requests cross the real bridge as JSON; copying them here keeps
// a test from passing by sharing an object with the code under test.
function overTheWire<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function requestOf(args: unknown): Record<string, unknown> {
  const request = (args as { request?: unknown } | undefined)?.request;
  if (typeof request !== 'object' || request === null) {
    throw 'invalid args `request` for command: missing field `request`';
  }
  return request as Record<string, unknown>;
}

function textField(request: Record<string, unknown>, field: string): string {
  const value = request[field];
  if (typeof value !== 'string') {
    throw `invalid args \`request\` for command: missing field \`${field}\``;
  }
  return value;
}

export function createFakeBridge(options: FakeBridgeOptions = {}): FakeBridge {
  const calls: FakeBridgeCall[] = [];
  const credentials = new Map<string, string>();
  const credentialFailures: Partial<Record<CredentialOperation, string>> = {};
  const openedUrls: string[] = [];
  const listeners = new Map<string, Set<(event: BridgeEvent<unknown>) => void>>();

  function failIfBroken(operation: CredentialOperation): void {
    const failure = credentialFailures[operation];
    if (failure !== undefined) {
      throw failure;
    }
  }

  const handlers = new Map<string, FakeCommandHandler>([
    [
      'store_instance_credential',
      (args) => {
        const request = requestOf(args);
        const reference = textField(request, 'reference');
        const value = textField(request, 'value');
        failIfBroken('store');
        credentials.set(reference, value);
        return { reference };
      },
    ],
    [
      'read_instance_credential',
      (args) => {
        const reference = textField(requestOf(args), 'reference');
        failIfBroken('read');
        return { reference, value: credentials.get(reference) ?? null };
      },
    ],
    [
      'remove_instance_credential',
      (args) => {
        const reference = textField(requestOf(args), 'reference');
        failIfBroken('remove');
        return { reference, removed: credentials.delete(reference) };
      },
    ],
    ...Object.entries(options.handlers ?? {}),
  ]);

  const fake: FakeBridge = {
    calls,
    credentials,
    credentialFailures,
    openedUrls,
    version: options.version ?? '1.0.0',
    bridge: {
      async invoke(command: string, args?: InvokeArgs) {
        calls.push({ name: command, args: overTheWire(args) });
        const handler = handlers.get(command);
        if (handler === undefined) {
          throw `${command} is not scripted in the fake bridge`;
        }
        return overTheWire(await handler(overTheWire(args)));
      },
      async listen(event, handler): Promise<Unlisten> {
        const set = listeners.get(event) ?? new Set();
        listeners.set(event, set);
        set.add(handler);
        return () => {
          set.delete(handler);
        };
      },
      async version() {
        return fake.version;
      },
      async openUrl(url: string) {
        openedUrls.push(url);
      },
    },
    handle(command, handler) {
      handlers.set(command, handler);
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) {
        handler({ event, payload: overTheWire(payload) });
      }
    },
    callsOf(command) {
      return calls.filter((call) => call.name === command).map((call) => call.args);
    },
    install() {
      window.__QUORVANE_BRIDGE__ = fake.bridge;
      return () => {
        if (window.__QUORVANE_BRIDGE__ === fake.bridge) {
          delete window.__QUORVANE_BRIDGE__;
        }
      };
    },
  };
  // The marker is data the bundle must keep, so the absence check means something.
  Object.defineProperty(fake, 'marker', { value: FAKE_BRIDGE_MARKER });
  return fake;
}
