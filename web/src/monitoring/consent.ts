/*
 * The monitoring consent record on the remote service, and the rule that
 * keeps the host's monitoring switch in line with it: on exactly when the
 * record says monitoring is active and no local pause is set.
 */
import { useMutation, useQuery, useQueryClient, type Query, type QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { ApiClient } from "../api/client";
import { setMonitoringEnabled } from "../host/bridge";
import { getPausedUntil, resumeWatching, usePausedUntil } from "./watchPause";

export interface ConsentRecord {
  monitoring_active: boolean;
  activity_consent: boolean | null;
  activity_consent_version?: number | null;
  current_version: number;
  activity_consent_at: string | null;
  needs_decision: boolean;
}

export const CONSENT_KEY = ["consent"] as const;

/**
 * The consent page speaks of changed terms when the user had said yes to an
 * older version of the recording terms.
 */
export function termsChangedSinceConsent(record: ConsentRecord): boolean {
  return record.activity_consent === true && (record.activity_consent_version ?? 0) < record.current_version;
}

/**
 * Sends the host switch from the values in force right now, not from those
 * of the render that scheduled the call: a consent change ends a pause and
 * stores the new record in one step, and a render in between must not turn
 * the watcher on for a moment.
 */
function syncHostSwitch(queryClient: QueryClient): void {
  const record = queryClient.getQueryData<ConsentRecord>(CONSENT_KEY);
  if (typeof record?.monitoring_active !== "boolean") return;
  void setMonitoringEnabled(record.monitoring_active && getPausedUntil() === null);
}

/**
 * The shortest wait after a failed load before the record is loaded again,
 * both by a screen that mounts and by the timed retry.
 */
export const CONSENT_RETRY_MIN_WAIT_MS = 2_000;
/** The longest such wait, however often the load has failed. */
export const CONSENT_RETRY_MAX_WAIT_MS = 60_000;

/**
 * How long to wait after the last of `failedLoads` failed loads before
 * loading again: each failure doubles the wait, so a service that is down is
 * not asked at every screen change nor every few seconds.
 */
function consentRetryWait(failedLoads: number): number {
  return Math.min(CONSENT_RETRY_MIN_WAIT_MS * 2 ** (failedLoads - 1), CONSENT_RETRY_MAX_WAIT_MS);
}

/**
 * Whether a screen that mounts now may load the record again after failed
 * loads. Every screen that shows monitoring observes the record, and several
 * mount together right after a failure (the guard lets the pages through).
 */
export function consentRetryOnMountDue(failedLoads: number, lastFailureAt: number, now: number): boolean {
  if (failedLoads === 0) return true;
  return now - lastFailureAt >= consentRetryWait(failedLoads);
}

/**
 * When a record that never loaded is loaded again by itself, in ms from now;
 * false while there is nothing to retry (loaded, or a load under way). The
 * query cache runs this timer only while a screen that uses the record is
 * mounted, so nothing is retried while no screen needs it. It is what loads
 * the record for a user who stays on one screen after a failed load: the
 * watch pill and the host switch both wait for the record.
 */
export function consentRetryIn(
  state: Pick<Query<ConsentRecord>["state"], "status" | "data" | "fetchStatus" | "errorUpdateCount" | "errorUpdatedAt">,
  now: number,
): number | false {
  if (state.status !== "error" || state.data !== undefined || state.fetchStatus !== "idle") return false;
  return Math.max(1, state.errorUpdatedAt + consentRetryWait(state.errorUpdateCount) - now);
}

/** The consent record; every user of it keeps the host switch in line. */
export function useConsent() {
  const queryClient = useQueryClient();
  const query = useQuery({
    queryKey: CONSENT_KEY,
    queryFn: () => ApiClient.get<ConsentRecord>("/consent"),
    staleTime: 300_000,
    refetchOnWindowFocus: false,
    retryOnMount: (consent) => consentRetryOnMountDue(consent.state.errorUpdateCount, consent.state.errorUpdatedAt, Date.now()),
    refetchInterval: (consent) => consentRetryIn(consent.state, Date.now()),
  });
  const monitoringActive = query.data?.monitoring_active;
  const paused = usePausedUntil() !== null;
  useEffect(() => {
    syncHostSwitch(queryClient);
  }, [queryClient, monitoringActive, paused]);
  return query;
}

/**
 * Changes the consent. On success any pause ends (locally and on the
 * service), the answer becomes the stored record, the host switch follows it
 * and pending nudges reload; a caller awaiting the change resumes after that.
 */
export function useSetConsent() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: async (granted: boolean) => {
      const record = await ApiClient.put<ConsentRecord>("/consent", { granted });
      resumeWatching();
      queryClient.setQueryData(CONSENT_KEY, record);
      await setMonitoringEnabled(record.monitoring_active);
      void queryClient.invalidateQueries({ queryKey: ["nudges"] });
      return record;
    },
  });
}
