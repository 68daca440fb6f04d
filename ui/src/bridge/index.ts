// The one way the front end reaches the native side. Screens import from here,
// never from window, so that a test can install a fake bridge object on window
// and no fake ever has to live in the production bundle.
import type { BridgeEvent, InvokeArgs, NativeBridge, Unlisten } from './native';

export type { BridgeEvent, InvokeArgs, NativeBridge, Unlisten } from './native';
export { errorText } from './errorText';

/** The failure of every call made where no native host injected the bridge (a plain browser). */
export const BRIDGE_UNAVAILABLE = 'native bridge is not available';

// The bridge is looked up on every call rather than once at import: a missing
// bridge must fail the call that needs it, not the loading of the page, and
// tests install their fake after the modules were imported.
async function withBridge<R>(use: (bridge: NativeBridge) => Promise<R>): Promise<R> {
  const bridge = typeof window === 'undefined' ? undefined : window.__QUORVANE_BRIDGE__;
  if (bridge === undefined) {
    // A text, like every native failure, so screens handle a single shape.
    return Promise.reject(BRIDGE_UNAVAILABLE);
  }
  return use(bridge);
}

/**
 * Runs a native command. The reply is trusted to have the shape T: the native
 * side encodes it from a typed record.
 */
export function invoke<T = unknown>(command: string, args?: InvokeArgs): Promise<T> {
  return withBridge((bridge) => bridge.invoke(command, args) as Promise<T>);
}

/** Subscribes to a named native event; resolves the function that unsubscribes. */
export function listen<T = unknown>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<Unlisten> {
  return withBridge((bridge) => bridge.listen(event, handler as (event: BridgeEvent<unknown>) => void));
}

/** The application's version text, without any prefix. */
export function version(): Promise<string> {
  return withBridge((bridge) => bridge.version());
}

/** Opens a link with the system's default handler instead of inside the window. */
export function openUrl(url: string): Promise<void> {
  return withBridge((bridge) => bridge.openUrl(url));
}
