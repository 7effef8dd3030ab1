/*
 * The voice socket's own token renewal: the same request as the API
 * client's, but bounded to 10 seconds and never shared with it.
 */
import { getBaseUrl } from "../api/config";
import { refusesSession } from "../api/errors";
import { getStoredRefreshToken, setAccessToken } from "../api/session";

export const SOCKET_REFRESH_TIMEOUT_MS = 10_000;

/**
 * A new access token; "refused" when the service refused the session (or no
 * refresh token is stored); "unreachable" for a network failure, the time
 * limit, 408, 429 or a 5xx answer, which leave the session as it is.
 */
export type SocketRefresh = { token: string } | "refused" | "unreachable";

let inFlight: Promise<SocketRefresh> | null = null;

async function requestToken(refreshToken: string): Promise<SocketRefresh> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), SOCKET_REFRESH_TIMEOUT_MS);
  try {
    const response = await fetch(`${await getBaseUrl()}/auth/refresh`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ refresh_token: refreshToken }),
      signal: controller.signal,
    });
    if (!response.ok) return refusesSession(response.status) ? "refused" : "unreachable";
    const token = ((await response.json()) as { access_token?: unknown }).access_token;
    if (typeof token !== "string" || token === "") return "refused";
    setAccessToken(token);
    return { token };
  } catch {
    return "unreachable";
  } finally {
    clearTimeout(timer);
  }
}

/** One renewal at a time: a caller that comes while one runs shares it. */
export function refreshForSocket(): Promise<SocketRefresh> {
  if (inFlight) return inFlight;
  const refreshToken = getStoredRefreshToken();
  if (!refreshToken) return Promise.resolve("refused");
  const pending = requestToken(refreshToken);
  inFlight = pending;
  void pending.finally(() => {
    if (inFlight === pending) inFlight = null;
  });
  return pending;
}

export function resetSocketRefreshForTests(): void {
  inFlight = null;
}
