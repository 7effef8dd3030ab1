/*
 * The watch indicator's sentence: once per page load it says for 5 s what
 * it sees ("on") or that watching is off ("off"); the "off" sentence comes
 * at most once a week per user. It never speaks over the tour.
 */
import { useEffect, useRef, useState } from "react";
import type { WatchStatus } from "./watchStatus";

export type SentenceKind = "on" | "off";

export const SENTENCE_MS = 5_000;
export const OFF_SENTENCE_EVERY_MS = 604_800_000;
const OFF_LINE_KEY_PREFIX = "corvane_watch_off_line_at:";

// Kinds already shown in this page load, for every user of the page.
const shownKinds = new Set<SentenceKind>();

export function sentenceKindOf(status: WatchStatus | undefined): SentenceKind | null {
  if (status?.state === "watching") return "on";
  if (status?.state === "off") return "off";
  return null;
}

/**
 * Whether the "off" sentence is due for the user, and if so records that it
 * is shown now. Unreadable storage means not due.
 */
function claimOffSentence(userId: string, now: number): boolean {
  const key = OFF_LINE_KEY_PREFIX + userId;
  let lastShown: number;
  try {
    lastShown = Number(localStorage.getItem(key));
  } catch {
    return false;
  }
  const due = !lastShown || Number.isNaN(lastShown) || now - lastShown > OFF_SENTENCE_EVERY_MS;
  if (!due) return false;
  try {
    localStorage.setItem(key, String(now));
  } catch {
    // Shown anyway; it may come again next week's first load.
  }
  return true;
}

export interface SentenceInputs {
  userId: string | null;
  kind: SentenceKind | null;
  /** The tour is open or about to start. */
  tourHolds: boolean;
  /** Both the task list and the names-blocked answer have arrived ("on" needs them). */
  onSentenceReady: boolean;
}

/** Which sentence to start now, or null; marks the kind as shown in this page load. */
export function claimSentence({ userId, kind, tourHolds, onSentenceReady }: SentenceInputs, now: number): SentenceKind | null {
  if (userId === null || kind === null || tourHolds || shownKinds.has(kind)) return null;
  if (kind === "on" && !onSentenceReady) return null;
  shownKinds.add(kind);
  if (kind === "off" && !claimOffSentence(userId, now)) return null;
  return kind;
}

/** The sentence showing now, or null: a started one shows for 5 s while its kind still matches the state. */
export function useWatchSentence(inputs: SentenceInputs): SentenceKind | null {
  const { userId, kind, tourHolds, onSentenceReady } = inputs;
  const [started, setStarted] = useState<SentenceKind | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const claimed = claimSentence({ userId, kind, tourHolds, onSentenceReady }, Date.now());
    if (claimed === null) return;
    setStarted(claimed);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setStarted(null);
    }, SENTENCE_MS);
  }, [userId, kind, tourHolds, onSentenceReady]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  return started !== null && started === kind ? started : null;
}

export function resetWatchSentenceForTests(): void {
  shownKinds.clear();
}
