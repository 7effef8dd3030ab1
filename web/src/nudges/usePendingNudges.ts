/*
 * Brings the newest pending nudge to the user while the main screens are
 * open: polls the service, shows the nudge in the chat and as a system
 * notification, and reads it aloud (a side task then listens for the answer).
 */
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { ApiClient } from "../api/client";
import { getAccessToken } from "../api/session";
import { isDesktopHost } from "../host/bridge";
import { listen } from "../host/ipc";
import { nudgeKindLabel } from "./kinds";
import type { PendingNudge } from "./records";
import { NudgeSpeechQueue, stopNudgeSpeech } from "./speechQueue";
import { stripMarkdown } from "./stripMarkdown";
import { recordAnswer } from "./voiceAnswer";

export const PENDING_NUDGES_KEY = ["nudges", "pending"] as const;
export const POLL_INTERVAL_MS = 60_000;
export const OLDEST_DELIVERED_MS = 7_200_000;
export const ANSWER_WINDOW_MS = 600_000;

export type { PendingNudge };

const ageOf = (nudge: PendingNudge) => Date.now() - new Date(nudge.created_at).getTime();

function notify(nudge: PendingNudge): void {
  if (typeof Notification === "undefined" || Notification.permission !== "granted") return;
  try {
    new Notification(`Corvane — ${nudgeKindLabel(nudge.nudge_type)}`, {
      body: stripMarkdown(nudge.content),
      icon: "/favicon.ico",
    });
  } catch {
    // A page that may not show notifications still speaks the nudge.
  }
}

/** After a side-task nudge was spoken: listen for the answer while it is still young enough. */
function answerAfterSpeech(nudge: PendingNudge, queryClient: QueryClient) {
  return async () => {
    if (ageOf(nudge) > ANSWER_WINDOW_MS) return;
    const answer = await recordAnswer(nudge.id);
    if (!answer) return;
    void queryClient.refetchQueries({ queryKey: PENDING_NUDGES_KEY });
    if (answer.moved) {
      void queryClient.invalidateQueries({ queryKey: ["tasks"] });
      void queryClient.invalidateQueries({ queryKey: ["voice-messages"] });
    }
  };
}

function deliver(nudge: PendingNudge, queryClient: QueryClient): void {
  const age = ageOf(nudge);
  if (!(age <= OLDEST_DELIVERED_MS) || NudgeSpeechQueue.wasQueued(nudge.id)) return;
  notify(nudge);
  const waitsForAnswer = nudge.nudge_type === "side_task" && nudge.task_id !== null && nudge.responded_at === null;
  NudgeSpeechQueue.enqueue(nudge.id, waitsForAnswer ? answerAfterSpeech(nudge, queryClient) : undefined);
}

export function usePendingNudges(): void {
  const queryClient = useQueryClient();
  const pending = useQuery({
    queryKey: PENDING_NUDGES_KEY,
    queryFn: () => ApiClient.get<PendingNudge[]>("/nudges/pending"),
    refetchInterval: POLL_INTERVAL_MS,
    refetchIntervalInBackground: true,
    refetchOnWindowFocus: true,
    refetchOnReconnect: true,
  });
  const head = pending.data?.[0] ?? null;
  const headId = head?.id ?? "";

  useEffect(() => {
    if (typeof Notification !== "undefined" && Notification.permission === "default") {
      void Promise.resolve(Notification.requestPermission()).catch(() => undefined);
    }
    return () => {
      // Leaving the main screens because the session ended: stop speaking.
      if (!getAccessToken()) stopNudgeSpeech();
    };
  }, []);

  useEffect(() => {
    if (!isDesktopHost()) return;
    let stopped = false;
    let unlisten: (() => void) | null = null;
    listen("power:resume", () => {
      void queryClient.refetchQueries({ queryKey: PENDING_NUDGES_KEY });
    }).then(
      (stop) => {
        if (stopped) stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [queryClient]);

  useEffect(() => {
    if (!head) return;
    if (head.id) void queryClient.invalidateQueries({ queryKey: ["voice-messages"] });
    deliver(head, queryClient);
    // Delivered once per new head; the same head seen again changes nothing.
  }, [headId, queryClient]);
}
