/*
 * The task the user is on, for the watch indicator's sentence. It reads the
 * board's own task list, so both share one request and one cached list.
 */
import { useTasks } from "../tasks/queries";

interface TaskSummary {
  title: string;
  status: string;
  updated_at: string;
}

/** Among the tasks in progress, the one changed last (times compared as text). */
export function currentTask(tasks: readonly TaskSummary[]): TaskSummary | null {
  let latest: TaskSummary | null = null;
  for (const task of tasks) {
    if (task.status === "in_progress" && (latest === null || task.updated_at > latest.updated_at)) latest = task;
  }
  return latest;
}

/** The task in progress and whether the list has loaded at all. */
export function useCurrentTask(): { loaded: boolean; task: TaskSummary | null } {
  const tasks = useTasks();
  if (!tasks.isSuccess) return { loaded: false, task: null };
  return { loaded: true, task: Array.isArray(tasks.data) ? currentTask(tasks.data) : null };
}
