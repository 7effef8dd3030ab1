import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { goalProgress, groupByDay, groupTasksByGoal } from "./grouping";
import { coloredGoals, makeGoal, makeTask } from "./testData";

const originalZone = process.env.TZ;
beforeAll(() => {
  // A zone west of UTC with a clock change, so day boundaries are tested where they bite.
  process.env.TZ = "America/New_York";
});
afterAll(() => {
  process.env.TZ = originalZone;
});

describe("goalProgress", () => {
  it("counts every task with a goal except dropped ones; done ones also as done", () => {
    const progress = goalProgress([
      makeTask({ goal_id: "a", status: "done" }),
      makeTask({ goal_id: "a", status: "pending" }),
      makeTask({ goal_id: "a", status: "blocked" }),
      makeTask({ goal_id: "a", status: "dropped" }),
      makeTask({ goal_id: "b", status: "dropped" }),
      makeTask({ goal_id: null, status: "done" }),
      makeTask({ goal_id: "", status: "done" }),
      makeTask({ goal_id: "gone", status: "in_progress" }),
    ]);
    expect(Object.fromEntries(progress)).toEqual({
      a: { done: 1, total: 3 },
      gone: { done: 0, total: 1 },
    });
  });
});

describe("groupTasksByGoal", () => {
  const first = makeGoal({ id: "first", created_at: "2025-01-01T00:00:00Z" });
  const second = makeGoal({ id: "second", created_at: "2025-01-02T00:00:00Z" });
  const goals = coloredGoals(first, second);

  it("groups in the goals' order, skips empty goals, and puts the no-goal group last", () => {
    const tasks = [
      makeTask({ id: "loose", goal_id: null }),
      makeTask({ id: "s1", goal_id: "second" }),
      makeTask({ id: "orphan", goal_id: "deleted" }),
      makeTask({ id: "s2", goal_id: "second" }),
    ];
    const groups = groupTasksByGoal(tasks, goals);
    expect(groups.map((group) => [group.goal?.id ?? null, group.tasks.map((task) => task.id)])).toEqual([
      ["second", ["s1", "s2"]],
      [null, ["loose", "orphan"]],
    ]);
  });

  it("gives no groups for no tasks", () => {
    expect(groupTasksByGoal([], goals)).toEqual([]);
  });
});

describe("groupByDay", () => {
  const labels = (now: Date, times: string[]) =>
    groupByDay(
      times.map((updated_at, index) => makeTask({ id: `d${index}`, updated_at })),
      now,
    ).map((group) => [group.label, group.tasks.map((task) => task.id)]);

  it("labels today, yesterday, other days of this year and days of other years; newest first", () => {
    const now = new Date(2026, 5, 10, 9, 0); // Wed, Jun 10 2026, local
    expect(
      labels(now, [
        "2026-06-09T23:30:00-04:00",
        "2026-06-10T08:00:00-04:00",
        "2025-06-10T12:00:00-04:00",
        "2026-06-10T00:10:00-04:00",
        "2026-06-01T12:00:00-04:00",
        // 02:00 UTC on the 10th is still the 9th here.
        "2026-06-10T02:00:00Z",
      ]),
    ).toEqual([
      ["Today", ["d1", "d3"]],
      ["Yesterday", ["d0", "d5"]],
      ["Mon, Jun 1", ["d4"]],
      ["Tue, Jun 10, 2025", ["d2"]],
    ]);
  });

  it("across the new year: 31 December is Yesterday on 1 January, the 30th carries its year", () => {
    const now = new Date(2027, 0, 1, 8, 0);
    expect(labels(now, ["2026-12-31T22:00:00-05:00", "2026-12-30T10:00:00-05:00"])).toEqual([
      ["Yesterday", ["d0"]],
      ["Wed, Dec 30, 2026", ["d1"]],
    ]);
  });

  it("yesterday is a calendar step back over a clock change, not 24 hours", () => {
    // 8 March 2026 is 23 hours long here; half past midnight on the 9th
    // minus 24 hours would land on the 7th.
    const now = new Date(2026, 2, 9, 0, 30);
    expect(labels(now, ["2026-03-08T00:15:00-05:00", "2026-03-07T23:50:00-05:00"])).toEqual([
      ["Yesterday", ["d0"]],
      ["Sat, Mar 7", ["d1"]],
    ]);
  });

  it.each([
    [
      "joins the oldest day",
      ["soon", "2026-06-10T08:00:00", "", "2026-06-01T12:00:00"],
      [
        ["Today", ["d1"]],
        ["Mon, Jun 1", ["d3", "d0", "d2"]],
      ],
    ],
    ["with no readable time, forms one group under the oldest heading", ["soon", ""], [["Earlier", ["d0", "d1"]]]],
  ])("a task whose time cannot be read %s", (_case, times, groups) => {
    expect(labels(new Date(2026, 5, 10, 9, 0), times)).toEqual(groups);
  });

  it("leaves the tasks given unsorted", () => {
    const tasks = [makeTask({ updated_at: "2026-01-01T00:00:00Z" }), makeTask({ updated_at: "2026-02-01T00:00:00Z" })];
    const before = tasks.map((task) => task.id);
    groupByDay(tasks, new Date(2026, 5, 1));
    expect(tasks.map((task) => task.id)).toEqual(before);
  });
});
