/*
 * The session: the access token in memory only, the refresh token in local
 * storage, the session-expired signal and the sign-in screen's one-shot
 * notice. One instance per page load.
 */

export const REFRESH_TOKEN_KEY = "tallowin.refreshToken";

let accessToken: string | null = null;

export function getAccessToken(): string | null {
  return accessToken;
}

export function setAccessToken(token: string | null): void {
  accessToken = token;
}

/** The stored refresh token; none when absent or when storage throws. */
export function getStoredRefreshToken(): string | null {
  try {
    return localStorage.getItem(REFRESH_TOKEN_KEY) || null;
  } catch {
    return null;
  }
}

/** Stores a non-empty token; none or "" removes it. Storage failures are ignored. */
export function storeRefreshToken(token: string | null): void {
  try {
    if (token) localStorage.setItem(REFRESH_TOKEN_KEY, token);
    else localStorage.removeItem(REFRESH_TOKEN_KEY);
  } catch {
    // Private mode or a full store: the session lasts for this page load only.
  }
}

export function clearTokens(): void {
  setAccessToken(null);
  storeRefreshToken(null);
}

const sessionExpiredListeners = new Set<() => void>();

/** Adds a listener; gives the function that removes it again. */
export function onSessionExpired(listener: () => void): () => void {
  sessionExpiredListeners.add(listener);
  return () => {
    sessionExpiredListeners.delete(listener);
  };
}

/** Calls every listener in the order they were added. */
export function notifySessionExpired(): void {
  for (const listener of [...sessionExpiredListeners]) {
    try {
      listener();
    } catch (failure) {
      console.error("session-expired listener failed", failure);
    }
  }
}

let flashText: string | null = null;

/** One slot for a notice on the sign-in screen; reading does not clear it. */
export const flashMessage = {
  set(text: string | null): void {
    flashText = text;
  },
  read(): string | null {
    return flashText;
  },
};

export function resetSessionForTests(): void {
  accessToken = null;
  sessionExpiredListeners.clear();
  flashText = null;
}
