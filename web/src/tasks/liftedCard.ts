import { useSyncExternalStore } from "react";

/**
 * Which task's card is being dragged, for each card to read for itself. A
 * drag's start and end then draw just the card that fades and comes back,
 * not the column of hundreds of cards around it.
 */
export interface LiftedCard {
  subscribe: (listener: () => void) => () => void;
  taskId: () => string | null;
  set: (taskId: string | null) => void;
}

export function createLiftedCard(): LiftedCard {
  let current: string | null = null;
  const listeners = new Set<() => void>();
  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    taskId: () => current,
    set(taskId) {
      if (taskId === current) return;
      current = taskId;
      for (const listener of listeners) listener();
    },
  };
}

/** Whether the card of `taskId` is the one being dragged. */
export function useIsLifted(lifted: LiftedCard, taskId: string): boolean {
  return useSyncExternalStore(lifted.subscribe, () => lifted.taskId() === taskId);
}
