import { notifyManager } from "@tanstack/react-query";
import { act } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";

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
 * holds: on a loaded machine a fetch can take several turns of the event loop.
 */
export async function arriveUntil(check: () => boolean): Promise<void> {
  for (let turn = 0; turn < 100 && !check(); turn++) await act(() => vi.advanceTimersByTimeAsync(0));
}
