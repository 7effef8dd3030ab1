/*
 * Counting and grouping tasks: goal progress, the groups under each goal, and
 * the day groups of the Done column.
 */
import { formatLocalDate, localDayKey } from "./dates";
import type { ColoredGoal, GoalProgress, Task } from "./records";

/** Done and total per goal, over every task given; dropped tasks and tasks without a goal do not count. */
export function goalProgress(tasks: readonly Task[]): GoalProgress {
  const progress: GoalProgress = new Map();
  for (const task of tasks) {
    if (!task.goal_id || task.status === "dropped") continue;
    const entry = progress.get(task.goal_id) ?? { done: 0, total: 0 };
    entry.total += 1;
    if (task.status === "done") entry.done += 1;
    progress.set(task.goal_id, entry);
  }
  return progress;
}

export interface TaskGroup {
  /** null for the tasks without a goal (or whose goal is not among the goals given). */
  goal: ColoredGoal | null;
  tasks: Task[];
}

/** One group per goal that has tasks, in the goals' order, then the no-goal group when it has any. */
export function groupTasksByGoal(tasks: readonly Task[], goals: readonly ColoredGoal[]): TaskGroup[] {
  const byGoal = new Map<string, Task[]>(goals.map((goal) => [goal.id, []]));
  const withoutGoal: Task[] = [];
  for (const task of tasks) {
    const list = task.goal_id ? byGoal.get(task.goal_id) : undefined;
    (list ?? withoutGoal).push(task);
  }
  const groups: TaskGroup[] = goals.filter((goal) => byGoal.get(goal.id)!.length > 0).map((goal) => ({ goal, tasks: byGoal.get(goal.id)! }));
  if (withoutGoal.length > 0) groups.push({ goal: null, tasks: withoutGoal });
  return groups;
}

export interface DayGroup {
  label: string;
  tasks: Task[];
}

/** Newest first; a time that cannot be read sorts last. */
function newestFirst(a: Task, b: Task): number {
  const timeA = Date.parse(a.updated_at);
  const timeB = Date.parse(b.updated_at);
  return (Number.isNaN(timeB) ? -Infinity : timeB) - (Number.isNaN(timeA) ? -Infinity : timeA) || 0;
}

function dayLabel(updated: Date, now: Date): string {
  const day = localDayKey(updated);
  if (day === localDayKey(now)) return "Today";
  // A calendar step back, not 24 hours: the day before a clock change is
  // 23 or 25 hours long.
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (day === localDayKey(yesterday)) return "Yesterday";
  return formatLocalDate(updated, { weekday: true, year: updated.getFullYear() !== now.getFullYear() });
}

/** The heading of tasks whose time cannot be read, when no task's time can: they are older than any day known. */
const UNDATED_LABEL = "Earlier";

/**
 * The Done column's groups: by the local day of the last change, newest day
 * first. A task whose time cannot be read is filed in the oldest group; when
 * no task has a readable time, such tasks form one group headed "Earlier",
 * never an empty heading.
 */
export function groupByDay(tasks: readonly Task[], now: Date = new Date()): DayGroup[] {
  const groups = new Map<string, Task[]>();
  let oldestLabel = UNDATED_LABEL;
  // Unreadable times sort last, so they come after every readable day.
  for (const task of [...tasks].sort(newestFirst)) {
    const updated = new Date(task.updated_at);
    const label = Number.isNaN(updated.getTime()) ? oldestLabel : dayLabel(updated, now);
    const list = groups.get(label);
    if (list) list.push(task);
    else groups.set(label, [task]);
    oldestLabel = label;
  }
  return [...groups].map(([label, grouped]) => ({ label, tasks: grouped }));
}
