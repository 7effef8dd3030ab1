import { createContext, useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import type { Task } from "./records";

/**
 * Keeps the keyboard's place when a card moves. A card moved by one of its
 * own buttons is drawn anew in another column (or in the tray), and the focus
 * on the old card's button falls to the page. The card notes which of its
 * controls moved it; whenever the board draws that task anew and the focus
 * fell, the focus goes to the same control in the task's new place, else to
 * the card itself, else (a blocked task in a closed tray) to the tray's
 * toggle, where the card went. A move the service refuses draws the card
 * back in its old place, and the focus follows it there too.
 */

/** The card controls that move a task, as their `data-card-control` names them. */
export type MovingControl = "back" | "forward" | "mark-blocked" | "mark-done";

export type FollowMove = (taskId: string, control: MovingControl) => void;

/** Given to the cards by the board; a card drawn elsewhere moves nothing along. */
export const FollowMoveContext = createContext<FollowMove>(() => {});

interface Followed {
  taskId: string;
  control: MovingControl;
}

const cardSelector = (taskId: string) => `[data-task-id="${CSS.escape(taskId)}"]`;

/** Where the focus goes for the followed task as the board now draws it, or null for nowhere. */
function placeOf(board: HTMLElement, { taskId, control }: Followed, task: Task): HTMLElement | null {
  const card = board.querySelector<HTMLElement>(cardSelector(taskId));
  if (card) return card.querySelector<HTMLElement>(`[data-card-control="${control}"]:not(:disabled)`) ?? card;
  return task.status === "blocked" ? board.querySelector<HTMLElement>("[data-tray-toggle]") : null;
}

const focusIsLost = () => document.activeElement === null || document.activeElement === document.body;

/**
 * Focuses `place`. A card is focusable from code only, and only while it holds
 * the focus: were it focusable at all times, a press on it would focus it, and
 * the focus moving at the start of each drag would style the board again.
 */
function focusOn(place: HTMLElement) {
  if (!place.hasAttribute("tabindex") && !place.matches("button, a[href], input, select, textarea")) {
    place.tabIndex = -1;
    place.addEventListener("blur", () => place.removeAttribute("tabindex"), { once: true });
  }
  place.focus();
}

/**
 * The board's half: `followMove` for the cards, and after each drawing of
 * `tasks`, the focus put back on the followed task when it fell. The
 * following ends when the user takes the focus elsewhere or uses the pointer.
 */
export function useFocusFollowsMoves(board: RefObject<HTMLElement | null>, tasks: Task[]): FollowMove {
  const followed = useRef<Followed | null>(null);
  const followMove = useCallback<FollowMove>((taskId, control) => {
    followed.current = { taskId, control };
  }, []);

  useEffect(() => {
    const onFocusIn = (event: FocusEvent) => {
      const current = followed.current;
      if (current && !(event.target instanceof Element && event.target.closest(cardSelector(current.taskId)))) followed.current = null;
    };
    const onPointerDown = () => {
      followed.current = null;
    };
    document.addEventListener("focusin", onFocusIn);
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => {
      document.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("pointerdown", onPointerDown, true);
    };
  }, []);

  useLayoutEffect(() => {
    const current = followed.current;
    if (!current || !board.current || !focusIsLost()) return;
    const task = tasks.find((candidate) => candidate.id === current.taskId);
    const place = task ? placeOf(board.current, current, task) : null;
    if (place) focusOn(place);
    // The task is gone, or not shown: there is nothing left to follow.
    else followed.current = null;
  }, [board, tasks]);

  return followMove;
}
