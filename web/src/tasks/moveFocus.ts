import { createContext, useCallback, useEffect, useLayoutEffect, useMemo, useRef, type RefObject } from "react";
import { focusScreenStart } from "../ui/screenStart";
import type { Task } from "./records";

/**
 * Keeps the keyboard's place when a card moves or goes. A card moved by one
 * of its own buttons (or by its editor) is drawn anew in another column (or
 * in the tray), and the focus on the old card's button falls to the page.
 * The card notes which of its controls moved it; whenever the board draws
 * that task anew and the focus fell, the focus goes to the same control in
 * the task's new place, else to the card itself, else (a blocked task in a
 * closed tray) to the tray's toggle, where the card went. A move the service
 * refuses draws the card back in its old place, and the focus follows it
 * there too. A deleted card leaves the focus to the next card of its
 * column, else the previous one, else the column itself.
 */

/** The card controls that move a task, as their `data-card-control` names them. */
export type MovingControl = "back" | "forward" | "mark-blocked" | "mark-done" | "edit";

export interface CardFocus {
  /** A control of the task's card (or its editor) moves it: the focus follows it. */
  followMove: (taskId: string, control: MovingControl) => void;
  /** The task's card is about to go: the focus goes to a neighbour once it has. */
  followLeave: (taskId: string) => void;
  /** Puts the focus where the followed card went, now, whatever holds it (a closing editor). */
  restore: () => void;
}

/** Given to the cards and the editor by the board; drawn elsewhere they move nothing along. */
export const CardFocusContext = createContext<CardFocus>({ followMove: () => {}, followLeave: () => {}, restore: () => {} });

interface FollowedMove {
  kind: "move";
  taskId: string;
  control: MovingControl;
}

/** A card that goes, with the cards drawn after and before it (nearest first) in its column or tray then. */
interface FollowedLeave {
  kind: "leave";
  taskId: string;
  list: Element;
  after: string[];
  before: string[];
}

type Followed = FollowedMove | FollowedLeave;

const cardSelector = (taskId: string) => `[data-task-id="${CSS.escape(taskId)}"]`;

/** Where the focus goes for the moved task as the board now draws it, or null for nowhere. */
function placeOf(board: HTMLElement, { taskId, control }: FollowedMove, task: Task): HTMLElement | null {
  const card = board.querySelector<HTMLElement>(cardSelector(taskId));
  if (card) return card.querySelector<HTMLElement>(`[data-card-control="${control}"]:not(:disabled)`) ?? card;
  return task.status === "blocked" ? board.querySelector<HTMLElement>("[data-tray-toggle]") : null;
}

/** Notes the cards around the task's card as drawn now; null when the card is not drawn. */
function leaving(board: HTMLElement, taskId: string): FollowedLeave | null {
  const card = board.querySelector(cardSelector(taskId));
  const list = card?.closest("[data-drop-status]");
  if (!card || !list) return null;
  const ids = [...list.querySelectorAll("[data-task-id]")].map((element) => element.getAttribute("data-task-id")!);
  const index = ids.indexOf(taskId);
  return { kind: "leave", taskId, list, after: ids.slice(index + 1), before: ids.slice(0, index).reverse() };
}

/**
 * Where the focus goes once the leaving card has gone: the next card still
 * drawn in its list, else the previous one, else the list (a column); a
 * tray closed for want of cards gives its toggle, and a tray gone the start
 * of the screen. Null while the card is still drawn.
 */
function placeAfterLeave(board: HTMLElement, { taskId, list, after, before }: FollowedLeave): HTMLElement | "screen" | null {
  if (board.querySelector(cardSelector(taskId))) return null;
  for (const id of [...after, ...before]) {
    const card = list.isConnected ? list.querySelector<HTMLElement>(cardSelector(id)) : null;
    if (card) return card;
  }
  if (list.isConnected && list.getAttribute("role") === "region") return list as HTMLElement;
  return board.querySelector<HTMLElement>("[data-tray-toggle]") ?? "screen";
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
 * The board's half: the card focus for the cards and the editor, and after
 * each drawing of `tasks`, the focus put back on the followed task when it
 * fell. The following ends when the focus has been placed, when the user
 * takes the focus elsewhere, or uses the pointer.
 */
export function useCardFocus(board: RefObject<HTMLElement | null>, tasks: Task[]): CardFocus {
  const followed = useRef<Followed | null>(null);
  const latestTasks = useRef(tasks);
  latestTasks.current = tasks;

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

  /** Focuses the followed task's place; ends the following once it is placed, or has nowhere to go. */
  const place = useCallback(() => {
    const current = followed.current;
    if (!current || !board.current) return;
    if (current.kind === "leave") {
      const target = placeAfterLeave(board.current, current);
      if (target === null) return;
      // Ended before focusing: the focus moving in would otherwise end nothing, or the wrong following.
      followed.current = null;
      if (target === "screen") focusScreenStart();
      else focusOn(target);
      return;
    }
    const task = latestTasks.current.find((candidate) => candidate.id === current.taskId);
    const target = task ? placeOf(board.current, current, task) : null;
    if (target) focusOn(target);
    // The task is gone, or not shown: there is nothing left to follow.
    else followed.current = null;
  }, [board]);

  useLayoutEffect(() => {
    if (focusIsLost()) place();
  }, [tasks, place]);

  return useMemo<CardFocus>(
    () => ({
      followMove: (taskId, control) => {
        followed.current = { kind: "move", taskId, control };
      },
      followLeave: (taskId) => {
        followed.current = board.current ? leaving(board.current, taskId) : null;
      },
      restore: place,
    }),
    [board, place],
  );
}
