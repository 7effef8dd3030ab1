/*
 * The local pause of watching: one value for the whole page (the pause end in
 * epoch milliseconds, or none), mirrored in local storage so it survives a
 * reload, with at most one timer that ends it. The remote service hears of a
 * pause through /nudges/snooze so it holds back its drift nudges too.
 */
import { useEffect, useRef, useSyncExternalStore } from "react";
import { ApiClient } from "../api/client";
import { useAuth } from "../auth/AuthProvider";

export const PAUSE_KEY = "corvane_watch_paused_until";

let pausedUntil: number | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
const subscribers = new Set<() => void>();

function readStoredPause(): number | null {
  try {
    const stored = Number(localStorage.getItem(PAUSE_KEY));
    // A past end counts as no pause; it is left in storage until the next change.
    return Number.isFinite(stored) && stored > Date.now() ? stored : null;
  } catch {
    return null;
  }
}

function storePause(until: number | null): void {
  try {
    if (until === null) localStorage.removeItem(PAUSE_KEY);
    else localStorage.setItem(PAUSE_KEY, String(until));
  } catch {
    // Without storage the pause lasts for this page load only.
  }
}

function armTimer(until: number | null): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  if (until !== null) timer = setTimeout(() => setPause(null), Math.max(0, until - Date.now()));
}

function setPause(until: number | null): void {
  pausedUntil = until;
  storePause(until);
  armTimer(until);
  for (const subscriber of [...subscribers]) subscriber();
}

function loadPause(): void {
  pausedUntil = readStoredPause();
  armTimer(pausedUntil);
}
loadPause();

export function getPausedUntil(): number | null {
  return pausedUntil;
}

export function subscribeToPause(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
  };
}

/** The pause end in epoch milliseconds, or null; re-renders on every change. */
export function usePausedUntil(): number | null {
  return useSyncExternalStore(subscribeToPause, getPausedUntil, getPausedUntil);
}

/** Pauses watching for `minutes` and tells the service, without waiting for it. */
export function pauseWatching(minutes: number): void {
  setPause(Date.now() + minutes * 60_000);
  ApiClient.post("/nudges/snooze", { minutes }).catch(() => undefined);
}

/** Ends a set pause and tells the service; does nothing without a pause. */
export function resumeWatching(): void {
  if (pausedUntil === null) return;
  setPause(null);
  ApiClient.delete("/nudges/snooze").catch(() => undefined);
}

/**
 * A pause belongs to the user who set it: when that user signs out (or
 * another one takes over the page) it ends here. The service is not told,
 * since the session that set it is gone; its own pause runs out by itself.
 */
export function useEndPauseOnSignOut(): void {
  const userId = useAuth().user?.id ?? null;
  const previous = useRef(userId);
  useEffect(() => {
    if (previous.current !== null && previous.current !== userId && pausedUntil !== null) setPause(null);
    previous.current = userId;
  }, [userId]);
}

/** Reads the stored pause as a page load does, for tests. */
export function loadPauseForTests(): void {
  loadPause();
}

/** No pause, no timer, no subscribers, for tests. */
export function resetWatchPauseForTests(): void {
  subscribers.clear();
  pausedUntil = null;
  armTimer(null);
}
