import { QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { clearTokens, setAccessToken } from "../api/session";
import { queryClient } from "../app/queryClient";
import { deferred, installFakeService, json, type Reply } from "../testing/fakeService";
import {
  createRequest,
  updateRequest,
  useAddTaskComment,
  useCreateGoal,
  useCreateTask,
  useDeleteGoal,
  useUpdateGoal,
  useUpdateTask,
} from "./mutations";
import { tasksKey, useGoals, useTaskComments, useTasks } from "./queries";
import type { Task } from "./records";
import { makeTask } from "./testData";

const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;

describe("request bodies", () => {
  it.each([
    [
      "a task with every field",
      createRequest("/tasks", { title: "Write", priority: "high", description: "d", goal_id: "g", due_date: "2026-01-05", force: false }),
      { path: "/tasks", body: { title: "Write", priority: "high", description: "d", goal_id: "g", due_date: "2026-01-05" } },
    ],
    [
      "a forced task with only title and priority",
      createRequest("/tasks", { title: "Write", priority: "medium", description: undefined, force: true }),
      { path: "/tasks?force=true", body: { title: "Write", priority: "medium" } },
    ],
    [
      "a forced goal: force in the path only",
      createRequest("/goals", { title: "Ship", target_date: "2026-02-01", force: true }),
      { path: "/goals?force=true", body: { title: "Ship", target_date: "2026-02-01" } },
    ],
    [
      "an update: the id in the path, null sent, absent left out",
      updateRequest("/tasks", { id: "a/b", title: "New", description: null, due_date: undefined }),
      { path: "/tasks/a%2Fb", body: { title: "New", description: null } },
    ],
  ])("%s", (_name, request, expected) => {
    expect(request).toEqual(expected);
  });

  it("the create hooks send what the builders give", async () => {
    setAccessToken("at");
    const service = installFakeService({
      "POST /tasks": json(201, makeTask()),
      "POST /goals": json(201, {}),
    });
    const { result } = renderHook(() => ({ task: useCreateTask(), goal: useCreateGoal() }), { wrapper });
    await act(() => result.current.task.mutateAsync({ title: "A", priority: "low", force: true }));
    await act(() => result.current.goal.mutateAsync({ title: "G", description: "why", force: false }));
    expect(service.requests.map((request) => [request.method, request.path, request.body])).toEqual([
      ["POST", "/tasks?force=true", { title: "A", priority: "low" }],
      ["POST", "/goals", { title: "G", description: "why" }],
    ]);
  });
});

/** A service holding `tasks`, with the PATCH answer chosen per test. */
function taskService(tasks: Task[], patch: (body: unknown) => Reply | Promise<Reply>) {
  return installFakeService({
    "GET /tasks": () => json(200, tasks),
    "PATCH /tasks/t1": (request) => patch(request.body),
  });
}

async function shownTaskList() {
  const hook = renderHook(() => ({ tasks: useTasks(), update: useUpdateTask() }), { wrapper });
  await waitFor(() => expect(hook.result.current.tasks.data).toBeDefined());
  return hook;
}

const cachedTasks = () => queryClient.getQueryData<Task[]>(tasksKey);

describe("useUpdateTask", () => {
  const stored = [makeTask({ id: "t1", status: "pending", updated_at: "2020-01-01T00:00:00.000Z" }), makeTask({ id: "t2" })];

  it("writes the change into the cache before the PATCH leaves, and stamps updated_at", async () => {
    setAccessToken("at");
    let cacheWhenSent: Task[] | undefined;
    const service = taskService(stored, (body) => {
      cacheWhenSent = cachedTasks();
      return json(200, { ...stored[0], ...(body as object) });
    });
    const { result } = await shownTaskList();
    const before = Date.now();
    await act(() => result.current.update.mutateAsync({ id: "t1", status: "done" }));
    expect(service.sent("PATCH /tasks/t1")[0].body).toEqual({ status: "done" });
    expect(cacheWhenSent![0].status).toBe("done");
    expect(Date.parse(cacheWhenSent![0].updated_at)).toBeGreaterThanOrEqual(before);
    expect(cacheWhenSent![0].updated_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    // The other task is the very same object.
    expect(cacheWhenSent![1]).toBe(cachedTasks()![1]);
  });

  it("an older list still loading cannot overwrite the change", async () => {
    setAccessToken("at");
    const olderList = deferred<Reply>();
    const patchAnswer = deferred<Reply>();
    let lists = 0;
    installFakeService({
      "GET /tasks": () => (++lists === 2 ? olderList.promise : json(200, stored)),
      "PATCH /tasks/t1": () => patchAnswer.promise,
    });
    const { result } = await shownTaskList();
    act(() => void queryClient.invalidateQueries({ queryKey: ["tasks"] }));
    await waitFor(() => expect(lists).toBe(2));
    const patched = result.current.update.mutateAsync({ id: "t1", status: "in_progress" });
    await waitFor(() => expect(cachedTasks()![0].status).toBe("in_progress"));
    // The list asked for before the change arrives while the PATCH is still out.
    await act(async () => olderList.resolve(json(200, stored)));
    expect(cachedTasks()![0].status).toBe("in_progress");
    patchAnswer.resolve(json(200, { ...stored[0], status: "in_progress" }));
    await act(() => patched);
  });

  it("a refused change puts the list back, then loads it again", async () => {
    setAccessToken("at");
    const answer = deferred<Reply>();
    const service = taskService(stored, () => answer.promise);
    const { result } = await shownTaskList();
    const patched = result.current.update.mutateAsync({ id: "t1", status: "done" }).catch(() => "refused");
    await waitFor(() => expect(cachedTasks()![0].status).toBe("done"));
    answer.resolve(json(500, { detail: "boom" }));
    expect(await patched).toBe("refused");
    expect(cachedTasks()![0]).toEqual(stored[0]);
    await waitFor(() => expect(service.sent("GET /tasks")).toHaveLength(2));
  });

  it("a refusal that arrives after sign-out brings no tasks back", async () => {
    setAccessToken("at");
    const answer = deferred<Reply>();
    taskService(stored, () => answer.promise);
    const { result, unmount } = await shownTaskList();
    const patched = result.current.update.mutateAsync({ id: "t1", status: "done" }).catch(() => "refused");
    await waitFor(() => expect(cachedTasks()![0].status).toBe("done"));
    // What signing out does.
    clearTokens();
    unmount();
    queryClient.removeQueries();
    answer.resolve(json(500, { detail: "boom" }));
    expect(await patched).toBe("refused");
    expect(cachedTasks()).toBeUndefined();
  });

  it("a refusal after the session ended but with the entry still there leaves it alone too", async () => {
    setAccessToken("at");
    const answer = deferred<Reply>();
    taskService(stored, () => answer.promise);
    const { result } = await shownTaskList();
    const patched = result.current.update.mutateAsync({ id: "t1", status: "done" }).catch(() => "refused");
    await waitFor(() => expect(cachedTasks()![0].status).toBe("done"));
    clearTokens();
    answer.resolve(json(500, { detail: "boom" }));
    await patched;
    expect(cachedTasks()![0].status).toBe("done");
  });

  it("with no list cached it only sends the PATCH", async () => {
    setAccessToken("at");
    const service = taskService(stored, () => json(200, stored[0]));
    const { result } = renderHook(() => useUpdateTask(), { wrapper });
    await act(() => result.current.mutateAsync({ id: "t1", title: "x" }));
    expect(service.sent("PATCH /tasks/t1")).toHaveLength(1);
  });
});

describe("invalidations", () => {
  it("deleting a goal loads goals and tasks again; a goal update loads goals; a comment loads its comments; a create loads its list", async () => {
    setAccessToken("at");
    const service = installFakeService({
      "GET /tasks": json(200, []),
      "GET /goals": json(200, []),
      "GET /tasks/t1/comments": json(200, []),
      "DELETE /goals/g1": json(204),
      "PATCH /goals/g1": json(200, {}),
      "POST /tasks/t1/comments": json(201, {}),
      "POST /tasks": json(201, {}),
      "POST /goals": json(201, {}),
    });
    const { result } = renderHook(
      () => ({
        tasks: useTasks(),
        goals: useGoals(),
        comments: useTaskComments("t1"),
        deleteGoal: useDeleteGoal(),
        updateGoal: useUpdateGoal(),
        comment: useAddTaskComment("t1"),
        createTask: useCreateTask(),
        createGoal: useCreateGoal(),
      }),
      { wrapper },
    );
    await waitFor(() =>
      expect(result.current.comments.isSuccess && result.current.tasks.isSuccess && result.current.goals.isSuccess).toBe(true),
    );
    const counts = () => ["GET /tasks", "GET /goals", "GET /tasks/t1/comments"].map((key) => service.sent(key).length);

    await act(() => result.current.deleteGoal.mutateAsync("g1"));
    await waitFor(() => expect(counts()).toEqual([2, 2, 1]));
    await act(() => result.current.updateGoal.mutateAsync({ id: "g1", status: "paused" }));
    expect(service.sent("PATCH /goals/g1")[0].body).toEqual({ status: "paused" });
    await waitFor(() => expect(counts()).toEqual([2, 3, 1]));
    await act(() => result.current.comment.mutateAsync("Looks good"));
    expect(service.sent("POST /tasks/t1/comments")[0].body).toEqual({ body: "Looks good" });
    await waitFor(() => expect(counts()).toEqual([2, 3, 2]));
    await act(() => result.current.createTask.mutateAsync({ title: "New", priority: "low", force: false }));
    await waitFor(() => expect(counts()).toEqual([3, 3, 2]));
    await act(() => result.current.createGoal.mutateAsync({ title: "New", force: false }));
    await waitFor(() => expect(counts()).toEqual([3, 4, 2]));
  });
});
