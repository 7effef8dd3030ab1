// The OS-information plugin's script interface. The host puts the platform
// name beside its transport, so no command is sent for it.
import { hostTransport, NOT_IN_HOST } from "../ipc";

export function platform(): string {
  const transport = hostTransport();
  if (!transport) throw new Error(NOT_IN_HOST);
  return transport.platform;
}
