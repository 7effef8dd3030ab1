/*
 * The watch state the header shows: off, paused, lost or watching, from the
 * consent record, the pause and a poll of whether the host's watcher runs.
 */
import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { getWatcherRunning } from "./monitoringHost";
import { useConsent } from "./consent";
import { usePausedUntil } from "./watchPause";

export type WatchStatus = { state: "off" } | { state: "paused"; until: number } | { state: "lost" } | { state: "watching"; running: boolean };

/** How long the watcher may be seen stopped before the state reads "lost". */
export const LOST_AFTER_MS = 20_000;
const POLL_AFTER_STOPPED_MS = 2_000;
const POLL_AFTER_RUNNING_MS = 15_000;

/** The local time of day, hour as a plain number and two-digit minutes. */
export function formatClockTime(epochMs: number): string {
  return new Date(epochMs).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

function useWatcherRunning(polling: boolean) {
  return useQuery({
    queryKey: ["watcher-running"],
    queryFn: getWatcherRunning,
    enabled: polling,
    staleTime: 0,
    retry: false,
    // A stopped watcher is asked about often, so a restart shows soon.
    refetchInterval: (query) => (query.state.data === false ? POLL_AFTER_STOPPED_MS : POLL_AFTER_RUNNING_MS),
  });
}

/** Set once the watcher has been seen stopped for 20 s without a break. */
function useLostFlag(seenStopped: boolean): boolean {
  const [lost, setLost] = useState(false);
  useEffect(() => {
    if (!seenStopped) {
      setLost(false);
      return;
    }
    const timer = setTimeout(() => setLost(true), LOST_AFTER_MS);
    return () => clearTimeout(timer);
  }, [seenStopped]);
  return lost && seenStopped;
}

export function useWatchStatus(): WatchStatus | undefined {
  const monitoringActive = useConsent().data?.monitoring_active;
  const pausedUntil = usePausedUntil();
  const polling = monitoringActive === true && pausedUntil === null;
  const running = useWatcherRunning(polling).data;
  const lost = useLostFlag(polling && running === false);

  if (typeof monitoringActive !== "boolean") return undefined;
  if (!monitoringActive) return { state: "off" };
  if (pausedUntil !== null) return { state: "paused", until: pausedUntil };
  if (lost) return { state: "lost" };
  // No answer yet counts as not running; a failed call (null) as running.
  return { state: "watching", running: running === undefined ? false : running !== false };
}
