// The object that the native host injects into the top frame at document
// start, before any script of the page runs. Its shape is fixed on both sides:
// the native host implements exactly this, so change it only together with it.

/** The single argument of a command: a request record, or raw bytes. */
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;

/** An event pushed by the native side, as every listener receives it. */
export interface BridgeEvent<T> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface NativeBridge {
  /** Resolves the reply's JSON value; rejects with the failure value (a string for every failure of this app). */
  invoke(command: string, args?: InvokeArgs): Promise<unknown>;
  /** Resolves, once the handler is registered, the function that removes it. */
  listen(event: string, handler: (event: BridgeEvent<unknown>) => void): Promise<Unlisten>;
  /** The application's version text. */
  version(): Promise<string>;
  /** Hands an http, https, mailto or tel URL to the system's default handler. */
  openUrl(url: string): Promise<void>;
}

declare global {
  interface Window {
    __QUORVANE_BRIDGE__?: NativeBridge;
  }
}
