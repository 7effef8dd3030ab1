/*
 * Window-name permission. Only macOS keeps window titles from the watcher
 * until the user allows it; everywhere else nothing is blocked and the host
 * is never asked.
 */
import { useQuery } from "@tanstack/react-query";
import { getPlatform } from "../host/bridge";
import { windowNamesAllowed } from "./monitoringHost";

/** True only on macOS when the host says window names are not allowed; never fails. */
export async function checkWindowNamesBlocked(): Promise<boolean> {
  if ((await getPlatform()) !== "macos") return false;
  // A failed call counts as not blocked.
  return (await windowNamesAllowed()) === false;
}

/** Whether window names are blocked, asked again every `pollMs` while they are. */
export function useWindowNamesBlocked(pollMs = 10_000): boolean | undefined {
  return useQuery({
    queryKey: ["window-names"],
    queryFn: checkWindowNamesBlocked,
    staleTime: 0,
    refetchOnWindowFocus: true,
    refetchInterval: (query) => (query.state.data === true ? pollMs : false),
  }).data;
}
