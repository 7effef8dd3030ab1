import { describe, expect, it } from "vitest";
import { fallbackKind, nudgeKindLabel, nudgeKinds } from "./kinds";
import { stripMarkdown } from "./stripMarkdown";

describe("stripMarkdown", () => {
  it.each([
    ["## Plan", "Plan"],
    ["- **Write** the [report](https://x.example/r)", "Write the report"],
    ["use my_var_name and __init__ here", "use my_var_name and init here"],
    ["1) first step", "first step"],
    ["12. twelfth", "twelfth"],
    ["> quoted", "quoted"],
    ["\t* starred item", "starred item"],
    ["![chart](c.png) and `code` and ~~old~~", "chart and code and old"],
    ["*soft* and _soft_ and __strong__", "soft and soft and strong"],
    ["a * b * c stays", "a * b * c stays"],
    ["2 * 3 = 6", "2 * 3 = 6"],
    ["- - two marks", "- two marks"],
    ["#no-blank stays", "#no-blank stays"],
    ["**bold\nacross** lines stay", "**bold\nacross** lines stay"],
    ["line one\n# two\n- three", "line one\ntwo\nthree"],
    ["snake_case_word_", "snake_case_word_"],
  ])("%j gives %j", (text, plain) => {
    expect(stripMarkdown(text)).toBe(plain);
  });
});

describe("nudge kinds", () => {
  it("labels the known kinds and makes a label for others", () => {
    expect(nudgeKindLabel("side_task")).toBe("Side task");
    expect(nudgeKindLabel("next_task")).toBe("What's next");
    expect(nudgeKindLabel("focus_drift")).toBe("Focus drift");
    expect(nudgeKindLabel("toString")).toBe("ToString");
  });

  it("gives every known kind its palette colours and others the neutral look", () => {
    expect(nudgeKinds.distraction_alert).toMatchObject({
      fill: "var(--color-goal-peach)",
      ink: "var(--color-nudge-peach-ink)",
    });
    expect(fallbackKind("x")).toMatchObject({ fill: "rgb(0 0 0 / 0.05)", ink: "var(--color-text-secondary)" });
    expect(Object.keys(nudgeKinds)).toHaveLength(9);
  });
});
