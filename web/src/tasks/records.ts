/*
 * The task, goal and comment records as the remote service sends them, and
 * the labels the screens give their statuses and priorities.
 */

export type TaskStatus = "pending" | "in_progress" | "blocked" | "done" | "dropped";
export type TaskPriority = "low" | "medium" | "high";
export type GoalStatus = "active" | "paused" | "completed";

export interface Task {
  id: string;
  title: string;
  description: string | null;
  /**
   * The service may send other statuses too ("dropped" is one): the board
   * shows none of them and indexes nothing by them.
   */
  status: TaskStatus;
  priority: TaskPriority;
  goal_id: string | null;
  due_date: string | null;
  /** ISO 8601 time of the last change. */
  updated_at: string;
}

export interface Goal {
  id: string;
  title: string;
  description: string | null;
  target_date: string | null;
  status: GoalStatus;
  /** ISO 8601 time of creation; orders the colour assignment. */
  created_at: string;
}

export interface TaskComment {
  id: string;
  body: string;
  created_at: string;
}

/** A palette entry: a background colour and a text and stroke colour, as CSS values. */
export interface GoalColor {
  name: string;
  fill: string;
  ink: string;
}

export interface ColoredGoal extends Goal {
  color: GoalColor;
}

/** Counted tasks per goal id; a goal without a counted task has no entry. */
export type GoalProgress = Map<string, { done: number; total: number }>;

export const statusLabels: Record<Exclude<TaskStatus, "dropped">, string> = {
  pending: "To-Do",
  in_progress: "In Progress",
  blocked: "Blocked",
  done: "Done",
};

export const editorPriorities: Array<{ value: TaskPriority; label: string }> = [
  { value: "low", label: "Low" },
  { value: "medium", label: "Medium" },
  { value: "high", label: "High" },
];

export const goalStatusOptions: Array<{ value: GoalStatus; label: string }> = [
  { value: "active", label: "Active" },
  { value: "paused", label: "Paused" },
  { value: "completed", label: "Completed" },
];
