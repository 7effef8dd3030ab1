/*
 * Dragging cards between columns with the mouse, on pointer events only: a
 * press on a card becomes a drag once the pointer has moved 5 pixels; a copy
 * of the card follows the pointer in a fixed layer, the columns scroll when
 * the pointer nears their left or right edge, and a release over another
 * column or the blocked tray moves the task there.
 *
 * The board is drawn again only when the target under the pointer changes;
 * the copy moves by a transform set on each animation frame.
 */
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { createLiftedCard } from "./liftedCard";
import type { Task, TaskStatus } from "./records";

export const DRAG_START_DISTANCE = 5;
export const EDGE_BAND = 48;
export const SCROLL_STEP = 12;
/** A press inside any of these never starts a drag. */
export const NO_DRAG_SELECTOR = "button, input, textarea, select, a, [data-no-drag]";

/** The highlight of the drop target under a dragged card. */
export const dropHighlight = "bg-accent/10 ring-[0.375rem] ring-accent/10 outline outline-1 outline-accent/40 outline-offset-[0.375rem]";

export interface DragState {
  taskId: string;
  /** The status of the drop target under the pointer, or null. */
  over: TaskStatus | null;
}

/** The status of the topmost drop target under a point of the window, or null. */
export function dropStatusAt(x: number, y: number): TaskStatus | null {
  for (const element of document.elementsFromPoint(x, y)) {
    const status = element instanceof HTMLElement ? element.dataset.dropStatus : undefined;
    if (status) return status as TaskStatus;
  }
  return null;
}

/** One press, from pointer-down to its end. */
interface Press {
  task: Task;
  startX: number;
  startY: number;
  x: number;
  y: number;
  /** The fixed layer and the card's copy in it, made hidden at the press and shown when the drag starts. */
  layer: HTMLElement;
  holder: HTMLElement;
  dragging: boolean;
  over: TaskStatus | null;
  /** Where the last frame step left the copy, and whether the pointer was in an edge band then. */
  steppedX: number;
  steppedY: number;
  atEdge: boolean;
  frame: number;
  /** The card's fading and the board's drag state, set once the drag's first frame is drawn. */
  lift: ReturnType<typeof setTimeout> | undefined;
  stopListening: () => void;
}

function makeLayer(card: HTMLElement): { layer: HTMLElement; holder: HTMLElement } {
  const rect = card.getBoundingClientRect();
  const holder = document.createElement("div");
  holder.className = "rounded-lg shadow-2xl";
  Object.assign(holder.style, {
    position: "fixed",
    left: `${rect.left}px`,
    top: `${rect.top}px`,
    width: `${rect.width}px`,
    pointerEvents: "none",
    transform: "rotate(2deg)",
    // Its own compositing layer: following the pointer repaints nothing else.
    willChange: "transform",
  });
  holder.append(card.cloneNode(true));
  const layer = document.createElement("div");
  layer.dataset.dragLayer = "";
  // A picture of the card for the pointer only: screen readers would read the
  // card (and its buttons) twice.
  layer.setAttribute("aria-hidden", "true");
  // Contained: adding and moving it lays out and paints nothing of the board below.
  // Made at the press, hidden: the copy is then styled and laid out by the
  // time the drag starts, whose frame has enough to do. It lets the pointer
  // through until the card is lifted (see `start`): it then covers the page,
  // taking the hover from the card and showing the grabbing cursor everywhere.
  Object.assign(layer.style, {
    position: "fixed",
    inset: "0",
    zIndex: "50",
    cursor: "grabbing",
    contain: "strict",
    pointerEvents: "none",
    // Not `visibility`, which would restyle the whole copy when it changes.
    opacity: "0",
  });
  layer.append(holder);
  document.body.append(layer);
  return { layer, holder };
}

export function useTaskDrag(onDrop: (task: Task, status: TaskStatus) => void) {
  const [drag, setDrag] = useState<DragState | null>(null);
  const [lifted] = useState(createLiftedCard);
  const scrollerRef = useRef<HTMLDivElement>(null);
  const press = useRef<Press | null>(null);
  const latestOnDrop = useRef(onDrop);
  useEffect(() => {
    latestOnDrop.current = onDrop;
  });

  const targetAt = useCallback((current: Press) => {
    const status = dropStatusAt(current.x, current.y);
    return status === current.task.status ? null : status;
  }, []);

  const frameStep = useCallback(() => {
    const current = press.current;
    if (!current?.dragging) return;
    // A still pointer away from the edges changes nothing: skipping the step
    // spares the layout and hit test it would force, which matter most in the
    // drag's first frame, where the step already ran at once on the move.
    if (current.x === current.steppedX && current.y === current.steppedY && !current.atEdge) {
      current.frame = requestAnimationFrame(frameStep);
      return;
    }
    current.steppedX = current.x;
    current.steppedY = current.y;
    // Geometry is read before the copy moves: reading it after a style
    // write would make the browser lay the page out twice in this frame.
    const scroller = scrollerRef.current;
    const bounds = scroller?.getBoundingClientRect();
    const canScrollLeft = scroller !== null && scroller.scrollLeft > 0;
    const canScrollRight = scroller !== null && scroller.scrollLeft + scroller.clientWidth < scroller.scrollWidth;
    const dx = current.x - current.startX;
    const dy = current.y - current.startY;
    current.holder.style.transform = `translate(${dx}px, ${dy}px) rotate(2deg)`;
    // Only x counts, also while the pointer is above or below the columns.
    const edge = !bounds ? 0 : current.x < bounds.left + EDGE_BAND ? -1 : current.x > bounds.right - EDGE_BAND ? 1 : 0;
    current.atEdge = edge !== 0;
    // A scroll asked for at the end of the range moves nothing but still
    // costs the browser a compositing pass in every frame the card is held there.
    const canScroll = edge < 0 ? canScrollLeft : edge > 0 && canScrollRight;
    if (scroller && canScroll) scroller.scrollBy(edge * SCROLL_STEP, 0);
    const over = targetAt(current);
    if (over !== current.over) {
      current.over = over;
      setDrag({ taskId: current.task.id, over });
    }
    current.frame = requestAnimationFrame(frameStep);
  }, [targetAt]);

  const end = useCallback(
    (withDrop: boolean) => {
      const current = press.current;
      if (!current) return;
      press.current = null;
      current.stopListening();
      cancelAnimationFrame(current.frame);
      clearTimeout(current.lift);
      current.layer.remove();
      // A press that never became a drag was a plain click.
      if (!current.dragging) return;
      lifted.set(null);
      setDrag(null);
      const target = withDrop ? targetAt(current) : null;
      if (target) latestOnDrop.current(current.task, target);
    },
    [targetAt, lifted],
  );

  const start = useCallback(
    (current: Press) => {
      current.dragging = true;
      current.layer.style.opacity = "";
      frameStep();
      // The card fades and the board turns to the drag (the tray shows) in
      // the next frame: each frame that changes the board paints all of it,
      // and the copy appearing costs its frame enough. The task runs after
      // this frame is drawn, since moves are handled at the frame's start.
      current.lift = setTimeout(() => {
        // The board changes under the pointer (the tray shows): the next step tests again.
        current.steppedX = Number.NaN;
        current.layer.style.pointerEvents = "";
        lifted.set(current.task.id);
        setDrag({ taskId: current.task.id, over: current.over });
      }, 0);
    },
    [frameStep, lifted],
  );

  const grab = useCallback(
    (task: Task, event: ReactPointerEvent<HTMLElement>) => {
      if (event.pointerType !== "mouse" || event.button !== 0) return;
      if (event.target instanceof Element && event.target.closest(NO_DRAG_SELECTOR)) return;
      end(false);

      const onMove = (move: PointerEvent) => {
        const current = press.current;
        if (!current) return;
        // The release happened where the page could not see it.
        if ((move.buttons & 1) === 0) return end(false);
        current.x = move.clientX;
        current.y = move.clientY;
        const distance = Math.hypot(current.x - current.startX, current.y - current.startY);
        if (!current.dragging && distance >= DRAG_START_DISTANCE) start(current);
      };
      const onUp = (up: PointerEvent) => {
        if (press.current) {
          press.current.x = up.clientX;
          press.current.y = up.clientY;
        }
        end(true);
      };
      const onCancel = () => end(false);
      const onKey = (key: KeyboardEvent) => {
        if (key.key === "Escape") end(false);
      };
      const noSelection = (selection: Event) => selection.preventDefault();
      const listeners: Array<[string, EventListener]> = [
        ["pointermove", onMove as EventListener],
        ["pointerup", onUp as EventListener],
        ["pointercancel", onCancel],
        ["blur", onCancel],
        ["keydown", onKey as EventListener],
        ["selectstart", noSelection],
      ];
      for (const [type, listener] of listeners) window.addEventListener(type, listener);

      press.current = {
        task,
        ...makeLayer(event.currentTarget),
        dragging: false,
        startX: event.clientX,
        startY: event.clientY,
        x: event.clientX,
        y: event.clientY,
        over: null,
        steppedX: Number.NaN,
        steppedY: Number.NaN,
        atEdge: false,
        frame: 0,
        lift: undefined,
        stopListening: () => {
          for (const [type, listener] of listeners) window.removeEventListener(type, listener);
        },
      };
    },
    [end, start],
  );

  // The board going away ends a drag without a drop.
  useEffect(() => () => end(false), [end]);

  return { drag, lifted, grab, scrollerRef };
}
