import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { setAccessToken } from "../api/session";
import { installFakeService, json } from "../testing/fakeService";
import { renderWithProviders } from "../testing/renderRoutes";
import { SegmentedControl } from "../ui/SegmentedControl";
import { DuplicateNotice } from "./DuplicateNotice";
import { GoalBar } from "./GoalBar";
import { GoalCard } from "./GoalCard";
import { GoalForm } from "./GoalForm";
import { GoalGlyph, RING_CIRCUMFERENCE } from "./GoalGlyph";
import { coloredGoals, makeGoal } from "./testData";

const [activeGoal] = coloredGoals(makeGoal({ id: "g1", title: "Ship the app" }));

describe("GoalGlyph", () => {
  it.each([
    ["no progress", undefined, null],
    ["no counted task", { done: 0, total: 0 }, null],
    ["none done", { done: 0, total: 3 }, null],
    ["a quarter", { done: 1, total: 4 }, RING_CIRCUMFERENCE * 0.75],
    ["all done", { done: 2, total: 2 }, 0],
  ])("an active goal with %s draws the arc offset %s", (_name, progress, offset) => {
    const { container } = render(<GoalGlyph goal={activeGoal} progress={progress} />);
    const arc = container.querySelector("[data-arc]");
    // The faint full circle is always there.
    expect(container.querySelectorAll("circle")).toHaveLength(offset === null ? 1 : 2);
    if (offset === null) return;
    expect(Number(arc!.getAttribute("stroke-dashoffset"))).toBeCloseTo(offset, 6);
    expect(Number(arc!.getAttribute("stroke-dasharray"))).toBeCloseTo(31.416, 3);
    expect(arc).toHaveAttribute("transform", "rotate(-90 7 7)");
  });

  it.each([
    ["completed", "lucide-circle-check"],
    ["paused", "lucide-circle-pause"],
  ] as const)("a %s goal shows its icon in the goal's ink", (status, iconClass) => {
    const { container } = render(<GoalGlyph goal={{ ...activeGoal, status }} progress={{ done: 1, total: 2 }} />);
    const icon = container.querySelector("svg")!;
    expect(icon).toHaveClass(iconClass);
    expect(icon.getAttribute("style")).toContain(activeGoal.color.ink);
  });

  it("no goal gives the dashed circle", () => {
    const { container } = render(<GoalGlyph goal={null} />);
    expect(container.querySelector("svg")).toHaveClass("lucide-circle-dashed");
  });
});

describe("SegmentedControl", () => {
  it("marks the selected pill pressed and reports every click, also on the selected one", async () => {
    const onChange = vi.fn();
    const options = [
      { value: "a", label: "Alpha" },
      { value: "b", label: "Beta" },
    ];
    render(<SegmentedControl options={options} selected="a" onChange={onChange} />);
    expect(screen.getByRole("button", { name: "Alpha" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "Beta" })).toHaveAttribute("aria-pressed", "false");
    await userEvent.click(screen.getByRole("button", { name: "Alpha" }));
    await userEvent.click(screen.getByRole("button", { name: "Beta" }));
    expect(onChange.mock.calls).toEqual([["a"], ["b"]]);
  });
});

describe("DuplicateNotice", () => {
  const existing = [
    { id: "x", title: "Write report", status: "in_progress" },
    { id: "y", title: "Write reports", status: "done" },
  ];
  it.each([
    ["duplicate_title", "task", "This task already exists:"],
    ["similar_title", "goal", "You already have a similar goal:"],
  ] as const)("%s for a %s reads %j and lists the clashes", (code, kind, heading) => {
    render(<DuplicateNotice detail={{ code, existing }} kind={kind} busy={false} onShowExisting={() => {}} onCreateAnyway={() => {}} />);
    expect(screen.getByRole("alert")).toHaveTextContent(heading);
    expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual(["“Write report” (in progress)", "“Write reports” (done)"]);
  });

  it("reads Creating... and is disabled while busy", () => {
    render(
      <DuplicateNotice detail={{ code: "similar_title", existing }} kind="task" busy onShowExisting={() => {}} onCreateAnyway={() => {}} />,
    );
    expect(screen.getByRole("button", { name: "Creating..." })).toBeDisabled();
  });
});

describe("GoalForm", () => {
  const clash = { code: "duplicate_title", existing: [{ id: "old", title: "Run", status: "active" }] };

  it("creating: a duplicate warning, then Create anyway sends the same body with force in the path", async () => {
    setAccessToken("at");
    let creates = 0;
    const service = installFakeService({
      "POST /goals": () => (++creates === 1 ? json(409, { detail: clash }) : json(201, makeGoal())),
      "GET /goals": json(200, []),
    });
    const onClose = vi.fn();
    renderWithProviders(<GoalForm onClose={onClose} />);
    expect(screen.getByPlaceholderText("Goal title")).toHaveFocus();
    await userEvent.type(screen.getByPlaceholderText("Goal title"), "  Run  ");
    fireEvent.input(screen.getByLabelText("Target date"), { target: { value: "2026-05-01" } });
    await userEvent.click(screen.getByRole("button", { name: "Create" }));
    expect(await screen.findByText("This goal already exists:")).toBeInTheDocument();
    expect(screen.queryByText(/Couldn't/)).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Create anyway" }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(service.sent("POST /goals").map((request) => [request.path, request.body])).toEqual([
      ["/goals", { title: "Run", target_date: "2026-05-01" }],
      ["/goals?force=true", { title: "Run", target_date: "2026-05-01" }],
    ]);
  });

  it("Show me the existing one names the first clash, then closes", async () => {
    setAccessToken("at");
    installFakeService({ "POST /goals": json(409, { detail: clash }) });
    const onClose = vi.fn();
    const onShowExisting = vi.fn();
    renderWithProviders(<GoalForm onClose={onClose} onShowExisting={onShowExisting} />);
    await userEvent.type(screen.getByPlaceholderText("Goal title"), "Run{Enter}");
    await userEvent.click(await screen.findByRole("button", { name: "Show me the existing one" }));
    expect(onShowExisting).toHaveBeenCalledWith("old");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("an empty title sends nothing", async () => {
    const service = installFakeService({});
    renderWithProviders(<GoalForm onClose={() => {}} />);
    await userEvent.type(screen.getByPlaceholderText("Goal title"), "   ");
    fireEvent.submit(screen.getByRole("button", { name: "Create" }).closest("form")!);
    expect(service.requests).toEqual([]);
  });

  it.each([
    ["a server fault on create", undefined, 500, clash, "Couldn't create the goal. Please try again."],
    ["a 409 on an edit", makeGoal({ id: "g9", title: "Old" }), 409, clash, "Couldn't save the goal. Please try again."],
    ["a 409 on create without existing", undefined, 409, { code: "similar_title" }, "Couldn't create the goal. Please try again."],
    [
      "a 409 on create whose existing is no list",
      undefined,
      409,
      { code: "similar_title", existing: { id: "old" } },
      "Couldn't create the goal. Please try again.",
    ],
  ])("%s shows the error line", async (_name, goal, status, detail, text) => {
    setAccessToken("at");
    installFakeService({
      "POST /goals": json(status, { detail }),
      "PATCH /goals/g9": json(status, { detail }),
    });
    renderWithProviders(<GoalForm goal={goal} onClose={() => {}} />);
    await userEvent.type(screen.getByPlaceholderText("Goal title"), "x{Enter}");
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: goal ? "Save" : "Create" })).toBeEnabled();
  });

  it.each([
    ["an untouched date is not sent; a cleared description is null", "2026-03-01", { title: "New", description: null }],
    ["a cleared date is null", "", { title: "New", description: null, target_date: null }],
    ["a changed date is sent", "2026-04-02", { title: "New", description: null, target_date: "2026-04-02" }],
  ])("editing: %s", async (_name, date, body) => {
    setAccessToken("at");
    const service = installFakeService({ "PATCH /goals/g9": json(200, {}), "GET /goals": json(200, []) });
    const onClose = vi.fn();
    const goal = makeGoal({ id: "g9", title: "Old", description: "Why", target_date: "2026-03-01" });
    renderWithProviders(<GoalForm goal={goal} onClose={onClose} />);
    expect(screen.getByLabelText("Target date")).toHaveValue("2026-03-01");
    await userEvent.clear(screen.getByPlaceholderText("Goal title"));
    await userEvent.type(screen.getByPlaceholderText("Goal title"), "New");
    await userEvent.clear(screen.getByPlaceholderText("Description (optional)"));
    fireEvent.input(screen.getByLabelText("Target date"), { target: { value: date } });
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(service.sent("PATCH /goals/g9")[0].body).toEqual(body);
  });
});

describe("GoalCard", () => {
  it.each([
    [undefined, "No tasks yet"],
    [{ done: 1, total: 1 }, "1 of 1 task done"],
    [{ done: 0, total: 2 }, "0 of 2 tasks done"],
  ])("progress %j reads %j", (progress, text) => {
    renderWithProviders(<GoalCard goal={activeGoal} progress={progress} onClose={() => {}} />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it.each([
    ["2026-03-05", "No tasks yet · Due Mar 5"],
    ["someday", "No tasks yet"],
    [null, "No tasks yet"],
  ])("a target date %j gives the line %j", (target_date, line) => {
    renderWithProviders(<GoalCard goal={{ ...activeGoal, target_date }} progress={undefined} onClose={() => {}} />);
    expect(
      screen
        .getByText(/^No tasks yet/)
        .textContent?.replace(/\s+/g, " ")
        .trim(),
    ).toBe(line);
  });

  it.each([
    ["active", true],
    ["completed", false],
  ] as const)("a past target date of a %s goal is drawn as overdue: %s", (status, overdue) => {
    const goal = { ...activeGoal, status, target_date: "2020-01-05" };
    renderWithProviders(<GoalCard goal={goal} progress={undefined} onClose={() => {}} />);
    expect(screen.getByText("Due Jan 5").classList.contains("text-danger")).toBe(overdue);
  });

  it("the status pills send the status; delete arms, disarms on blur, then deletes on the second click", async () => {
    setAccessToken("at");
    const service = installFakeService({
      "PATCH /goals/g1": json(200, {}),
      "DELETE /goals/g1": json(204),
      "GET /goals": json(200, []),
      "GET /tasks": json(200, []),
    });
    renderWithProviders(<GoalCard goal={activeGoal} progress={undefined} onClose={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Paused" }));
    await waitFor(() => expect(service.sent("PATCH /goals/g1")[0]?.body).toEqual({ status: "paused" }));

    const trash = screen.getByRole("button", { name: "Delete goal. Its tasks are kept." });
    await userEvent.click(trash);
    expect(trash).toHaveTextContent("Delete goal?");
    await userEvent.click(screen.getByText("No tasks yet"));
    expect(trash).not.toHaveTextContent("Delete goal?");
    await userEvent.click(trash);
    expect(service.sent("DELETE /goals/g1")).toHaveLength(0);
    await userEvent.click(trash);
    await waitFor(() => expect(service.sent("DELETE /goals/g1")).toHaveLength(1));
  });

  it("Edit goal puts the form in the card's place until it closes", async () => {
    renderWithProviders(<GoalCard goal={activeGoal} progress={undefined} onClose={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Edit goal" }));
    expect(screen.getByPlaceholderText("Goal title")).toHaveValue("Ship the app");
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("button", { name: "Show all tasks" })).toBeInTheDocument();
  });
});

describe("GoalBar", () => {
  const goals = coloredGoals(
    makeGoal({ id: "a", title: "Alpha", created_at: "2025-01-01T00:00:00Z" }),
    makeGoal({ id: "b", title: "Beta", status: "completed", created_at: "2025-01-02T00:00:00Z" }),
    makeGoal({ id: "c", title: "Gamma", status: "completed", created_at: "2025-01-03T00:00:00Z" }),
  );
  const chipNames = () =>
    within(document.querySelector("[data-tour='goals']") as HTMLElement)
      .getAllByRole("button")
      .map((button) => button.textContent);

  it("hides completed goals until asked, keeps a focused completed goal, and shows counts", async () => {
    const progress = new Map([["a", { done: 1, total: 3 }]]);
    const { rerender } = render(<GoalBar goals={goals} progress={progress} focusedId={null} onFocus={() => {}} />);
    expect(chipNames()).toEqual(["Alpha1/3", "2 completed"]);
    await userEvent.click(screen.getByRole("button", { name: "2 completed" }));
    expect(chipNames()).toEqual(["Alpha1/3", "Beta", "Gamma", "Hide completed"]);
    await userEvent.click(screen.getByRole("button", { name: "Hide completed" }));
    rerender(<GoalBar goals={goals} progress={progress} focusedId="c" onFocus={() => {}} />);
    expect(chipNames()).toEqual(["Alpha1/3", "Gamma", "2 completed"]);
    expect(screen.getByRole("button", { name: "Gamma" })).toHaveAttribute("aria-pressed", "true");
  });

  it("a chip focuses its goal, or clears the focus when it is the focused one", async () => {
    const onFocus = vi.fn();
    const { rerender } = render(<GoalBar goals={goals} progress={new Map()} focusedId={null} onFocus={onFocus} />);
    await userEvent.click(screen.getByRole("button", { name: "Alpha" }));
    rerender(<GoalBar goals={goals} progress={new Map()} focusedId="a" onFocus={onFocus} />);
    await userEvent.click(screen.getByRole("button", { name: "Alpha" }));
    expect(onFocus.mock.calls).toEqual([["a"], [null]]);
  });

  it("without goals it says how goals work", () => {
    render(<GoalBar goals={[]} progress={new Map()} focusedId={null} onFocus={() => {}} />);
    expect(screen.getByText("None yet. Tasks group under the goal they serve.")).toBeInTheDocument();
  });
});
