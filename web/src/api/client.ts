/*
 * Every call to the remote service goes through `ApiClient`: bearer token,
 * JSON content type, a 45-second bound, one token renewal on 401, and an
 * `ApiError` for any status outside 2xx.
 */
import { getBaseUrl } from "./config";
import { ApiError, refusesSession } from "./errors";
import { clearTokens, getAccessToken, getStoredRefreshToken, notifySessionExpired, setAccessToken } from "./session";

export const REQUEST_TIMEOUT_MS = 45_000;

interface Answer {
  status: number;
  /** The body as text; null for 204, which has none. */
  body: string | null;
}

const isSuccess = (status: number) => status >= 200 && status < 300;

/**
 * One HTTP exchange, bounded as a whole (headers and body) by its own timer,
 * so a stalled answer cannot hold a caller forever. The timer is plain
 * `setTimeout`, which lets tests drive it with fake timers.
 */
async function exchange(url: string, init: RequestInit): Promise<Answer> {
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new DOMException(`request timed out after ${REQUEST_TIMEOUT_MS} ms`, "TimeoutError")),
    REQUEST_TIMEOUT_MS,
  );
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    if (response.status === 204) return { status: 204, body: null };
    if (isSuccess(response.status)) return { status: response.status, body: await response.text() };
    // An error answer whose body cannot be read still is an error answer.
    const body = await response.text().catch(() => "");
    return { status: response.status, body };
  } finally {
    clearTimeout(timer);
  }
}

function detailOf(body: string): unknown {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === "object" && parsed !== null && "detail" in parsed) {
      return (parsed as { detail: unknown }).detail;
    }
  } catch {
    // not JSON: no detail
  }
  return undefined;
}

/**
 * What a token refresh came to: a new access token, a refusal by the service
 * (the session is over), or a failure to reach it (network, time-out, 408,
 * 429 or a 5xx answer), which leaves the session as it is.
 */
export type RefreshOutcome = { kind: "renewed"; token: string } | { kind: "refused" } | { kind: "unreachable"; failure: unknown };

let refreshInFlight: Promise<RefreshOutcome> | null = null;

async function requestNewAccessToken(refreshToken: string): Promise<RefreshOutcome> {
  let answer: Answer;
  try {
    answer = await exchange(`${await getBaseUrl()}/auth/refresh`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ refresh_token: refreshToken }),
    });
  } catch (failure) {
    return { kind: "unreachable", failure };
  }
  if (!isSuccess(answer.status)) {
    if (refusesSession(answer.status)) return { kind: "refused" };
    const text = answer.body ?? "";
    return { kind: "unreachable", failure: new ApiError(answer.status, text, detailOf(text)) };
  }
  try {
    const token = (JSON.parse(answer.body ?? "") as { access_token?: unknown }).access_token;
    if (typeof token !== "string" || token === "") return { kind: "refused" };
    setAccessToken(token);
    return { kind: "renewed", token };
  } catch {
    return { kind: "refused" };
  }
}

/**
 * Renews the access token from the stored refresh token. Single-flight:
 * callers that come while a refresh runs share its result. The stored
 * refresh token is never replaced here; without one the session is refused.
 */
function renewAccessToken(): Promise<RefreshOutcome> {
  if (refreshInFlight) return refreshInFlight;
  const refreshToken = getStoredRefreshToken();
  if (!refreshToken) return Promise.resolve({ kind: "refused" });
  const pending = requestNewAccessToken(refreshToken);
  refreshInFlight = pending;
  // Attached before any caller awaits, so the slot is free by the time they resume.
  void pending.finally(() => {
    if (refreshInFlight === pending) refreshInFlight = null;
  });
  return pending;
}

/** A new access token from the stored refresh token, or null. */
export async function refreshAccessToken(): Promise<string | null> {
  const outcome = await renewAccessToken();
  return outcome.kind === "renewed" ? outcome.token : null;
}

// A 401 to these means wrong credentials, not an expired access token: it
// never starts a refresh and never ends the session held so far.
const CREDENTIAL_PATHS = new Set(["/auth/login", "/auth/signup"]);

async function apiRequest<T>(path: string, method: string, body: BodyInit | undefined, sendsJson: boolean): Promise<T> {
  const url = (await getBaseUrl()) + path;
  const headers: Record<string, string> = {};
  const accessToken = getAccessToken();
  if (accessToken) headers.Authorization = `Bearer ${accessToken}`;
  if (sendsJson) headers["Content-Type"] = "application/json";

  let answer = await exchange(url, { method, headers, body });
  if (answer.status === 401 && !CREDENTIAL_PATHS.has(path)) {
    const renewal = await renewAccessToken();
    // A short outage is not a lost session: fail with the outage's error,
    // keep both tokens, and let the next call try the refresh again.
    if (renewal.kind === "unreachable") throw renewal.failure;
    if (renewal.kind === "renewed") {
      headers.Authorization = `Bearer ${renewal.token}`;
      answer = await exchange(url, { method, headers, body });
    }
    if (answer.status === 401) {
      clearTokens();
      notifySessionExpired();
    }
  }

  if (!isSuccess(answer.status)) {
    const text = answer.body ?? "";
    throw new ApiError(answer.status, text, detailOf(text));
  }
  // 204, or a success with an empty body, carries no value.
  if (answer.body === null || answer.body.trim() === "") return undefined as T;
  return JSON.parse(answer.body) as T;
}

function jsonBody(body: unknown): string | undefined {
  return body === undefined || body === null ? undefined : JSON.stringify(body);
}

export const ApiClient = {
  get<T>(path: string): Promise<T> {
    return apiRequest<T>(path, "GET", undefined, true);
  },
  post<T>(path: string, body?: unknown): Promise<T> {
    return apiRequest<T>(path, "POST", jsonBody(body), true);
  },
  put<T>(path: string, body: unknown): Promise<T> {
    return apiRequest<T>(path, "PUT", JSON.stringify(body), true);
  },
  patch<T>(path: string, body: unknown): Promise<T> {
    return apiRequest<T>(path, "PATCH", JSON.stringify(body), true);
  },
  delete<T>(path: string): Promise<T> {
    return apiRequest<T>(path, "DELETE", undefined, true);
  },
  /** Multipart form data, unchanged: the platform sets the content type with its boundary. */
  upload<T>(path: string, form: FormData): Promise<T> {
    return apiRequest<T>(path, "POST", form, false);
  },
};

export function resetClientForTests(): void {
  refreshInFlight = null;
}
