import { describe, expect, it, vi } from "vitest";
import { MalformedAnswer, readComments, readGoals, readTasks } from "./answers";
import { makeGoal, makeTask } from "./testData";

const task = makeTask({ id: "ok", title: "Kept" });
const goal = makeGoal({ id: "g-ok", title: "Kept" });
const { id: _taskId, ...taskWithoutId } = task;
const { updated_at: _updated, ...taskWithoutTime } = task;
const { description: _description, due_date: _due, ...taskWithoutNullables } = task;

describe("reading a list answer", () => {
  it.each([
    ["tasks: a list holding null", readTasks, [null, task], [task]],
    ["tasks: a number, a text and a list among the records", readTasks, [7, "task", [task], task], [task]],
    ["tasks: a record without an id", readTasks, [taskWithoutId, task], [task]],
    ["tasks: an empty id", readTasks, [{ ...task, id: "" }, task], [task]],
    ["tasks: a numeric id", readTasks, [{ ...task, id: 7 }, task], [task]],
    ["tasks: a title that is no text", readTasks, [{ ...task, title: null }, task], [task]],
    ["tasks: a priority of no known kind", readTasks, [{ ...task, priority: "toString" }, task], [task]],
    ["tasks: a status that is no text", readTasks, [{ ...task, status: 3 }, task], [task]],
    ["tasks: a goal id that is no text", readTasks, [{ ...task, goal_id: 5 }, task], [task]],
    ["goals: a record without an id", readGoals, [{ ...goal, id: undefined }, goal], [goal]],
    ["goals: a numeric id", readGoals, [{ ...goal, id: 12 }, goal], [goal]],
    ["goals: a status of no known kind", readGoals, [{ ...goal, status: "__proto__" }, goal], [goal]],
    ["comments: a body that is no text", readComments, [{ id: "c1", body: {}, created_at: "" }], []],
  ])("%s keeps the records that fit and warns once", (_case, read: (answer: unknown) => unknown[], answer, kept) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(read(answer)).toEqual(kept);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toMatch(/dropped \d+ of \d+/);
  });

  it.each([
    ["an object", { tasks: [task] }],
    ["a text", "tasks"],
    ["null", null],
    ["nothing (an empty body)", undefined],
  ])("an answer that is %s is no list: the load fails", (_case, answer) => {
    expect(() => readTasks(answer)).toThrow(MalformedAnswer);
    expect(() => readGoals(answer)).toThrow(MalformedAnswer);
  });

  it("statuses the board does not know are kept as they came; nothing is warned", () => {
    const warn = vi.spyOn(console, "warn");
    const odd = ["dropped", "toString", "constructor", "__proto__"].map((status) => makeTask({ status: status as never }));
    expect(readTasks(odd)).toEqual(odd);
    expect(warn).not.toHaveBeenCalled();
  });

  it("missing nullable fields read as null, a missing or odd time as unreadable; other fields are kept", () => {
    expect(readTasks([{ ...taskWithoutNullables, extra: 1 }])).toEqual([{ ...task, description: null, due_date: null, extra: 1 }]);
    expect(readTasks([taskWithoutTime, { ...task, updated_at: 5 }])).toEqual([
      { ...task, updated_at: "" },
      { ...task, updated_at: "" },
    ]);
  });
});
