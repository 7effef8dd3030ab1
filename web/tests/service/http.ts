/*
 * The small HTTP layer of the stand-in service: a route table, JSON bodies,
 * `{"detail": ...}` errors and CORS for whatever page origin calls it.
 */
import type { IncomingMessage, ServerResponse } from "node:http";

/** A failure answered as `{"detail": detail}` with its status. */
export class HttpError extends Error {
  readonly status: number;
  readonly detail: unknown;
  constructor(status: number, detail: unknown) {
    super(typeof detail === "string" ? detail : JSON.stringify(detail));
    this.status = status;
    this.detail = detail;
  }
}

export interface Answer {
  status: number;
  /** Sent as JSON; absent for 204. */
  body?: unknown;
}

export interface RequestContext {
  method: string;
  path: string;
  query: URLSearchParams;
  params: Record<string, string>;
  headers: IncomingMessage["headers"];
  /** The raw body. */
  raw: Buffer;
  /** The body parsed as JSON (an object), or an empty object when there is none. */
  json(): Record<string, unknown>;
}

export type Handler = (context: RequestContext) => Answer | Promise<Answer>;

interface RouteEntry {
  method: string;
  pattern: RegExp;
  handler: Handler;
}

export const ok = (body?: unknown): Answer => ({ status: 200, body });
export const created = (body: unknown): Answer => ({ status: 201, body });
export const noContent = (): Answer => ({ status: 204 });

/** Routes by method and path; a path like "/tasks/:id" names its parameters. */
export class Router {
  private readonly routes: RouteEntry[] = [];

  add(method: string, path: string, handler: Handler): this {
    const pattern = new RegExp(`^${path.replace(/:(\w+)/g, "(?<$1>[^/]+)")}$`);
    this.routes.push({ method, pattern, handler });
    return this;
  }

  /** The handler for a request, or the error that answers it. */
  find(method: string, path: string): { handler: Handler; params: Record<string, string> } {
    let pathKnown = false;
    for (const route of this.routes) {
      const match = route.pattern.exec(path);
      if (!match) continue;
      pathKnown = true;
      if (route.method === method) return { handler: route.handler, params: { ...match.groups } };
    }
    throw pathKnown ? new HttpError(405, "Method Not Allowed") : new HttpError(404, "Not Found");
  }
}

const MAX_BODY_BYTES = 10 * 1024 * 1024;

function readBody(request: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    request.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new HttpError(413, "Request body too large"));
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks)));
    request.on("error", reject);
  });
}

function parseJsonObject(raw: Buffer): Record<string, unknown> {
  if (raw.length === 0) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw.toString("utf8"));
  } catch {
    throw new HttpError(422, "Body is not valid JSON");
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
    throw new HttpError(422, "Body must be a JSON object");
  }
  return parsed as Record<string, unknown>;
}

/** Lets the calling page (any origin: the program's own scheme, a test page) read the answers. */
function setCorsHeaders(request: IncomingMessage, response: ServerResponse): void {
  const origin = request.headers.origin;
  if (!origin) return;
  response.setHeader("Access-Control-Allow-Origin", origin);
  response.setHeader("Vary", "Origin");
}

function answerPreflight(request: IncomingMessage, response: ServerResponse): void {
  setCorsHeaders(request, response);
  response.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  response.setHeader("Access-Control-Allow-Headers", request.headers["access-control-request-headers"] ?? "Authorization, Content-Type");
  response.setHeader("Access-Control-Max-Age", "600");
  response.writeHead(204).end();
}

export function send(response: ServerResponse, answer: Answer): void {
  if (answer.status === 204 || answer.body === undefined) {
    response.writeHead(answer.status).end();
    return;
  }
  const text = JSON.stringify(answer.body);
  response.writeHead(answer.status, {
    "Content-Type": "application/json",
    "Content-Length": Buffer.byteLength(text),
  });
  response.end(text);
}

/** Serves one request through the router. */
export async function serve(router: Router, request: IncomingMessage, response: ServerResponse): Promise<void> {
  if (request.method === "OPTIONS") {
    answerPreflight(request, response);
    return;
  }
  setCorsHeaders(request, response);
  try {
    const url = new URL(request.url ?? "/", "http://stand-in");
    const method = request.method ?? "GET";
    const { handler, params } = router.find(method, url.pathname);
    const raw = await readBody(request);
    let parsed: Record<string, unknown> | null = null;
    const context: RequestContext = {
      method,
      path: url.pathname,
      query: url.searchParams,
      params,
      headers: request.headers,
      raw,
      json: () => (parsed ??= parseJsonObject(raw)),
    };
    send(response, await handler(context));
  } catch (failure) {
    if (failure instanceof HttpError) {
      send(response, { status: failure.status, body: { detail: failure.detail } });
    } else {
      console.error("stand-in service: unexpected failure", failure);
      send(response, { status: 500, body: { detail: "Internal Server Error" } });
    }
  }
}

// ---------------------------------------------------------------------------
// Field readers: a wrong type is the client's fault, answered with 422.

export function requireString(body: Record<string, unknown>, key: string): string {
  const value = body[key];
  if (typeof value !== "string") throw new HttpError(422, `${key} must be a string`);
  return value;
}

export function optionalString(body: Record<string, unknown>, key: string): string | null | undefined {
  const value = body[key];
  if (value === undefined || value === null) return value;
  if (typeof value !== "string") throw new HttpError(422, `${key} must be a string or null`);
  return value;
}

export function requireBoolean(body: Record<string, unknown>, key: string): boolean {
  const value = body[key];
  if (typeof value !== "boolean") throw new HttpError(422, `${key} must be a boolean`);
  return value;
}

export function requireOneOf<T extends string>(body: Record<string, unknown>, key: string, allowed: readonly T[]): T {
  const value = body[key];
  if (typeof value !== "string" || !allowed.includes(value as T)) {
    throw new HttpError(422, `${key} must be one of ${allowed.join(", ")}`);
  }
  return value as T;
}
