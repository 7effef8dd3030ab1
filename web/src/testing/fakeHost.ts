/*
 * A fake of the desktop host's injected transport: command handlers by name,
 * a record of every call, and event delivery through the page's receiver,
 * the way the host does it.
 */
import type { HostEvent, HostTransport } from "../host/ipc";

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export function installFakeHost(handlers: Record<string, CommandHandler> = {}, options: { label?: string; platform?: string } = {}) {
  const calls: HostCall[] = [];
  const subscriptions = new Map<number, { event: string; handler: number }>();
  let nextEventId = 100;
  let receiver: ((handler: number, message: HostEvent) => void) | null = null;

  const builtIn: Record<string, CommandHandler> = {
    "plugin:event|listen": (args) => {
      const eventId = nextEventId++;
      subscriptions.set(eventId, { event: String(args.event), handler: Number(args.handler) });
      return eventId;
    },
    "plugin:event|unlisten": (args) => {
      subscriptions.delete(Number(args.eventId));
      return null;
    },
  };

  const transport: HostTransport = Object.freeze({
    label: options.label ?? "main",
    platform: options.platform ?? "linux",
    async invoke(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args });
      const handler = handlers[cmd] ?? builtIn[cmd];
      // The host rejects with a plain text.
      if (!handler) throw `command ${cmd} not found`;
      return handler(args);
    },
    setReceiver(fn: (handler: number, message: HostEvent) => void) {
      receiver = fn;
    },
    deliver(handler: number, message: HostEvent) {
      receiver?.(handler, message);
    },
  });
  window.__CORVANE_IPC__ = transport;

  return {
    transport,
    calls,
    subscriptions,
    /** Calls of one command. */
    sent(cmd: string): Record<string, unknown>[] {
      return calls.filter((call) => call.cmd === cmd).map((call) => call.args);
    },
    /** Sends an event to every subscription of its name. */
    emit(event: string, payload: unknown) {
      for (const [id, subscription] of subscriptions) {
        if (subscription.event === event) transport.deliver(subscription.handler, { event, id, payload });
      }
    },
  };
}
