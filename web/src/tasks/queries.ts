/*
 * The task, goal and comment lists in the shared server-state cache. Other
 * features make the board load again by invalidating the "tasks" and
 * "goals" key prefixes. Each answer is read against its record shape on
 * the way in, so the screens only ever see records that fit.
 */
import { useQuery } from "@tanstack/react-query";
import { ApiClient } from "../api/client";
import { readComments, readGoals, readTasks } from "./answers";

export const tasksKey = ["tasks", "all"] as const;
export const goalsKey = ["goals", "all"] as const;
export const commentsKey = (taskId: string) => ["comments", taskId] as const;

export const taskPath = (id: string) => `/tasks/${encodeURIComponent(id)}`;
export const goalPath = (id: string) => `/goals/${encodeURIComponent(id)}`;
export const commentsPath = (taskId: string) => `${taskPath(taskId)}/comments`;

export function useTasks() {
  return useQuery({ queryKey: tasksKey, queryFn: async () => readTasks(await ApiClient.get<unknown>("/tasks")) });
}

export function useGoals() {
  return useQuery({ queryKey: goalsKey, queryFn: async () => readGoals(await ApiClient.get<unknown>("/goals")) });
}

/** `enabled` false: the comments are not fetched (yet); what is cached still shows. */
export function useTaskComments(taskId: string, enabled = true) {
  return useQuery({
    queryKey: commentsKey(taskId),
    queryFn: async () => readComments(await ApiClient.get<unknown>(commentsPath(taskId))),
    enabled,
  });
}
