/*
 * Whether a spoken nudge answer is being listened for or sent: one
 * page-wide value that the latest side-task card shows.
 */
import { useSyncExternalStore } from "react";

export type AnswerState = "idle" | "listening" | "sending";

let current: AnswerState = "idle";
const subscribers = new Set<() => void>();

export function getAnswerState(): AnswerState {
  return current;
}

export function setAnswerState(next: AnswerState): void {
  if (next === current) return;
  current = next;
  for (const subscriber of [...subscribers]) subscriber();
}

export function subscribeAnswerState(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}

export function useAnswerState(): AnswerState {
  return useSyncExternalStore(subscribeAnswerState, getAnswerState);
}

export function resetAnswerStateForTests(): void {
  current = "idle";
  subscribers.clear();
}
