/*
 * The task the user is on, for the watch indicator's sentence. It reads the
 * board's task list from the shared query cache under the board's own key,
 * so both share one request and one cached list.
 */
import { useQuery } from "@tanstack/react-query";
import { ApiClient } from "../api/client";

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
  const tasks = useQuery({
    queryKey: ["tasks", "all"],
    queryFn: () => ApiClient.get<TaskSummary[]>("/tasks"),
  });
  if (!tasks.isSuccess) return { loaded: false, task: null };
  return { loaded: true, task: Array.isArray(tasks.data) ? currentTask(tasks.data) : null };
}
