import { memo, useEffect, useMemo, useState, type ReactNode } from "react";
import { BoardCard, type GrabTask } from "./BoardCard";
import { localDayKey } from "./dates";
import { countPill } from "./formStyles";
import { GoalGroupHeader } from "./GoalGroupHeader";
import type { LiftedCard } from "./liftedCard";
import { groupByDay, groupTasksByGoal } from "./grouping";
import { statusLabels, type ColoredGoal, type GoalProgress, type Task } from "./records";
import { dropHighlight, type DragState } from "./useTaskDrag";

/**
 * How many of a column's `total` cards to draw: the first few at once, then a
 * few more at each turn of the event loop until every card is in. Each step
 * stays short, so a long board shows its top at once and answers the user
 * while it fills; once filled, nothing more is scheduled.
 */
function useRevealedCards(total: number): number {
  const [limit, setLimit] = useState(FIRST_CARDS);
  useEffect(() => {
    if (limit === Infinity) return;
    if (limit >= total) {
      setLimit(Infinity);
      return;
    }
    const step = setTimeout(() => setLimit((shown) => shown + FIRST_CARDS), 0);
    return () => clearTimeout(step);
  }, [limit, total]);
  return limit;
}

export type ColumnStatus = "pending" | "in_progress" | "done";

const columnColors: Record<ColumnStatus, { text: string; dot: string }> = {
  pending: { text: "text-warning", dot: "bg-warning" },
  in_progress: { text: "text-accent", dot: "bg-accent" },
  done: { text: "text-success", dot: "bg-success" },
};

/**
 * Barely darker than the page: the secondary text set straight on a column
 * ("No tasks", the day headings, "No goal") keeps a contrast of 4.5:1 on it.
 */
const columnTint = "bg-black/[0.01]";

const groupPanel = "space-y-1.5 rounded-lg p-1.5";

/**
 * A group's cards, skipped while scrolled out of sight: neither laid out,
 * painted nor hit-tested. With a thousand cards, finding the drop target
 * under the pointer and drawing each frame of a drag then cost what a few
 * groups cost. Skipping clips the content to this box, so it reaches 0.5rem
 * past the cards on the sides and below, 0.25rem above, for their shadows;
 * the negative margins keep the layout as it would be without it.
 */
const groupCards = "-mx-2 -mt-1 -mb-2 space-y-1.5 px-2 pt-1 pb-2";

/**
 * A column's first cards, about a screenful, are laid out and painted even
 * while the column is out of sight: Done, clipped to the side in a narrow
 * window, then shows at once when a drag scrolls it into view instead of
 * stalling that frame to lay out and draw its cards first.
 */
export const ALWAYS_DRAWN_CARDS = 12;

/** `start`: the position of the group's first card in its column. */
function GroupCards({ tasks, start, card }: { tasks: Task[]; start: number; card: (task: Task, index: number) => ReactNode }) {
  const cards = tasks.map((task, index) => card(task, start + index));
  if (start < ALWAYS_DRAWN_CARDS) return <div className={groupCards}>{cards}</div>;
  // Before it is first drawn, a group takes a card's usual height per task.
  return (
    <div className={`${groupCards} [content-visibility:auto]`} style={{ containIntrinsicSize: `auto ${0.375 + tasks.length * 6.375}rem` }}>
      {cards}
    </div>
  );
}

/**
 * A column first draws this many cards, enough to fill its visible height,
 * and the rest right after in the background, so a board of a thousand
 * tasks shows at once and stays responsive while it fills.
 */
export const FIRST_CARDS = 30;

/** The groups cut down to the first `limit` cards, in order, each with the position of its first card. */
function firstCards<G extends { tasks: Task[] }>(groups: G[], limit: number): Array<G & { start: number }> {
  const kept: Array<G & { start: number }> = [];
  let start = 0;
  for (const group of groups) {
    if (start >= limit) break;
    const tasks = group.tasks.length <= limit - start ? group.tasks : group.tasks.slice(0, limit - start);
    kept.push({ ...group, tasks, start });
    start += group.tasks.length;
  }
  return kept;
}

export interface BoardColumnProps {
  status: ColumnStatus;
  tasks: Task[];
  goals: ColoredGoal[];
  progress: GoalProgress;
  grouped: boolean;
  byDate: boolean;
  onFocusGoal: (goalId: string) => void;
  onEditTask: (taskId: string) => void;
  /** The task whose editor is open, if any. */
  editedTaskId: string | null;
  drag: DragState | null;
  lifted: LiftedCard;
  onGrabTask: GrabTask;
}

/** One status column: by day for Done, else by goal while the board is grouped, else a flat list. */
export const BoardColumn = memo(function BoardColumn({ status, tasks, drag, ...cardProps }: BoardColumnProps) {
  const colors = columnColors[status];
  return (
    <div
      data-drop-status={status}
      aria-label={statusLabels[status]}
      role="region"
      className={`flex min-w-[15rem] flex-1 basis-0 flex-col rounded-xl ${columnTint} ${drag?.over === status ? dropHighlight : ""}`}
    >
      <div className="flex items-center gap-1.5 px-3 pt-3 pb-2">
        <span className={`size-2 rounded-full ${colors.dot}`} aria-hidden="true" />
        <h3 className={`text-xs font-semibold ${colors.text}`}>{statusLabels[status]}</h3>
        <span className={countPill}>{tasks.length}</span>
      </div>
      <ColumnCards tasks={tasks} {...cardProps} />
    </div>
  );
});

type ColumnCardsProps = Omit<BoardColumnProps, "status" | "drag">;

/**
 * The column's scrolling body with its groups and cards. Apart from the
 * column's frame, so that a drag, starting or moving its drop highlight from
 * column to column, draws none of the cards again.
 */
const ColumnCards = memo(function ColumnCards({
  tasks,
  goals,
  progress,
  grouped,
  byDate,
  onFocusGoal,
  onEditTask,
  editedTaskId,
  lifted,
  onGrabTask,
}: ColumnCardsProps) {
  // The day's labels ("Today") must move on at midnight even when no task changed.
  const today = localDayKey(new Date());
  const dayGroups = useMemo(() => (byDate ? groupByDay(tasks) : []), [byDate, tasks, today]);
  const goalGroups = useMemo(() => (!byDate && grouped ? groupTasksByGoal(tasks, goals) : []), [byDate, grouped, tasks, goals]);
  const limit = useRevealedCards(tasks.length);

  const card = (task: Task, index: number) => (
    <BoardCard
      key={task.id}
      task={task}
      goals={goals}
      showGoal={byDate && grouped}
      lifted={lifted}
      editing={editedTaskId === task.id}
      alwaysDrawn={index < ALWAYS_DRAWN_CARDS}
      onEditTask={onEditTask}
      onGrabTask={onGrabTask}
    />
  );

  let body;
  if (byDate) {
    body = firstCards(dayGroups, limit).map((group) => (
      <section key={group.label} className={grouped ? groupPanel : "space-y-1.5"}>
        <h4 className="px-1 text-[0.6875rem] font-medium text-text-secondary">{group.label}</h4>
        <GroupCards tasks={group.tasks} start={group.start} card={card} />
      </section>
    ));
  } else if (grouped) {
    body = firstCards(goalGroups, limit).map((group) => (
      <section key={group.goal?.id ?? "no-goal"} className={groupPanel} style={group.goal ? { background: group.goal.color.fill } : undefined}>
        <GoalGroupHeader
          goal={group.goal}
          progress={group.goal ? progress.get(group.goal.id) : undefined}
          count={group.tasks.length}
          onFocusGoal={onFocusGoal}
        />
        <GroupCards tasks={group.tasks} start={group.start} card={card} />
      </section>
    ));
  } else {
    body = tasks.slice(0, limit).map(card);
  }

  return (
    <div className="max-h-[65vh] flex-1 space-y-2 overflow-y-auto px-2 pb-2 will-change-scroll [scrollbar-gutter:stable] [scrollbar-width:thin]">
      {body}
      {tasks.length === 0 && <p className="py-6 text-center text-xs text-text-secondary">No tasks</p>}
    </div>
  );
});
