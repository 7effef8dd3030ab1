/*
 * The latest reading of the watcher that the popover shows: the first one
 * the service lists that is not the screen lock and not Corvane's own window.
 */
import { useQuery } from "@tanstack/react-query";
import { ApiClient } from "../api/client";

export interface ActivityReading {
  process_name: string;
  window_title: string;
  is_locked: boolean;
  recorded_at: string;
}

const EXE_SUFFIX = /\.exe$/i;
const OWN_PROGRAM_NAMES = new Set(["corvane", "tallowin"]);

/** A program's name as people say it: no ".exe", first letter upper-cased. */
export function appDisplayName(processName: string): string {
  const name = processName.replace(EXE_SUFFIX, "");
  return name.charAt(0).toUpperCase() + name.slice(1);
}

function isOwnWindow(reading: ActivityReading): boolean {
  return reading.window_title === "Corvane" || OWN_PROGRAM_NAMES.has(reading.process_name.replace(EXE_SUFFIX, "").toLowerCase());
}

/** The first qualifying reading in the service's order, or null. */
export function pickLatestReading(readings: readonly ActivityReading[]): ActivityReading | null {
  return readings.find((reading) => reading.is_locked !== true && reading.process_name !== "" && !isOwnWindow(reading)) ?? null;
}

/** Asked anew each time it is enabled (the popover opens while watching); never retried or polled. */
export function useLatestReading(enabled: boolean) {
  return useQuery({
    queryKey: ["activity", "recent"],
    queryFn: async () => pickLatestReading((await ApiClient.get<ActivityReading[]>("/activity/recent")) ?? []),
    enabled,
    staleTime: 0,
    retry: false,
  });
}
