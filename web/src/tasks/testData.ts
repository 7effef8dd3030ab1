/* Small record builders for the tests of this folder. */
import { goalsWithColors } from "./goalColors";
import type { ColoredGoal, Goal, Task } from "./records";

let nextId = 1;

export function makeTask(fields: Partial<Task> = {}): Task {
  const id = fields.id ?? `t${nextId++}`;
  return {
    id,
    title: `Task ${id}`,
    description: null,
    status: "pending",
    priority: "medium",
    goal_id: null,
    due_date: null,
    updated_at: "2025-06-01T12:00:00Z",
    ...fields,
  };
}

export function makeGoal(fields: Partial<Goal> = {}): Goal {
  const id = fields.id ?? `g${nextId++}`;
  return {
    id,
    title: `Goal ${id}`,
    description: null,
    target_date: null,
    status: "active",
    created_at: "2025-01-01T00:00:00Z",
    ...fields,
  };
}

export function coloredGoals(...goals: Goal[]): ColoredGoal[] {
  return goalsWithColors(goals);
}
