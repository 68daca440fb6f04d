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
  }
}

// The host injects its bridge into the top frame only, never into frames such as the skill hub.
if (window.top === window) {
  const scenario = window.__QA_FAKE_SCENARIO__ ?? {};
  const fake = createFakeBridge({ version: scenario.version });
  Object.assign(fake.credentialFailures, scenario.credentialFailures);
  fake.install();
  window.__QA_FAKE_BRIDGE__ = fake;
}
