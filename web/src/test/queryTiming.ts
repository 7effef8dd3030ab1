import { notifyManager } from "@tanstack/react-query";
import { afterEach, beforeEach } from "vitest";

/**
 * The query cache tells its observers in a zero-delay timer, which fake
 * timers push 1 ms later whenever it is set while they run. Tests that count
 * milliseconds have the notifications delivered in microtasks instead.
 */
export function useQueryNotificationsInMicrotasks(): void {
  beforeEach(() => notifyManager.setScheduler((callback) => queueMicrotask(callback)));
  afterEach(() => notifyManager.setScheduler((callback) => setTimeout(callback, 0)));
}
