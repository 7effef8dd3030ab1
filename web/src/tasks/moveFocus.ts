import { createContext, useCallback, useLayoutEffect, useRef, type RefObject } from "react";
import type { Task, TaskStatus } from "./records";

/**
 * Keeps the keyboard's place when a card moves. A card moved by one of its
 * own buttons is drawn anew in another column (or in the tray), and the focus
 * on the old card's button falls to the page. The card notes which of its
 * controls moved it; once the board draws the task in its new place, the
 * focus goes to the same control there, else to the card itself, else (the
 * tray is closed) to the tray's toggle, where the card went.
 */

/** The card controls that move a task, as their `data-card-control` names them. */
export type MovingControl = "back" | "forward" | "mark-blocked" | "mark-done";

export type FollowMove = (taskId: string, control: MovingControl, status: TaskStatus) => void;

/** Given to the cards by the board; a card drawn elsewhere moves nothing along. */
export const FollowMoveContext = createContext<FollowMove>(() => {});

interface Move {
  taskId: string;
  control: MovingControl;
  status: TaskStatus;
}

/** Where the focus goes for a task now drawn in its new place, or null when it is not drawn. */
function newPlaceOf(board: HTMLElement, { taskId, control }: Move): HTMLElement | null {
  const card = board.querySelector<HTMLElement>(`[data-task-id="${CSS.escape(taskId)}"]`);
  if (card) return card.querySelector<HTMLElement>(`[data-card-control="${control}"]:not(:disabled)`) ?? card;
  return board.querySelector<HTMLElement>("[data-tray-toggle]");
}

const focusIsLost = () => document.activeElement === null || document.activeElement === document.body;

/**
 * The board's half: `followMove` for the cards, and after each drawing of
 * `tasks`, the focus put back once the moved task shows its new status.
 */
export function useFocusFollowsMoves(board: RefObject<HTMLElement | null>, tasks: Task[]): FollowMove {
  const pending = useRef<Move | null>(null);
  const followMove = useCallback<FollowMove>((taskId, control, status) => {
    pending.current = { taskId, control, status };
  }, []);

  useLayoutEffect(() => {
    const move = pending.current;
    if (!move || !board.current) return;
    const task = tasks.find((candidate) => candidate.id === move.taskId);
    // Until the move is drawn the old card keeps the focus.
    if (task && task.status !== move.status) return;
    pending.current = null;
    // Only a focus that the move dropped is put back, never one the user moved on.
    if (task && focusIsLost()) newPlaceOf(board.current, move)?.focus();
  }, [board, tasks]);

  return followMove;
}
