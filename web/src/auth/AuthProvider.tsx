/*
 * The signed-in user as the whole interface sees it: how a session starts
 * (sign-in, account creation, a refresh token from an earlier run), how it
 * ends, and what the host is told at each step.
 */
import { useQueryClient } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ApiClient } from "../api/client";
import { ApiError } from "../api/errors";
import { clearTokens, flashMessage, getStoredRefreshToken, onSessionExpired, setAccessToken, storeRefreshToken } from "../api/session";
import { setMonitoringEnabled, syncWatcherToken } from "../host/bridge";
import { useMountedRef } from "../ui/useMountedRef";

export interface User {
  id: string;
  email: string;
  display_name: string | null;
  is_verified: boolean;
  created_at: string;
}

/** The answer of sign-in and account creation. */
interface SessionAnswer {
  access_token: string;
  refresh_token: string;
  user: User;
}

export interface AuthState {
  user: User | null;
  isLoading: boolean;
  login(email: string, password: string): Promise<void>;
  signup(email: string, password: string, displayName?: string | null): Promise<void>;
  logout(): void;
  adoptRefreshToken(token: string): void;
  refreshUser(): Promise<void>;
  setUser(user: User): void;
}

const AuthContext = createContext<AuthState | null>(null);

export function useAuth(): AuthState {
  const state = useContext(AuthContext);
  if (!state) throw new Error("useAuth must be used inside <AuthProvider>");
  return state;
}

function storeSession(answer: SessionAnswer): void {
  setAccessToken(answer.access_token);
  storeRefreshToken(answer.refresh_token);
  void syncWatcherToken(answer.refresh_token);
  flashMessage.set(null);
}

/**
 * Whether a failed boot step means the service refused the stored session,
 * as opposed to not being reachable (offline, time-out, a server fault, a
 * rate limit). Only a refusal may erase the stored refresh token.
 */
function sessionRefused(failure: unknown): boolean {
  if (!(failure instanceof ApiError)) return false;
  return failure.status >= 400 && failure.status < 500 && failure.status !== 408 && failure.status !== 429;
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const queryClient = useQueryClient();
  const [user, setUserState] = useState<User | null>(null);
  const [isLoading, setIsLoading] = useState(true);

  // `shown` follows mount and unmount; `booted` makes the boot run once per
  // provider even when development mode runs effects twice.
  const shown = useMountedRef();
  const booted = useRef(false);

  useEffect(() => {
    if (booted.current) return;
    booted.current = true;
    void (async () => {
      const storedToken = getStoredRefreshToken();
      if (storedToken) {
        try {
          const refreshed = await ApiClient.post<{ access_token: string }>("/auth/refresh", {
            refresh_token: storedToken,
          });
          setAccessToken(refreshed.access_token);
          const me = await ApiClient.get<User>("/auth/me");
          if (shown.current) setUserState(me);
          void syncWatcherToken(storedToken);
        } catch (failure) {
          // Offline or a server fault: keep the stored token for the next
          // start; the user simply is not signed in for now.
          if (sessionRefused(failure)) {
            clearTokens();
            void syncWatcherToken(null);
          }
        }
      }
      if (shown.current) setIsLoading(false);
    })();
  }, []);

  useEffect(
    () =>
      onSessionExpired(() => {
        // The sender has already cleared the tokens.
        void syncWatcherToken(null);
        void setMonitoringEnabled(false);
        setUserState(null);
        queryClient.removeQueries();
      }),
    [queryClient],
  );

  const login = useCallback(async (email: string, password: string) => {
    const answer = await ApiClient.post<SessionAnswer>("/auth/login", { email, password });
    storeSession(answer);
    setUserState(answer.user);
  }, []);

  const signup = useCallback(async (email: string, password: string, displayName?: string | null) => {
    const trimmedName = displayName?.trim() ?? "";
    const answer = await ApiClient.post<SessionAnswer>("/auth/signup", {
      email,
      password,
      display_name: trimmedName === "" ? null : trimmedName,
    });
    storeSession(answer);
    setUserState(answer.user);
  }, []);

  const logout = useCallback(() => {
    clearTokens();
    void syncWatcherToken(null);
    void setMonitoringEnabled(false);
    setUserState(null);
    queryClient.removeQueries();
  }, [queryClient]);

  const adoptRefreshToken = useCallback((token: string) => {
    storeRefreshToken(token);
    void syncWatcherToken(token);
  }, []);

  const refreshUser = useCallback(async () => {
    const me = await ApiClient.get<User>("/auth/me");
    setUserState(me);
  }, []);

  const setUser = useCallback((next: User) => setUserState(next), []);

  const value = useMemo<AuthState>(
    () => ({ user, isLoading, login, signup, logout, adoptRefreshToken, refreshUser, setUser }),
    [user, isLoading, login, signup, logout, adoptRefreshToken, refreshUser, setUser],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
