import { hostTransport } from "../host/ipc";

/** The page shows in the host's "window-names" helper window (read from the transport, no IPC call). */
export function isWindowNamesWindow(): boolean {
  try {
    return hostTransport()?.label === "window-names";
  } catch {
    return false;
  }
}
