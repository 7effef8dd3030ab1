import { notifyManager } from "@tanstack/react-query";
import { act } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { EVENT_WAIT_MS } from "./eventWait";

// Taken before any test fakes the clock: how long a wait has lasted in fact.
const realNow = Date.now;

/**
 * The query cache tells its observers in a zero-delay timer, which fake
 * timers push 1 ms later whenever it is set while they run. Tests that count
 * milliseconds have the notifications delivered in microtasks instead.
 */
export function useQueryNotificationsInMicrotasks(): void {
  beforeEach(() => notifyManager.setScheduler((callback) => queueMicrotask(callback)));
  afterEach(() => notifyManager.setScheduler((callback) => setTimeout(callback, 0)));
}

/**
 * Lets answers under way arrive without moving the fake clock, until `check`
 * holds: on a loaded machine a fetch can take many turns of the event loop,
 * so the wait is bounded by real time, not by a count of turns.
 */
export async function arriveUntil(check: () => boolean): Promise<void> {
  const deadline = realNow() + EVENT_WAIT_MS;
  while (!check() && realNow() < deadline) await act(() => vi.advanceTimersByTimeAsync(0));
}
