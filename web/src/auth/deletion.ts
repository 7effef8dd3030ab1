import { ApiError } from "../api/errors";

/** Count keys of a data deletion that get their own words, in order. */
export const deletionKinds: ReadonlyArray<{ key: string; one: string; several: string }> = [
  { key: "tasks", one: "task", several: "tasks" },
  { key: "goals", one: "goal", several: "goals" },
  { key: "messages", one: "message", several: "messages" },
  { key: "nudges", one: "nudge", several: "nudges" },
  { key: "activity_events", one: "activity record", several: "activity records" },
];

/** The sentence shown after a data deletion, from the service's counts. */
export function deletionSummary(counts: Record<string, number>): string {
  const pieces: string[] = [];
  for (const kind of deletionKinds) {
    const count = counts[kind.key] ?? 0;
    if (count > 0) pieces.push(`${count} ${count === 1 ? kind.one : kind.several}`);
  }
  const named = new Set(deletionKinds.map((kind) => kind.key));
  const others = Object.entries(counts)
    .filter(([key, count]) => !named.has(key) && count > 0)
    .reduce((sum, [, count]) => sum + count, 0);
  if (others > 0) pieces.push(`${others} other item${others === 1 ? "" : "s"}`);
  return pieces.length > 0 ? `Deleted ${pieces.join(", ")}.` : "There was nothing to delete.";
}

export const UNREACHABLE_TEXT = "Couldn't reach Corvane — check your connection and try again.";

/** What a failed password-confirmed deletion tells the user. */
export function deletionErrorText(failure: unknown): string {
  if (failure instanceof ApiError) {
    if (failure.status === 400) return "That password isn't right.";
    if (failure.status === 503 && typeof failure.detail === "string") return failure.detail;
  }
  return UNREACHABLE_TEXT;
}
