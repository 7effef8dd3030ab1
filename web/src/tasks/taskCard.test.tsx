import { QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { setAccessToken } from "../api/session";
import { queryClient } from "../app/queryClient";
import { deferred, installFakeService, json, type Reply } from "../testing/fakeService";
import { TaskCard } from "./TaskCard";
import type { Task } from "./records";
import { coloredGoals, makeGoal, makeTask } from "./testData";

const goals = coloredGoals(makeGoal({ id: "g1", title: "A long goal title for the chip" }));

async function renderCard(
  task: Task,
  options: { showGoal?: boolean; lifted?: boolean; routes?: Record<string, Reply | (() => Reply | Promise<Reply>)> } = {},
) {
  setAccessToken("at");
  const service = installFakeService({
    [`GET /tasks/${task.id}/comments`]: json(200, []),
    "GET /tasks": json(200, [task]),
    ...options.routes,
  });
  const onEdit = vi.fn();
  const onGrab = vi.fn();
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;
  render(
    <TaskCard task={task} goals={goals} showGoal={options.showGoal ?? false} onEdit={onEdit} onGrab={onGrab} lifted={options.lifted ?? false} />,
    { wrapper },
  );
  // The actions show while the pointer is over the card.
  await userEvent.hover(screen.getByRole("article"));
  return { service, onEdit, onGrab };
}

const button = (name: string) => screen.queryByRole("button", { name });

describe("arrows", () => {
  it.each([
    ["pending", null, "Move to In Progress", "in_progress"],
    ["in_progress", "Move to To-Do", "Move to Done", "done"],
    ["done", "Move to In Progress", null, null],
    ["blocked", "Move to To-Do", "Move to In Progress", "in_progress"],
  ] as const)("a %s task: back %j, forward %j", async (status, back, forward, forwardStatus) => {
    const { service } = await renderCard(makeTask({ id: "t1", status }), { routes: { "PATCH /tasks/t1": json(200, {}) } });
    const footerArrows = screen.getAllByRole("button").slice(0, 2);
    expect(footerArrows.map((arrow) => arrow.getAttribute("title"))).toEqual([back, forward]);
    // An arrow without a target has no tooltip, but still a name.
    expect(footerArrows.map((arrow) => arrow.getAttribute("aria-label"))).toEqual([back ?? "Move back", forward ?? "Move forward"]);
    expect(footerArrows.map((arrow) => (arrow as HTMLButtonElement).disabled)).toEqual([back === null, forward === null]);
    if (!forwardStatus) return;
    await userEvent.click(footerArrows[1]);
    await waitFor(() => expect(service.sent("PATCH /tasks/t1")[0]?.body).toEqual({ status: forwardStatus }));
  });
});

describe("actions and chips per status", () => {
  it("shows the actions only while the pointer is over the card", async () => {
    await renderCard(makeTask());
    expect(button("Edit task")).toBeInTheDocument();
    await userEvent.unhover(screen.getByRole("article"));
    expect(button("Edit task")).not.toBeInTheDocument();
    // The arrows stay.
    expect(screen.getByTitle("Move to In Progress")).toBeInTheDocument();
  });

  it("the focus on the card itself, as the board gives it after a keyboard move, keeps no actions once the pointer leaves", async () => {
    await renderCard(makeTask());
    const article = screen.getByRole("article");
    article.tabIndex = -1;
    act(() => article.focus());
    await userEvent.unhover(screen.getByRole("article"));
    expect(button("Edit task")).not.toBeInTheDocument();
  });

  it.each([
    ["a pointer passing over in one go leaves none", false, ["pointerLeave", "pointerEnter", "pointerLeave"], false],
    ["a pointer coming back in one go keeps them", false, ["pointerLeave", "pointerEnter"], true],
    ["a lifted card keeps them when the pointer leaves", true, ["pointerLeave"], true],
  ] as const)("actions follow the pointer a task later: %s", async (_case, lifted, events, shown) => {
    await renderCard(makeTask(), { lifted });
    const article = screen.getByRole("article");
    for (const event of events) fireEvent[event](article);
    // Nothing changes within the frame the pointer moved in.
    expect(button("Edit task")).toBeInTheDocument();
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(button("Edit task") !== null).toBe(shown);
  });

  it.each([
    ["pending", true, true],
    ["in_progress", true, true],
    ["blocked", false, true],
    ["done", false, false],
  ] as const)("a %s task offers Mark blocked: %s, Mark done: %s", async (status, blocked, done) => {
    await renderCard(makeTask({ status }));
    expect(button("Mark blocked") !== null).toBe(blocked);
    expect(button("Mark done") !== null).toBe(done);
    expect(button("Comments")).toBeInTheDocument();
    expect(button("Edit task")).toBeInTheDocument();
    expect(button("Delete")).toBeInTheDocument();
  });

  it.each([
    ["pending", true],
    ["done", false],
  ] as const)("a past due date on a %s task is overdue: %s; a done title is struck through", async (status, overdue) => {
    await renderCard(makeTask({ status, title: "File taxes", due_date: "2020-04-15" }));
    expect(screen.getByText("Apr 15").classList.contains("text-danger")).toBe(overdue);
    expect(screen.getByText("File taxes").classList.contains("line-through")).toBe(!overdue);
  });

  it.each([
    ["a calendar date", "2020-04-15", "Apr 15"],
    ["a full time", "2026-07-04T12:00:00Z", "Jul 4"],
    ["text that is no date", "someday", null],
    ["a calendar date that does not exist", "2026-13-45", null],
  ])("a due date that is %s shows %j in its chip", async (_case, due_date, chip) => {
    await renderCard(makeTask({ due_date }));
    const calendarChip = screen.getByRole("article").querySelector(".lucide-calendar")?.parentElement;
    expect(calendarChip?.textContent ?? null).toBe(chip);
    expect(screen.queryByText(/Invalid Date/)).not.toBeInTheDocument();
  });

  it.each([
    ["high", "High"],
    ["medium", "Med"],
    ["low", "Low"],
  ] as const)("priority %s reads %s", async (priority, label) => {
    await renderCard(makeTask({ priority }));
    expect(screen.getByText(label)).toBeInTheDocument();
  });

  it.each([
    [true, "g1", true],
    [false, "g1", false],
    [true, "deleted", false],
  ])("showGoal %s with goal %s shows the goal chip: %s", async (showGoal, goalId, shown) => {
    await renderCard(makeTask({ goal_id: goalId }), { showGoal });
    expect(screen.queryByText("A long goal title for the chip") !== null).toBe(shown);
  });

  it("Mark blocked and Mark done send the status; edit calls onEdit; lifted fades the card", async () => {
    const { service, onEdit } = await renderCard(makeTask({ id: "t1" }), { lifted: true, routes: { "PATCH /tasks/t1": json(200, {}) } });
    await userEvent.click(button("Mark blocked")!);
    await userEvent.click(button("Mark done")!);
    await userEvent.click(button("Edit task")!);
    await waitFor(() =>
      expect(service.sent("PATCH /tasks/t1").map((request) => request.body)).toEqual([{ status: "blocked" }, { status: "done" }]),
    );
    expect(onEdit).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("article")).toHaveClass("opacity-40");
  });

  it("delete arms first, disarms when it loses the focus, and deletes on the second click", async () => {
    const { service } = await renderCard(makeTask({ id: "t1" }), { routes: { "DELETE /tasks/t1": json(204) } });
    await userEvent.click(button("Delete")!);
    expect(button("Click again to confirm")).toBeInTheDocument();
    await userEvent.click(document.body);
    expect(button("Delete")).toBeInTheDocument();
    await userEvent.click(button("Delete")!);
    await userEvent.click(button("Click again to confirm")!);
    await waitFor(() => expect(service.sent("DELETE /tasks/t1")).toHaveLength(1));
  });

  it("the card hands every pointer-down to onGrab", async () => {
    const { onGrab } = await renderCard(makeTask());
    await userEvent.pointer({ keys: "[MouseLeft>]", target: screen.getByRole("article") });
    expect(onGrab).toHaveBeenCalledTimes(1);
  });
});

describe("comments", () => {
  const stored = [{ id: "c1", body: "First thoughts", created_at: "2026-01-05T15:07:00" }];

  it("shows the count before the panel opens, lists comments with their time, saves with Enter and stays open", async () => {
    let comments = stored;
    const { service } = await renderCard(makeTask({ id: "t1" }), {
      routes: {
        "GET /tasks/t1/comments": () => json(200, comments),
        "POST /tasks/t1/comments": () => {
          comments = [...comments, { id: "c2", body: "Done now", created_at: "2026-01-06T09:00:00" }];
          return json(201, comments[1]);
        },
      },
    });
    const toggle = screen.getByTitle("Comments");
    await waitFor(() => expect(toggle).toHaveTextContent("1"));
    expect(toggle).toHaveAccessibleName("Comments, 1");
    await userEvent.click(toggle);
    const panel = screen.getByPlaceholderText("Write a comment...").closest("[data-no-drag]") as HTMLElement;
    expect(within(panel).getByText("First thoughts")).toBeInTheDocument();
    expect(within(panel).getByText(/^Jan 5, 3:07\sPM$/)).toBeInTheDocument();
    expect(within(panel).getByRole("button", { name: "Save" })).toBeDisabled();
    await userEvent.type(screen.getByPlaceholderText("Write a comment..."), "  Done now  {Enter}");
    await waitFor(() => expect(screen.getByPlaceholderText("Write a comment...")).toHaveValue(""));
    expect(service.sent("POST /tasks/t1/comments")[0].body).toEqual({ body: "Done now" });
    expect(await within(panel).findByText("Done now")).toBeInTheDocument();
    await waitFor(() => expect(toggle).toHaveTextContent("2"));
    expect(toggle).toHaveAccessibleName("Comments, 2");
  });

  it("a failed save keeps the text; Escape empties the field and closes the panel", async () => {
    const answer = deferred<Reply>();
    await renderCard(makeTask({ id: "t1" }), { routes: { "POST /tasks/t1/comments": () => answer.promise } });
    await userEvent.click(button("Comments")!);
    const field = screen.getByPlaceholderText("Write a comment...");
    await userEvent.type(field, "Keep me");
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    answer.resolve(json(500, { detail: "boom" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Save" })).toBeEnabled());
    expect(field).toHaveValue("Keep me");
    await userEvent.type(field, "{Escape}");
    expect(screen.queryByPlaceholderText("Write a comment...")).not.toBeInTheDocument();
    await userEvent.click(button("Comments")!);
    expect(screen.getByPlaceholderText("Write a comment...")).toHaveValue("");
  });
});
