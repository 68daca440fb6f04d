// Bundled into one script that the browser tests inject before any script of
// the page runs, where the native host would inject the real bridge.
import { createFakeBridge, type CredentialOperation, type FakeBridge } from '../../src/testing/fakeBridge';

export interface FakeBridgeScenario {
  version?: string;
  credentialFailures?: Partial<Record<CredentialOperation, string>>;
}

declare global {
  interface Window {
    __QA_FAKE_SCENARIO__?: FakeBridgeScenario;
    __QA_FAKE_BRIDGE__?: FakeBridge;
    /** Set by the browser tests when they record calls for the contract replay. */
    __QA_RECORD_CALL__?: (command: string, argsText: string) => void;
  }
}

/** The arguments' JSON text exactly as the native host's bridge script would post it. */
function wireArguments(args: unknown): string {
  return args === undefined || args === null ? '{}' : (JSON.stringify(args) ?? '{}');
}

// The host injects its bridge into the top frame only, never into frames such as the skill hub.
if (window.top === window) {
  const scenario = window.__QA_FAKE_SCENARIO__ ?? {};
  const fake = createFakeBridge({ version: scenario.version });
  Object.assign(fake.credentialFailures, scenario.credentialFailures);
  // Every request a screen sends is kept for the contract replay, which has
  // the real dispatcher decode it; looked up per call, since the recorder
  // arrives with the page's bindings.
  const invoke = fake.bridge.invoke.bind(fake.bridge);
  fake.bridge.invoke = (command, args) => {
    window.__QA_RECORD_CALL__?.(command, wireArguments(args));
    return invoke(command, args);
  };
  fake.install();
  window.__QA_FAKE_BRIDGE__ = fake;
}
