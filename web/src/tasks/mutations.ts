/*
 * Changes of tasks, goals and comments. A task update is optimistic: the
 * board shows it at once and puts the old list back if the service refuses.
 */
import { useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { ApiClient } from "../api/client";
import { getAccessToken } from "../api/session";
import { commentsKey, commentsPath, goalPath, tasksKey, taskPath } from "./queries";
import type { Goal, GoalStatus, Task, TaskComment, TaskPriority, TaskStatus } from "./records";

export interface NewTask {
  title: string;
  priority: TaskPriority;
  description?: string;
  goal_id?: string;
  due_date?: string;
  /** Creates it even when a similar one exists; goes into the path, never the body. */
  force: boolean;
}

export interface NewGoal {
  title: string;
  description?: string;
  target_date?: string;
  force: boolean;
}

export interface TaskChanges {
  id: string;
  title?: string;
  description?: string | null;
  status?: TaskStatus;
  priority?: TaskPriority;
  goal_id?: string | null;
  due_date?: string | null;
}

export interface GoalChanges {
  id: string;
  title?: string;
  description?: string | null;
  target_date?: string | null;
  status?: GoalStatus;
}

/** The fields that have a value; null counts as a value, undefined does not. */
function given<T extends object>(fields: T): Partial<T> {
  return Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== undefined)) as Partial<T>;
}

/** A create's path and body: `force` picks the path, everything else is the body. */
export function createRequest<T extends { force: boolean }>(collection: string, fields: T) {
  const { force, ...body } = fields;
  return { path: force ? `${collection}?force=true` : collection, body: given(body) };
}

/** An update's path and body: the id goes into the path only. */
export function updateRequest<T extends { id: string }>(collection: string, fields: T) {
  const { id, ...body } = fields;
  return { path: `${collection}/${encodeURIComponent(id)}`, body: given(body) };
}

const invalidate = (queryClient: QueryClient, prefix: string) => queryClient.invalidateQueries({ queryKey: [prefix] });

export function useCreateTask() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (fields: NewTask) => {
      const { path, body } = createRequest("/tasks", fields);
      return ApiClient.post<Task>(path, body);
    },
    onSuccess: () => invalidate(queryClient, "tasks"),
  });
}

interface UpdateContext {
  previous: Task[] | undefined;
  /** The cache entry the copy was taken from; a rollback goes only there. */
  entry: unknown;
}

export function useUpdateTask() {
  const queryClient = useQueryClient();
  const cachedEntry = () => queryClient.getQueryCache().find({ queryKey: tasksKey, exact: true });
  return useMutation<Task, Error, TaskChanges, UpdateContext>({
    mutationFn: (changes) => {
      const { path, body } = updateRequest("/tasks", changes);
      return ApiClient.patch<Task>(path, body);
    },
    onMutate: async (changes) => {
      // An answer still on its way could overwrite the change.
      await queryClient.cancelQueries({ queryKey: ["tasks"] });
      const previous = queryClient.getQueryData<Task[]>(tasksKey);
      if (previous) {
        const { id, ...fields } = given(changes);
        const updatedAt = new Date().toISOString();
        queryClient.setQueryData<Task[]>(
          tasksKey,
          previous.map((task) => (task.id === id ? { ...task, ...fields, updated_at: updatedAt } : task)),
        );
      }
      return { previous, entry: cachedEntry() };
    },
    onError: (_failure, _changes, context) => {
      // After a sign-out the list is gone from the cache (or belongs to the
      // next user): putting the copy back would bring the old tasks back.
      if (!context?.previous || cachedEntry() !== context.entry || getAccessToken() === null) return;
      queryClient.setQueryData(tasksKey, context.previous);
    },
    onSettled: () => {
      void invalidate(queryClient, "tasks");
    },
  });
}

export function useDeleteTask() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => ApiClient.delete<void>(taskPath(id)),
    onSuccess: () => invalidate(queryClient, "tasks"),
  });
}

export function useCreateGoal() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (fields: NewGoal) => {
      const { path, body } = createRequest("/goals", fields);
      return ApiClient.post<Goal>(path, body);
    },
    onSuccess: () => invalidate(queryClient, "goals"),
  });
}

export function useUpdateGoal() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (changes: GoalChanges) => {
      const { path, body } = updateRequest("/goals", changes);
      return ApiClient.patch<Goal>(path, body);
    },
    onSuccess: () => invalidate(queryClient, "goals"),
  });
}

export function useDeleteGoal() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (id: string) => ApiClient.delete<void>(goalPath(id)),
    // The service keeps the goal's tasks; they come back without it.
    onSuccess: () => Promise.all([invalidate(queryClient, "goals"), invalidate(queryClient, "tasks")]),
  });
}

export function useAddTaskComment(taskId: string) {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (body: string) => ApiClient.post<TaskComment>(commentsPath(taskId), { body }),
    onSuccess: () => queryClient.invalidateQueries({ queryKey: commentsKey(taskId) }),
  });
}
