/*
 * Whether a user has seen the tour on this device: a per-user marker in
 * local storage holding when it was finished or skipped. Only its presence
 * counts.
 */
const SEEN_KEY_PREFIX = "corvane_tour_v2_seen:";

/** True when the marker exists, and also when storage cannot be read (the tour never starts by itself then). */
export function hasSeenTour(userId: string): boolean {
  try {
    return localStorage.getItem(SEEN_KEY_PREFIX + userId) !== null;
  } catch {
    return true;
  }
}

/** Writes the marker with the current time; a failure to write is ignored. */
export function markTourSeen(userId: string): void {
  try {
    localStorage.setItem(SEEN_KEY_PREFIX + userId, new Date().toISOString());
  } catch {
    // The tour may start again next time.
  }
}
