import { Calendar, Check, ChevronLeft, ChevronRight, CirclePause, Flag, MessageSquare, Pencil, Trash2, X } from "lucide-react";
import { memo, useContext, useEffect, useRef, useState, type MouseEvent, type PointerEvent, type ReactNode } from "react";
import { faintGrey } from "../ui/styles";
import { CommentPanel } from "./CommentPanel";
import { isPastDate, shortMonthDay } from "./dates";
import { CardFocusContext, type MovingControl } from "./moveFocus";
import { useDeleteTask, useUpdateTask } from "./mutations";
import { useTaskComments } from "./queries";
import { useFirstDrawn } from "../ui/firstDrawn";
import { ReturnsFocus } from "../ui/ReturnsFocus";
import { statusLabels, type ColoredGoal, type Task, type TaskPriority, type TaskStatus } from "./records";

type ShownStatus = keyof typeof statusLabels;

/** Where the back and forward arrows move a task; "blocked" stands outside the sequence. */
export function arrowTargets(status: TaskStatus): { back: ShownStatus | null; forward: ShownStatus | null } {
  switch (status) {
    case "pending":
      return { back: null, forward: "in_progress" };
    case "in_progress":
      return { back: "pending", forward: "done" };
    case "done":
      return { back: "in_progress", forward: null };
    case "blocked":
      return { back: "pending", forward: "in_progress" };
    default:
      return { back: null, forward: null };
  }
}

const priorityChips: Record<TaskPriority, { label: string; className: string }> = {
  high: { label: "High", className: "bg-danger/10 text-danger" },
  medium: { label: "Med", className: "bg-warning/10 text-warning" },
  low: { label: "Low", className: faintGrey },
};

/** Devices that cannot hover show the card actions all the time. */
const cannotHover = typeof matchMedia === "function" && matchMedia("(hover: none)").matches;

/**
 * The card's frame. `isolate` makes each card a layer of its own to the
 * browser's painting: a frame that changes one card (its hover shadow, the
 * fade of a lifted card) or anything else on the page then records that
 * again, not every card drawn on the board, which with a thousand tasks was
 * most of such a frame's time.
 */
const cardFrame = "isolate cursor-grab rounded-lg border border-border bg-surface-raised p-2.5 shadow-sm hover:shadow-md";
const chipClass = "inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-[0.625rem] font-medium";
const actionClass = "rounded p-1 text-text-secondary hover:bg-black/5 hover:text-text-primary";

/** Moves the task by one of the card's controls; `event` tells whether the keyboard pressed it. */
type MoveBy = (control: MovingControl, status: TaskStatus, event: MouseEvent) => void;

function Arrow({
  direction,
  target,
  onMove,
  children,
}: {
  direction: "back" | "forward";
  target: ShownStatus | null;
  onMove: MoveBy;
  children: ReactNode;
}) {
  // Without a target the arrow shows no tooltip, but is still named for screen readers.
  const name = target ? `Move to ${statusLabels[target]}` : direction === "back" ? "Move back" : "Move forward";
  return (
    <button
      type="button"
      data-card-control={direction}
      disabled={target === null}
      aria-label={name}
      title={target ? name : undefined}
      onClick={(event) => target && onMove(direction, target, event)}
      className="rounded p-0.5 text-text-secondary hover:bg-black/5 hover:text-text-primary disabled:opacity-20 disabled:hover:bg-transparent"
    >
      {children}
    </button>
  );
}

/** The card's actions: comments, edit, mark blocked, mark done and delete. */
function CardActions({
  task,
  commentCount,
  commentsOpen,
  onToggleComments,
  onEdit,
  onMove,
  deleteArmed,
  onDelete,
  onDisarm,
}: {
  task: Task;
  commentCount: number;
  commentsOpen: boolean;
  onToggleComments: () => void;
  onEdit: () => void;
  onMove: MoveBy;
  deleteArmed: boolean;
  onDelete: () => void;
  onDisarm: () => void;
}) {
  const deleteName = deleteArmed ? "Click again to confirm" : "Delete";
  return (
    <div className="flex items-center gap-0.5">
      <button
        type="button"
        title="Comments"
        // The name carries the count the button shows.
        aria-label={commentCount > 0 ? `Comments, ${commentCount}` : "Comments"}
        aria-expanded={commentsOpen}
        onClick={onToggleComments}
        className={`${actionClass} flex items-center gap-0.5 ${commentsOpen ? "text-accent" : ""}`}
      >
        <MessageSquare size={13} aria-hidden="true" />
        {commentCount > 0 && <span className="text-[0.625rem]">{commentCount}</span>}
      </button>
      <button type="button" title="Edit task" aria-label="Edit task" data-card-control="edit" onClick={onEdit} className={actionClass}>
        <Pencil size={13} aria-hidden="true" />
      </button>
      {(task.status === "pending" || task.status === "in_progress") && (
        <button
          type="button"
          title="Mark blocked"
          aria-label="Mark blocked"
          data-card-control="mark-blocked"
          onClick={(event) => onMove("mark-blocked", "blocked", event)}
          className={actionClass}
        >
          <CirclePause size={13} aria-hidden="true" />
        </button>
      )}
      {task.status !== "done" && (
        <button
          type="button"
          title="Mark done"
          aria-label="Mark done"
          data-card-control="mark-done"
          onClick={(event) => onMove("mark-done", "done", event)}
          className={`${actionClass} text-success`}
        >
          <Check size={13} aria-hidden="true" />
        </button>
      )}
      <button
        type="button"
        title={deleteName}
        aria-label={deleteName}
        onClick={onDelete}
        onBlur={onDisarm}
        className={deleteArmed ? "rounded bg-danger/10 p-1 text-danger" : actionClass}
      >
        {deleteArmed ? <X size={13} aria-hidden="true" /> : <Trash2 size={13} aria-hidden="true" />}
      </button>
    </div>
  );
}

export interface TaskCardProps {
  task: Task;
  goals: ColoredGoal[];
  showGoal: boolean;
  onEdit: () => void;
  /** Pointer-down on the card; the board decides there whether a drag starts. */
  onGrab: (event: PointerEvent<HTMLElement>) => void;
  /** Drawn faint while its copy is being dragged. */
  lifted: boolean;
  /** Keeps the actions drawn (while the card's editor is open, so the focus can come back to them). */
  keepActions?: boolean;
  /**
   * Laid out and painted even while out of sight; other cards are skipped
   * there. For the first screenful of a column, which then shows at once
   * when the column is scrolled sideways into view.
   */
  alwaysDrawn?: boolean;
}

/** One task on the board: title, chips, arrows, hover actions and the comment panel. */
export const TaskCard = memo(function TaskCard({
  task,
  goals,
  showGoal,
  onEdit,
  onGrab,
  lifted,
  keepActions = false,
  alwaysDrawn = false,
}: TaskCardProps) {
  const [deleteArmed, setDeleteArmed] = useState(false);
  const [commentsOpen, setCommentsOpen] = useState(false);
  const [commentText, setCommentText] = useState("");
  // The actions are drawn only while the pointer is over the card (or the
  // focus is inside it): a board of a thousand cards stays light.
  const [pointerOver, setPointerOver] = useState(false);
  // The pointer's arrival and departure change the card a task later, in
  // the next frame: the frame the pointer crosses the card's edge in already
  // paints the board for the hover shadow, and drawing the actions in it too
  // would make it the slowest frame of a drag.
  const hoverChange = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(hoverChange.current), []);
  const changeOnHover = (change: () => void) => {
    clearTimeout(hoverChange.current);
    hoverChange.current = setTimeout(change, 0);
  };
  const [focusInside, setFocusInside] = useState(false);
  // Held on after the editor closes, until the pointer or the focus leaves,
  // so the focus can come back to the edit button.
  const [held, setHeld] = useState(false);
  if (keepActions && !held) setHeld(true);
  // A lifted card keeps them, faint under its copy that shows them too:
  // taking them away as the drag layer takes the pointer would style and
  // lay the card out again in the drag's first frames.
  const showActions = pointerOver || focusInside || keepActions || held || cannotHover || lifted;
  // The comments load when the card is first drawn, for the count on its
  // button: a long board mounts thousands of cards that are never seen.
  const cardRef = useRef<HTMLElement>(null);
  const drawn = useFirstDrawn(cardRef, !alwaysDrawn);
  const comments = useTaskComments(task.id, drawn).data ?? [];
  const updateTask = useUpdateTask();
  const deleteTask = useDeleteTask();

  const cardFocus = useContext(CardFocusContext);

  // A click the keyboard made counts no presses: the focus should follow the card.
  const move: MoveBy = (control, status, event) => {
    if (event.detail === 0) cardFocus.followMove(task.id, control);
    updateTask.mutate({ id: task.id, status });
  };
  const deleteClicked = () => {
    if (!deleteArmed) {
      setDeleteArmed(true);
      return;
    }
    // Pressed with the mouse or the keyboard, the focus sat on this button and would fall to the page.
    cardFocus.followLeave(task.id);
    deleteTask.mutate(task.id);
  };
  const { back, forward } = arrowTargets(task.status);
  const done = task.status === "done";
  const goal = showGoal && task.goal_id ? goals.find((candidate) => candidate.id === task.goal_id) : undefined;
  const overdue = isPastDate(task.due_date) && !done;
  // Empty for a due date that cannot be read: such a date gets no chip.
  const dueLabel = shortMonthDay(task.due_date);
  const priority = priorityChips[task.priority] ?? priorityChips.medium;

  return (
    <article
      ref={cardRef}
      data-task-id={task.id}
      // Named by its title, not by the title's id: the drag's copy of the card repeats every id in it.
      aria-label={task.title}
      onPointerDown={onGrab}
      onPointerEnter={() => changeOnHover(() => setPointerOver(true))}
      onPointerLeave={() =>
        changeOnHover(() => {
          setPointerOver(false);
          setHeld(false);
          if (!focusInside) setDeleteArmed(false);
        })
      }
      // Focus on the card itself (given by the board after a keyboard move)
      // keeps no actions drawn; the keyboard reaches them through the arrows,
      // which always show.
      onFocus={(event) => setFocusInside(event.target !== event.currentTarget)}
      onBlur={(event) => {
        if (event.currentTarget.contains(event.relatedTarget as Node | null)) return;
        setFocusInside(false);
        setHeld(false);
      }}
      className={`${cardFrame} ${alwaysDrawn ? "" : "[contain-intrinsic-size:auto_6rem] [content-visibility:auto]"} ${
        // Faded at once, its hover shadow dropped in the same frame rather
        // than over the next several, each of which would paint the board.
        lifted ? "opacity-40" : "transition-shadow"
      }`}
    >
      <h4 className={`text-sm font-medium break-words ${done ? "text-text-secondary line-through" : "text-text-primary"}`}>{task.title}</h4>
      {task.description && <p className="mt-0.5 line-clamp-2 text-xs text-text-secondary">{task.description}</p>}
      <div className="mt-1.5 flex flex-wrap items-center gap-1">
        <span className={`${chipClass} ${priority.className}`}>
          <Flag size={10} aria-hidden="true" />
          {priority.label}
        </span>
        {goal && (
          <span className={`${chipClass} max-w-[7.5rem] text-text-primary`} style={{ background: goal.color.fill }}>
            <span className="truncate">{goal.title}</span>
          </span>
        )}
        {dueLabel && (
          <span className={`${chipClass} ${overdue ? "bg-danger/10 text-danger" : faintGrey}`}>
            <Calendar size={10} aria-hidden="true" />
            {dueLabel}
          </span>
        )}
      </div>
      <div className="mt-2 flex items-center justify-between border-t border-black/5 pt-1.5">
        {/* As tall as the actions, so the card keeps its height when they show:
            the column below no longer jumps (and is laid out and drawn again)
            each time the pointer enters or leaves a card. */}
        <div className="flex min-h-[1.3125rem] items-center gap-0.5">
          <Arrow direction="back" target={back} onMove={move}>
            <ChevronLeft size={14} aria-hidden="true" />
          </Arrow>
          <Arrow direction="forward" target={forward} onMove={move}>
            <ChevronRight size={14} aria-hidden="true" />
          </Arrow>
        </div>
        {showActions && (
          <CardActions
            task={task}
            commentCount={comments.length}
            commentsOpen={commentsOpen}
            onToggleComments={() => setCommentsOpen((open) => !open)}
            onEdit={onEdit}
            onMove={move}
            deleteArmed={deleteArmed}
            onDelete={deleteClicked}
            onDisarm={() => setDeleteArmed(false)}
          />
        )}
      </div>
      {commentsOpen && (
        <ReturnsFocus>
          <CommentPanel
            taskId={task.id}
            comments={comments}
            text={commentText}
            onTextChange={setCommentText}
            onClose={() => setCommentsOpen(false)}
          />
        </ReturnsFocus>
      )}
    </article>
  );
});
