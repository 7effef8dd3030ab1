/*
 * The in-memory stand-in of Corvane's remote service, for end-to-end tests
 * and local trial runs. Loopback only; nothing is kept after it stops.
 *
 * Besides the service's own API it answers a few test controls under
 * /__test__/ (the mail outbox, expiring access tokens, injected failures,
 * seeding nudges and activity).
 */
import { randomUUID } from "node:crypto";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { addAuthRoutes } from "./authRoutes";
import { addDataRoutes } from "./dataRoutes";
import { HttpError, noContent, ok, optionalString, requireString, Router, send, serve } from "./http";
import { now, Store, type ActivityReading, type Mail, type Nudge } from "./store";
import { applyVoiceSettings, createVoiceSocket, defaultVoiceSettings, type VoiceSettings } from "./voiceSocket";

export const DEFAULT_PORT = 8000;

/** A failure the next matching requests get instead of their answer. */
export interface InjectedFailure {
  method: string;
  path: string;
  status: number;
  detail?: unknown;
  /**
   * The whole answer body, sent instead of `{ detail }`: with a success
   * status it stands for a service that answers in a shape the page does
   * not expect (an object where a list belongs, a list holding null).
   */
  body?: unknown;
  /** How many requests it applies to. */
  count: number;
}

export interface StandInService {
  /** "http://127.0.0.1:<port>" */
  url: string;
  port: number;
  store: Store;
  voice: VoiceSettings;
  /** Mail sent so far (verification and reset links). */
  outbox(to?: string): Mail[];
  expireAccessTokens(): number;
  inject(failure: Omit<InjectedFailure, "count"> & { count?: number }): void;
  /** Forgets every account, mail and injected failure. */
  reset(): void;
  close(): Promise<void>;
}

export interface ServiceOptions {
  /** 0 picks a free port. */
  port?: number;
  /** Loopback addresses to listen on; the first decides a free port for the others. */
  hosts?: string[];
}

function addControlRoutes(router: Router, service: StandInService): void {
  const accountByEmail = (body: Record<string, unknown>) => {
    const account = service.store.findByEmail(requireString(body, "email"));
    if (!account) throw new HttpError(404, "No such account");
    return service.store.dataOf(account);
  };

  router.add("GET", "/__test__/outbox", (context) => ok(service.outbox(context.query.get("to") ?? undefined)));
  router.add("POST", "/__test__/expire-access-tokens", () => ok({ expired: service.expireAccessTokens() }));
  router.add("POST", "/__test__/reset", () => {
    service.reset();
    return noContent();
  });
  router.add("POST", "/__test__/inject", (context) => {
    const body = context.json();
    service.inject({
      method: requireString(body, "method"),
      path: requireString(body, "path"),
      status: Number(body.status),
      detail: body.detail,
      ...("body" in body && { body: body.body }),
      count: typeof body.count === "number" ? body.count : 1,
    });
    return noContent();
  });
  router.add("POST", "/__test__/nudges", (context) => {
    const body = context.json();
    const data = accountByEmail(body);
    const nudge: Nudge = {
      id: randomUUID(),
      nudge_type: requireString(body, "nudge_type"),
      content: requireString(body, "content"),
      created_at: optionalString(body, "created_at") ?? now(),
      task_id: optionalString(body, "task_id") ?? null,
      responded_at: null,
    };
    data.nudges.push(nudge);
    // The service writes every nudge into the conversation as well.
    data.messages.push({
      id: randomUUID(),
      role: "assistant",
      content: `[Nudge \u2014 ${nudge.nudge_type}] ${nudge.content}`,
      created_at: nudge.created_at,
    });
    return ok(nudge);
  });
  router.add("POST", "/__test__/activity", (context) => {
    const body = context.json();
    const data = accountByEmail(body);
    if (!Array.isArray(body.readings)) throw new HttpError(422, "readings must be a list");
    data.activity.push(...(body.readings as ActivityReading[]));
    return noContent();
  });
  router.add("POST", "/__test__/voice", (context) => {
    applyVoiceSettings(service.voice, context.json());
    return noContent();
  });
}

function listen(server: Server, port: number, host: string): Promise<number> {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      server.off("error", reject);
      resolve((server.address() as AddressInfo).port);
    });
  });
}

export async function startService(options: ServiceOptions = {}): Promise<StandInService> {
  const store = new Store();
  const voice: VoiceSettings = defaultVoiceSettings();
  const router = new Router();
  const voiceSocket = createVoiceSocket(store, voice);
  const servers: Server[] = [];
  const injections: InjectedFailure[] = [];

  const takeInjected = (method: string, path: string): InjectedFailure | undefined => {
    const failure = injections.find((candidate) => candidate.method === method && candidate.path === path);
    if (failure && --failure.count <= 0) injections.splice(injections.indexOf(failure), 1);
    return failure;
  };

  const service: StandInService = {
    url: "",
    port: 0,
    store,
    voice,
    outbox: (to) => store.outbox.filter((mail) => to === undefined || mail.to === to.toLowerCase()),
    expireAccessTokens: () => store.expireAccessTokens(),
    inject: (failure) => {
      injections.push({ count: 1, ...failure });
    },
    reset: () => {
      store.reset();
      Object.assign(voice, defaultVoiceSettings());
      injections.length = 0;
    },
    close: async () => {
      voiceSocket.close();
      await Promise.all(
        servers.map(
          (server) =>
            new Promise<void>((resolve) => {
              server.closeAllConnections();
              server.close(() => resolve());
            }),
        ),
      );
    },
  };
  addAuthRoutes(router, store);
  addDataRoutes(router, store);
  addControlRoutes(router, service);

  const makeServer = () => {
    const server = createServer((request, response) => {
      const path = new URL(request.url ?? "/", "http://stand-in").pathname;
      const failure = request.method === "OPTIONS" ? undefined : takeInjected(request.method ?? "GET", path);
      if (failure) {
        if (request.headers.origin) {
          response.setHeader("Access-Control-Allow-Origin", request.headers.origin);
          response.setHeader("Vary", "Origin");
        }
        request.resume();
        send(response, { status: failure.status, body: "body" in failure ? failure.body : { detail: failure.detail } });
        return;
      }
      void serve(router, request, response);
    });
    server.on("upgrade", (request, socket, head) => voiceSocket.handleUpgrade(request, socket, head));
    servers.push(server);
    return server;
  };

  const [firstHost, ...otherHosts] = options.hosts ?? ["127.0.0.1"];
  const port = await listen(makeServer(), options.port ?? DEFAULT_PORT, firstHost);
  for (const host of otherHosts) {
    try {
      await listen(makeServer(), port, host);
    } catch (failure) {
      servers.pop();
      // A machine without IPv6 loopback still serves on the others; but a port
      // that another program holds on one of them would send "localhost" there.
      if ((failure as NodeJS.ErrnoException).code === "EADDRINUSE") {
        await service.close();
        throw failure;
      }
      console.warn(`stand-in service: not listening on ${host}: ${(failure as Error).message}`);
    }
  }
  service.port = port;
  service.url = `http://${firstHost.includes(":") ? `[${firstHost}]` : firstHost}:${port}`;
  return service;
}
