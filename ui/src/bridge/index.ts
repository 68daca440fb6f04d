// The one way the front end reaches the native side. Screens import from here,
// never from window, so that a test can install a fake bridge object on window
// and no fake ever has to live in the production bundle.
import type { CommandArgs, CommandName, CommandResponse, InstallEventMap, RemoteQuorvaneConnectionRequest, WithRemote } from './commands';
import type { BridgeEvent, InvokeArgs, NativeBridge, Unlisten } from './native';

export type { BridgeEvent, InvokeArgs, NativeBridge, Unlisten } from './native';
export type * from './commands';
export { errorText } from './errorText';
export { onBeforeClose, type BeforeCloseTask } from './beforeClose';

/** The failure of every call made where no native host injected the bridge (a plain browser). */
export const BRIDGE_UNAVAILABLE = 'native bridge is not available';

// The bridge is looked up on every call rather than once at import: a missing
// bridge must fail the call that needs it, not the loading of the page, and
// tests install their fake after the modules were imported.
async function withBridge<R>(call: (bridge: NativeBridge) => Promise<R>): Promise<R> {
  const bridge = typeof window === 'undefined' ? undefined : window.__QUORVANE_BRIDGE__;
  if (bridge === undefined) {
    // A text, like every native failure, so screens handle a single shape.
    return Promise.reject(BRIDGE_UNAVAILABLE);
  }
  return call(bridge);
}

/**
 * Runs a native command. The reply is trusted to have the shape T: the native
 * side encodes it from a typed record.
 */
export function invoke<T = unknown>(command: string, args?: InvokeArgs): Promise<T> {
  return withBridge((bridge) => bridge.invoke(command, args) as Promise<T>);
}

/**
 * Runs a command of the front end's table with its typed request, wrapped as
 * the one argument `{request}` that the native side decodes; a command without
 * a request (or called without its optional one) gets no argument at all.
 */
export function runCommand<C extends CommandName>(
  command: C,
  ...[request]: CommandArgs<C>
): Promise<CommandResponse<C>> {
  return request === undefined
    ? invoke<CommandResponse<C>>(command)
    : invoke<CommandResponse<C>>(command, { request: request });
}

/**
 * A request for an optional remote host: `remote` only when there is one, so
 * that a request for this machine carries no key the native side would have
 * to read as "absent".
 */
export function withRemote<T extends object>(request: T, remote: RemoteQuorvaneConnectionRequest | undefined): T & WithRemote {
  return remote === undefined ? request : { ...request, remote };
}

/** Subscribes to a named native event; resolves the function that unsubscribes. */
export function listen<E extends keyof InstallEventMap>(
  event: E,
  handler: (event: BridgeEvent<InstallEventMap[E]>) => void,
): Promise<Unlisten>;
export function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<Unlisten>;
export function listen(event: string, handler: (event: BridgeEvent<unknown>) => void): Promise<Unlisten> {
  return withBridge((bridge) => bridge.listen(event, handler));
}

/** The application's version text, without any prefix. */
export function version(): Promise<string> {
  return withBridge((bridge) => bridge.version());
}

/** Opens a link with the system's default handler instead of inside the window. */
export function openUrl(url: string): Promise<void> {
  return withBridge((bridge) => bridge.openUrl(url));
}
