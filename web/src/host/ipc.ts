/*
 * The page's side of the desktop host's IPC: calls to host commands and
 * plugins, and the callback channel that carries host events back.
 *
 * Inside the desktop program the host injects one frozen object,
 * `window.__CORVANE_IPC__`, before any page script runs. It carries only the
 * transport; everything built on it (invoke, callbacks, listen/unlisten, the
 * plugin calls) lives here in the page's own scripts, which the host hashes
 * into its script policy. In a plain browser the object is absent and every
 * call fails.
 */

/** One event as the host delivers it to a registered callback. */
export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** The object the host injects. */
export interface HostTransport {
  readonly label: string;
  readonly platform: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  setReceiver(receiver: (handler: number, message: HostEvent) => void): void;
  deliver(handler: number, message: HostEvent): void;
}

declare global {
  interface Window {
    __CORVANE_IPC__?: HostTransport;
  }
}

export const NOT_IN_HOST = "not running inside the desktop host";

export function hostTransport(): HostTransport | null {
  if (typeof window === "undefined") return null;
  return window.__CORVANE_IPC__ ?? null;
}

/**
 * Calls a host command or plugin command. Resolves with its JSON result and
 * rejects with the host's failure text (a plain string).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const transport = hostTransport();
  if (!transport) return Promise.reject(NOT_IN_HOST);
  try {
    return transport.invoke(cmd, args) as Promise<T>;
  } catch (failure) {
    // A transport that throws instead of rejecting must not break callers
    // that only handle rejections.
    return Promise.reject(failure);
  }
}

// ---------------------------------------------------------------------------
// Callback channel: the host names page callbacks by number.

type Callback = (message: HostEvent) => void;

const callbacks = new Map<number, Callback>();
let nextCallbackId = 1;
let receiverInstalledOn: HostTransport | null = null;

function deliverToCallback(handler: number, message: HostEvent): void {
  const callback = callbacks.get(handler);
  if (!callback) return; // unlistened meanwhile: drop it
  try {
    callback(message);
  } catch (failure) {
    // One faulty listener must not stop the host's delivery to the others.
    console.error("event listener failed", failure);
  }
}

function ensureReceiver(): void {
  const transport = hostTransport();
  if (!transport || receiverInstalledOn === transport) return;
  transport.setReceiver(deliverToCallback);
  receiverInstalledOn = transport;
}

/** Registers a callback and gives the number by which the host calls it. */
export function transformCallback(callback: Callback): number {
  ensureReceiver();
  const id = nextCallbackId++;
  callbacks.set(id, callback);
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

// ---------------------------------------------------------------------------
// Events

/** Ends a subscription; calling it again does nothing. Never fails. */
export type UnlistenFn = () => void;

/**
 * Subscribes to a host event. Resolves with the function that ends the
 * subscription; rejects when the host refuses it (or outside the host).
 */
export async function listen<T>(event: string, handler: (message: HostEvent<T>) => void): Promise<UnlistenFn> {
  if (!hostTransport()) throw NOT_IN_HOST;
  const handlerId = transformCallback(handler as Callback);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handlerId,
    });
  } catch (failure) {
    unregisterCallback(handlerId);
    throw failure;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    // Drop the callback first: nothing reaches the page after this call,
    // even while the host is still removing its side.
    unregisterCallback(handlerId);
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

/** Forgets every callback, for tests. */
export function resetIpcForTests(): void {
  callbacks.clear();
  nextCallbackId = 1;
  receiverInstalledOn = null;
}
