import { type Mock, vi } from 'vitest';

import type { NativeBridge } from '../bridge';

export type NativeBridgeStub = { [K in keyof NativeBridge]: Mock<NativeBridge[K]> };

function unscripted(method: string) {
  return () => Promise.reject(`no answer scripted for ${method}`);
}

/**
 * Puts a stand-in for the host's injected object on window, where the adapter
 * looks for it. Each method answers as given, and fails loudly when a test
 * calls one it did not script.
 */
export function installNativeBridge(answers: Partial<NativeBridge> = {}): NativeBridgeStub {
  const stub: NativeBridgeStub = {
    invoke: vi.fn<NativeBridge['invoke']>(answers.invoke ?? unscripted('invoke')),
    listen: vi.fn<NativeBridge['listen']>(answers.listen ?? unscripted('listen')),
    version: vi.fn<NativeBridge['version']>(answers.version ?? unscripted('version')),
    openUrl: vi.fn<NativeBridge['openUrl']>(answers.openUrl ?? unscripted('openUrl')),
  };
  window.__QUORVANE_BRIDGE__ = stub;
  return stub;
}
