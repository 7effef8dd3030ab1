import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { setAccessToken } from "../api/session";
import { installFakeService, json, type Route } from "../testing/fakeService";
import { renderWithProviders } from "../testing/renderRoutes";
import { ALWAYS_DRAWN_CARDS, FIRST_CARDS } from "./BoardColumn";
import { TaskBoard } from "./TaskBoard";
import type { Goal, Task } from "./records";
import { makeGoal, makeTask } from "./testData";

const write = makeGoal({ id: "g-write", title: "Write book", created_at: "2025-01-01T00:00:00Z" });
const fit = makeGoal({ id: "g-fit", title: "Get fit", created_at: "2025-01-02T00:00:00Z" });
const done = makeGoal({ id: "g-done", title: "Old goal", status: "completed", created_at: "2025-01-03T00:00:00Z" });
const other = makeGoal({ id: "g-other", title: "Learn Dutch", created_at: "2025-01-04T00:00:00Z" });

const now = new Date().toISOString();
const boardTasks = [
  makeTask({ id: "draft", title: "Draft chapter", goal_id: "g-write" }),
  makeTask({ id: "run", title: "Run 5k", goal_id: "g-fit", status: "in_progress" }),
  makeTask({ id: "loose", title: "Buy milk" }),
  makeTask({ id: "edit", title: "Edit chapter", goal_id: "g-write", status: "done", updated_at: now }),
  makeTask({ id: "stuck", title: "Call editor", goal_id: "g-write", status: "blocked" }),
  makeTask({ id: "gone", title: "Dropped idea", goal_id: "g-write", status: "dropped" }),
];

function renderBoard(tasks: Task[] = boardTasks, goals: Goal[] = [write, fit, done], routes: Record<string, Route> = {}) {
  setAccessToken("at");
  const service = installFakeService({
    "GET /tasks": json(200, tasks),
    "GET /goals": json(200, goals),
    ...Object.fromEntries(tasks.map((task) => [`GET /tasks/${task.id}/comments`, json(200, [])])),
    ...routes,
  });
  renderWithProviders(<TaskBoard />);
  return service;
}

const column = (name: string) => screen.getByRole("region", { name });
const cardTitles = (container: HTMLElement) =>
  within(container)
    .queryAllByRole("heading", { level: 4 })
    .map((h) => h.textContent);
/** Types into a field at once: what is typed is not what these tests are about. */
async function fill(field: HTMLElement, text: string) {
  await userEvent.click(field);
  await userEvent.paste(text);
}

/** The card titles of the whole board, columns and tray. */
const allCardTitles = () => screen.queryAllByRole("article").map((card) => within(card).getByRole("heading", { level: 4 }).textContent);

const trayToggle = () => screen.queryByRole("button", { name: /^Blocked/ });

describe("TaskBoard", () => {
  it("shows Loading... first, then the columns grouped by goal, Done by day with goal chips, and the tray", async () => {
    renderBoard();
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    await screen.findByText("Draft chapter");
    const todo = column("To-Do");
    expect(within(todo).getByRole("button", { name: "Write book 1" })).toHaveAttribute("title", "Show only Write book");
    expect(within(todo).getByText("No goal")).toBeInTheDocument();
    expect(cardTitles(todo)).toEqual(["Draft chapter", "Buy milk"]);
    expect(cardTitles(column("In Progress"))).toEqual(["Run 5k"]);
    const doneColumn = column("Done");
    expect(within(doneColumn).getByText("Today")).toBeInTheDocument();
    // Only the Done column's cards carry goal chips on a board grouped by goal.
    expect(within(doneColumn).getByText("Write book")).toBeInTheDocument();
    expect(within(todo).queryAllByText("Write book")).toHaveLength(1);
    expect(screen.queryByText("Dropped idea")).not.toBeInTheDocument();
    expect(trayToggle()).toHaveAttribute("aria-expanded", "false");
    expect(trayToggle()).toHaveTextContent("Blocked1");
  });

  it("focusing a goal narrows every column and the tray, ungroups them, and shows its card", async () => {
    renderBoard();
    await screen.findByText("Draft chapter");
    await userEvent.click(within(column("To-Do")).getByRole("button", { name: "Write book 1" }));
    expect(screen.getByRole("region", { name: "Write book" })).toHaveTextContent("1 of 3 tasks done");
    expect(cardTitles(column("To-Do"))).toEqual(["Draft chapter"]);
    expect(cardTitles(column("In Progress"))).toEqual([]);
    expect(within(column("In Progress")).getByText("No tasks")).toBeInTheDocument();
    expect(within(column("To-Do")).queryByText("No goal")).not.toBeInTheDocument();
    expect(within(column("Done")).queryByText("Write book")).not.toBeInTheDocument();
    // A new task starts under the focused goal.
    await userEvent.click(screen.getByRole("button", { name: "New Task" }));
    expect(screen.getByRole("combobox", { name: "Goal" })).toHaveValue("g-write");
    await userEvent.click(screen.getByRole("button", { name: "Show all tasks" }));
    expect(cardTitles(column("To-Do"))).toEqual(["Draft chapter", "Buy milk"]);
  });

  it("without goals the columns are flat lists and Done cards carry no goal chip", async () => {
    renderBoard([makeTask({ title: "Solo", goal_id: "g-write", status: "done", updated_at: now })], []);
    await screen.findByText("Solo");
    expect(screen.queryByText("No goal")).not.toBeInTheDocument();
    expect(screen.queryByText("Write book")).not.toBeInTheDocument();
    expect(trayToggle()).not.toBeInTheDocument();
  });

  it("deleting the goal that holds the focus shows every task again", async () => {
    let goals = [write, fit, done];
    renderBoard(boardTasks, goals, {
      "GET /goals": () => json(200, goals),
      "DELETE /goals/g-write": () => {
        goals = goals.filter((goal) => goal.id !== "g-write");
        return json(204);
      },
    });
    await screen.findByText("Draft chapter");
    await userEvent.click(screen.getByTitle("Write book"));
    expect(cardTitles(column("To-Do"))).toEqual(["Draft chapter"]);
    const goalCard = screen.getByRole("region", { name: "Write book" });
    await userEvent.click(within(goalCard).getByRole("button", { name: "Delete goal. Its tasks are kept." }));
    await userEvent.click(within(goalCard).getByRole("button", { name: /Delete goal/ }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Write book" })).not.toBeInTheDocument());
    await waitFor(() => expect(cardTitles(column("In Progress"))).toEqual(["Run 5k"]));
    expect(cardTitles(column("To-Do"))).toEqual(expect.arrayContaining(["Draft chapter", "Buy milk"]));
  });

  it("a column's first cards and their groups are drawn even out of sight; the rest are skipped there", async () => {
    const inGoal = (goalId: string, count: number) =>
      Array.from({ length: count }, (_, index) => makeTask({ id: `${goalId}-${index}`, title: `${goalId} ${index}`, goal_id: goalId }));
    // Groups of five: the last always drawn card falls inside the third group, the fourth starts after it.
    renderBoard([...inGoal("g-write", 5), ...inGoal("g-fit", 5), ...inGoal("g-done", 5), ...inGoal("g-other", 5)], [write, fit, done, other]);
    await screen.findByText("g-other 4");
    const cards = within(column("To-Do")).getAllByRole("article");
    expect(ALWAYS_DRAWN_CARDS).toBeGreaterThan(10);
    expect(ALWAYS_DRAWN_CARDS).toBeLessThan(15);
    const skipped = (element: Element) => element.classList.contains("[content-visibility:auto]");
    expect(cards.map(skipped)).toEqual([...Array(ALWAYS_DRAWN_CARDS).fill(false), ...Array(20 - ALWAYS_DRAWN_CARDS).fill(true)]);
    expect(cards.map((card) => skipped(card.parentElement!))).toEqual([...Array(15).fill(false), ...Array(5).fill(true)]);
  });

  it("clearing the focus draws a column's first cards at once and the rest after, as on opening", async () => {
    const tasks = Array.from({ length: 4 * FIRST_CARDS }, (_, index) =>
      makeTask({ id: `c${index}`, title: `Card ${index}`, goal_id: index % 4 === 0 ? "g-write" : "g-fit" }),
    );
    renderBoard(tasks, [write, fit]);
    // The columns fill in steps: seconds on a quiet machine, many on a busy one.
    const filling = { timeout: 60_000 };
    await screen.findByText(`Card ${4 * FIRST_CARDS - 1}`, {}, filling);
    await userEvent.click(screen.getByTitle("Write book"));
    await waitFor(() => expect(within(column("To-Do")).getAllByRole("article")).toHaveLength(FIRST_CARDS), filling);
    // Every card of the whole board in one go took seconds with thousands of tasks.
    fireEvent.click(screen.getByTitle("Write book"));
    expect(within(column("To-Do")).getAllByRole("article")).toHaveLength(FIRST_CARDS);
    await waitFor(() => expect(within(column("To-Do")).getAllByRole("article")).toHaveLength(4 * FIRST_CARDS), filling);
  }, 240_000);

  it("a list that failed to load shows empty columns and no tray", async () => {
    renderBoard([], [], { "GET /tasks": json(500, { detail: "down" }) });
    await waitFor(() => expect(screen.getAllByText("No tasks")).toHaveLength(3));
    expect(trayToggle()).not.toBeInTheDocument();
  });

  describe("hostile answers: the board still shows what fits and keeps working", () => {
    const kept = makeTask({ id: "kept", title: "Kept task", goal_id: "g-write" });
    const objectKey = (status: string) => ({ ...makeTask({ id: `odd-${status}`, title: `Odd ${status}` }), status });
    const noChips = "None yet. Tasks group under the goal they serve.";
    it.each([
      [
        "tasks with Object-key statuses",
        [...["toString", "constructor", "__proto__", "hasOwnProperty"].map(objectKey), kept],
        [write],
        ["Kept task"],
        ["Write book"],
      ],
      ["/tasks answering an object", { tasks: [kept] }, [write], [], ["Write book"]],
      ["/tasks answering a list holding null", [null, 4, kept], [write], ["Kept task"], ["Write book"]],
      ["/goals answering a string", [kept], "goals", ["Kept task"], []],
      [
        "a goal without an id and one with a numeric id",
        [kept],
        [{ ...fit, id: undefined }, { ...done, id: 42 }, write],
        ["Kept task"],
        ["Write book"],
      ],
      ["/goals answering null", [kept], null, ["Kept task"], []],
    ])("%s", async (_case, taskAnswer, goalAnswer, cards, chips) => {
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      renderBoard([kept], [], { "GET /tasks": json(200, taskAnswer), "GET /goals": json(200, goalAnswer) });
      await waitFor(() => expect(screen.queryByText("Loading...")).not.toBeInTheDocument());
      await waitFor(() => expect(allCardTitles()).toEqual(cards));
      if (chips.length > 0) expect(await screen.findByTitle(chips[0])).toBeInTheDocument();
      else await waitFor(() => expect(screen.getByText(noChips)).toBeInTheDocument());
      expect(screen.queryByText(/dropped|Invalid|undefined/)).not.toBeInTheDocument();
      // Nothing else is left broken: the task form still opens.
      await userEvent.click(screen.getByRole("button", { name: "New Task" }));
      expect(screen.getByPlaceholderText("Task title")).toHaveFocus();
      // One warning per list that had records to drop, never one per record.
      expect(warn.mock.calls.length).toBeLessThanOrEqual(2);
    });
  });

  it("the tray opens and closes; its cards show goal chips", async () => {
    renderBoard();
    await userEvent.click(await screen.findByRole("button", { name: /^Blocked/ }));
    expect(trayToggle()).toHaveAttribute("aria-expanded", "true");
    const card = screen.getByText("Call editor").closest("article")!;
    expect(within(card).getByText("Write book")).toBeInTheDocument();
    await userEvent.click(trayToggle()!);
    expect(screen.queryByText("Call editor")).not.toBeInTheDocument();
  });

  it("Cancel drops the duplicate warning: the form opens again without it", async () => {
    const clash = { code: "duplicate_title", existing: [{ id: "draft", title: "Draft chapter", status: "pending" }] };
    renderBoard(boardTasks, [write], { "POST /tasks": json(409, { detail: clash }) });
    await screen.findByText("Draft chapter");
    await userEvent.click(screen.getByRole("button", { name: "New Task" }));
    await fill(screen.getByPlaceholderText("Task title"), "Draft chapter");
    await userEvent.keyboard("{Enter}");
    expect(await screen.findByText("This task already exists:")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await userEvent.click(screen.getByRole("button", { name: "New Task" }));
    expect(screen.getByPlaceholderText("Task title")).toHaveValue("Draft chapter");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("creating: a duplicate warning, Create anyway with force, then the form empties and closes", async () => {
    const clash = { code: "similar_title", existing: [{ id: "stuck", title: "Call editor", status: "blocked" }] };
    let creates = 0;
    const service = renderBoard(boardTasks, [write, fit, done], {
      "POST /tasks": () => (++creates === 1 ? json(409, { detail: clash }) : json(201, makeTask())),
    });
    await screen.findByText("Draft chapter");
    await userEvent.click(screen.getByRole("button", { name: "New Task" }));
    expect(screen.getByPlaceholderText("Task title")).toHaveFocus();
    // The goal list offers completed goals too.
    expect(
      within(screen.getByRole("combobox", { name: "Goal" }))
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["No goal", "Write book", "Get fit", "Old goal"]);
    await fill(screen.getByPlaceholderText("Task title"), " Call the editor ");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Priority" }), "high");
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Goal" }), "g-fit");
    await userEvent.click(screen.getByRole("button", { name: "Create" }));
    expect(await screen.findByText("You already have a similar task:")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Create anyway" }));
    await waitFor(() => expect(screen.queryByPlaceholderText("Task title")).not.toBeInTheDocument());
    expect(service.sent("POST /tasks").map((request) => [request.path, request.body])).toEqual([
      ["/tasks", { title: "Call the editor", priority: "high", goal_id: "g-fit" }],
      ["/tasks?force=true", { title: "Call the editor", priority: "high", goal_id: "g-fit" }],
    ]);
    await userEvent.click(screen.getByRole("button", { name: "New Task" }));
    expect(screen.getByPlaceholderText("Task title")).toHaveValue("");
    expect(screen.getByRole("combobox", { name: "Priority" })).toHaveValue("medium");
  });

  it("Show me the existing one opens the tray for a blocked clash, clears the focus and closes the form; Cancel keeps the fields", async () => {
    const clash = { code: "duplicate_title", existing: [{ id: "stuck", title: "Call editor", status: "blocked" }] };
    renderBoard(boardTasks, [write, fit, done], { "POST /tasks": json(409, { detail: clash }) });
    await screen.findByText("Draft chapter");
    await userEvent.click(screen.getByTitle("Get fit"));
    await userEvent.click(screen.getByRole("button", { name: "New Task" }));
    await fill(screen.getByPlaceholderText("Task title"), "Call editor");
    await userEvent.keyboard("{Enter}");
    await userEvent.click(await screen.findByRole("button", { name: "Show me the existing one" }));
    expect(screen.queryByPlaceholderText("Task title")).not.toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Show all tasks" })).not.toBeInTheDocument();
    expect(trayToggle()).toHaveAttribute("aria-expanded", "true");
    expect(screen.getByText("Call editor")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "New Task" }));
    expect(screen.getByPlaceholderText("Task title")).toHaveValue("Call editor");
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await userEvent.click(screen.getByRole("button", { name: "New Task" }));
    expect(screen.getByPlaceholderText("Task title")).toHaveValue("Call editor");
  });

  it("a failed create that is no duplicate shows the error line and keeps what was typed", async () => {
    renderBoard(boardTasks, [], { "POST /tasks": json(500, { detail: "boom" }) });
    await screen.findByText("Draft chapter");
    await userEvent.click(screen.getByRole("button", { name: "New Task" }));
    await fill(screen.getByPlaceholderText("Task title"), "Anything");
    await userEvent.keyboard("{Enter}");
    expect(await screen.findByText("Couldn't create the task. Please try again.")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Task title")).toHaveValue("Anything");
  });

  it("New Goal and New Task close each other; the goal form's existing goal becomes the focus", async () => {
    const clash = { code: "duplicate_title", existing: [{ id: "g-fit", title: "Get fit", status: "active" }] };
    renderBoard(boardTasks, [write, fit, done], { "POST /goals": json(409, { detail: clash }) });
    await screen.findByText("Draft chapter");
    await userEvent.click(screen.getByRole("button", { name: "New Task" }));
    await userEvent.click(screen.getByRole("button", { name: "New Goal" }));
    expect(screen.queryByPlaceholderText("Task title")).not.toBeInTheDocument();
    await fill(screen.getByPlaceholderText("Goal title"), "Get fit");
    await userEvent.keyboard("{Enter}");
    await userEvent.click(await screen.findByRole("button", { name: "Show me the existing one" }));
    expect(screen.queryByPlaceholderText("Goal title")).not.toBeInTheDocument();
    expect(screen.getByRole("region", { name: "Get fit" })).toBeInTheDocument();
    expect(cardTitles(column("In Progress"))).toEqual(["Run 5k"]);
    expect(cardTitles(column("To-Do"))).toEqual([]);
  });

  it("the editor opens for a card and goes away when its task leaves the list", async () => {
    let tasks = boardTasks;
    const service = renderBoard(boardTasks, [write], {
      "GET /tasks": () => json(200, tasks),
      "DELETE /tasks/draft": () => {
        tasks = tasks.filter((task) => task.id !== "draft");
        return json(204);
      },
    });
    const card = (await screen.findByText("Draft chapter")).closest("article")!;
    await userEvent.hover(card);
    await userEvent.click(within(card).getByRole("button", { name: "Edit task" }));
    expect(screen.getByRole("dialog", { name: "Edit task" })).toBeInTheDocument();
    await userEvent.click(within(card).getByRole("button", { name: "Delete" }));
    await userEvent.click(within(card).getByRole("button", { name: "Click again to confirm" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(service.sent("DELETE /tasks/draft")).toHaveLength(1);
  });
});
