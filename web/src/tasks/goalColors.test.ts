import { describe, expect, it } from "vitest";
import { assignGoalColors, goalPalette, goalsWithColors, startSlot } from "./goalColors";
import type { Goal, GoalStatus } from "./records";

function goal(id: string, created_at: string, status: GoalStatus = "active"): Goal {
  return { id, title: `Goal ${id}`, description: null, target_date: null, status, created_at };
}

const day = (n: number) => `2025-03-${String(n).padStart(2, "0")}T10:00:00Z`;
const colorNames = (goals: Goal[]) => {
  const colors = assignGoalColors(goals);
  return goals.map((g) => colors.get(g.id)!.name);
};

describe("startSlot", () => {
  it.each([
    ["00000000-aaaa", 0],
    ["00000008-aaaa", 0],
    ["00000010-aaaa", 0],
    ["0000000f", 7],
    ["0000000A", 2],
    ["c", 4],
    // Only up to eight leading digits count: 0x12345678 is 0 modulo 8.
    ["123456789", 0],
    ["12345679zz", 1],
    // Text that `parseInt` would read as a number still starts at slot 0 or reads only its leading digits.
    ["0x7", 0],
    ["-3", 0],
    [" 7", 0],
    ["g7", 0],
    ["7g5", 7],
    ["", 0],
  ])("%j starts at slot %i", (id, slot) => {
    expect(startSlot(id)).toBe(slot);
  });
});

describe("assignGoalColors", () => {
  it("ids reading 0, 8 and 16 created in that order get peach, butter, sage", () => {
    const goals = [goal("00000000", day(1)), goal("00000008", day(2)), goal("00000010", day(3))];
    expect(colorNames(goals)).toEqual(["peach", "butter", "sage"]);
  });

  it("nine goals that all start at slot 0: the first eight cover the palette, the ninth starts again", () => {
    const goals = Array.from({ length: 9 }, (_, index) => goal(`z${index}`, day(index + 1)));
    expect(colorNames(goals)).toEqual(["peach", "butter", "sage", "mint", "sky", "periwinkle", "lilac", "rose", "peach"]);
  });

  it("follows creation time, not the service's order, and wraps past slot 7", () => {
    // Start slots 7, 7, 0: the second goal by creation wraps to 0, the third moves on to 1.
    const goals = [goal("00", day(3)), goal("07", day(1)), goal("f", day(2))];
    expect(colorNames(goals)).toEqual(["butter", "rose", "peach"]);
  });

  it("equal or unreadable creation times fall back to the ids", () => {
    const same = [goal("b", day(1)), goal("a", day(1))];
    // "a" first: slot 2 (a = 10); "b" (11 → 3).
    expect(colorNames(same)).toEqual(["mint", "sage"]);
    const clash = [goal("z2", day(1)), goal("z1", day(1))];
    // Both start at 0: "z1" sorts first and gets peach.
    expect(colorNames(clash)).toEqual(["butter", "peach"]);
    const unreadable = [goal("z2", "not a time"), goal("z1", day(5))];
    expect(colorNames(unreadable)).toEqual(["butter", "peach"]);
  });

  it("a new goal created last never changes older colours; the status plays no part", () => {
    const older = [goal("3", day(1)), goal("3b", day(2), "completed"), goal("33", day(3), "paused")];
    const before = colorNames(older);
    const after = colorNames([...older, goal("3c", day(4))]);
    expect(after.slice(0, 3)).toEqual(before);
    expect(colorNames(older.map((g) => ({ ...g, status: "active" as const })))).toEqual(before);
  });

  it("palette entries are the theme's goal tokens", () => {
    expect(goalPalette.map((color) => color.name)).toEqual(["peach", "butter", "sage", "mint", "sky", "periwinkle", "lilac", "rose"]);
    expect(goalPalette[3]).toEqual({
      name: "mint",
      fill: "var(--color-goal-mint)",
      ink: "var(--color-goal-mint-ink)",
    });
  });
});

describe("goalsWithColors", () => {
  it("orders active, paused, completed, keeping the service's order within a status", () => {
    const goals = [
      goal("1", day(1), "completed"),
      goal("2", day(2), "paused"),
      goal("3", day(3)),
      goal("4", day(4), "completed"),
      goal("5", day(5)),
    ];
    const shown = goalsWithColors(goals);
    expect(shown.map((g) => g.id)).toEqual(["3", "5", "2", "1", "4"]);
    const colors = assignGoalColors(goals);
    for (const g of shown) expect(g.color).toBe(colors.get(g.id));
  });
});
