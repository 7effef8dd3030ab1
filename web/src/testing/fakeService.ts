/*
 * A fake of the remote service behind `fetch`, for component and client
 * tests: routes by "METHOD /path", records every request, honours the abort
 * signal (so fake timers can drive time-outs).
 */
import { vi } from "vitest";
import { DEFAULT_SERVICE_URL } from "../api/config";

export interface RecordedRequest {
  method: string;
  /** Path and query after the service address. */
  path: string;
  headers: Record<string, string>;
  /** The JSON body parsed, the FormData itself, or undefined. */
  body: unknown;
}

export interface Reply {
  status: number;
  /** Sent as JSON. */
  json?: unknown;
  /** Sent as is (takes precedence over json). */
  text?: string;
}

export type Route = Reply | ((request: RecordedRequest) => Reply | Promise<Reply>);

export function json(status: number, body?: unknown): Reply {
  return body === undefined ? { status } : { status, json: body };
}

function toResponse(reply: Reply): Response {
  if (reply.status === 204) return new Response(null, { status: 204 });
  const text = reply.text ?? (reply.json === undefined ? "" : JSON.stringify(reply.json));
  return new Response(text, { status: reply.status });
}

function abortable<T>(signal: AbortSignal | null | undefined, work: Promise<T>): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    if (signal.aborted) return reject(signal.reason);
    signal.addEventListener("abort", () => reject(signal.reason), { once: true });
    work.then(resolve, reject);
  });
}

/**
 * What the service answers unless a test says otherwise: a user who has
 * decided about monitoring (off), so the main screens are not held back.
 */
const defaultRoutes: Record<string, Route> = {
  "GET /consent": json(200, {
    monitoring_active: false,
    activity_consent: false,
    activity_consent_version: 1,
    current_version: 1,
    activity_consent_at: "2025-01-02T03:04:05Z",
    needs_decision: false,
  }),
};

export function installFakeService(givenRoutes: Record<string, Route> = {}) {
  const routes = { ...defaultRoutes, ...givenRoutes };
  const requests: RecordedRequest[] = [];
  const fetchStub = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    if (!url.startsWith(DEFAULT_SERVICE_URL)) throw new TypeError(`unexpected address ${url}`);
    const method = init.method ?? "GET";
    const path = url.slice(DEFAULT_SERVICE_URL.length);
    const headers = { ...(init.headers as Record<string, string> | undefined) };
    let body: unknown = init.body ?? undefined;
    if (typeof body === "string") body = JSON.parse(body);
    const request: RecordedRequest = { method, path, headers, body };
    requests.push(request);
    const route = routes[`${method} ${path.split("?")[0]}`];
    if (route === undefined) return toResponse(json(404, { detail: "Not Found" }));
    const reply = typeof route === "function" ? route(request) : route;
    return toResponse(await abortable(init.signal, Promise.resolve(reply)));
  });
  vi.stubGlobal("fetch", fetchStub);
  return {
    routes,
    requests,
    fetch: fetchStub,
    /** Requests to one "METHOD /path". */
    sent(key: string): RecordedRequest[] {
      return requests.filter((request) => `${request.method} ${request.path.split("?")[0]}` === key);
    },
  };
}

/** A promise with its resolve function, to hold an answer back. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
