import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setAccessToken } from "../api/session";
import { queryClient } from "../app/queryClient";
import { installFakeService, json, type Reply } from "../testing/fakeService";
import { TaskEditor } from "./TaskEditor";
import type { Task } from "./records";
import { coloredGoals, makeGoal, makeTask } from "./testData";

const goals = coloredGoals(
  makeGoal({ id: "open", title: "Open goal", created_at: "2025-01-01T00:00:00Z" }),
  makeGoal({ id: "own", title: "Own finished goal", status: "completed", created_at: "2025-01-02T00:00:00Z" }),
  makeGoal({ id: "other", title: "Other finished goal", status: "completed", created_at: "2025-01-03T00:00:00Z" }),
);

/** An app root with a button that opens the editor, as the board does. */
function EditorHost({ task, onClose }: { task: Task; onClose: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open editor
      </button>
      {open && (
        <TaskEditor
          task={task}
          goals={goals}
          onClose={() => {
            setOpen(false);
            onClose();
          }}
        />
      )}
    </>
  );
}

afterEach(() => {
  document.getElementById("root")?.remove();
});

async function openEditor(task: Task, routes: Record<string, Reply> = {}) {
  setAccessToken("at");
  const service = installFakeService({ "GET /tasks": json(200, [task]), ...routes });
  const root = document.body.appendChild(document.createElement("div"));
  root.id = "root";
  const onClose = vi.fn();
  render(
    <QueryClientProvider client={queryClient}>
      <EditorHost task={task} onClose={onClose} />
    </QueryClientProvider>,
    { container: root },
  );
  const opener = screen.getByRole("button", { name: "Open editor" });
  await userEvent.click(opener);
  return { service, onClose, root, opener, dialog: screen.getByRole("dialog", { name: "Edit task" }) };
}

const task = makeTask({
  id: "t1",
  title: "Draft plan",
  description: "Outline",
  status: "in_progress",
  priority: "medium",
  goal_id: "own",
  due_date: "2026-02-10",
});

describe("TaskEditor", () => {
  it("is modal: outside the root, the root inert, the title focused; Escape closes and gives the focus back", async () => {
    const { root, opener, dialog, onClose, service } = await openEditor(task);
    expect(root.contains(dialog)).toBe(false);
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(root).toHaveAttribute("inert");
    expect(screen.getByRole("textbox", { name: "Title" })).toHaveFocus();
    await userEvent.keyboard("{Escape}");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(root).not.toHaveAttribute("inert");
    expect(opener).toHaveFocus();
    expect(service.sent("PATCH /tasks/t1")).toEqual([]);
  });

  it("starts from the task; medium reads Medium; offers open goals and the task's own completed goal", async () => {
    const { dialog } = await openEditor(task);
    expect(within(dialog).getByRole("textbox", { name: "Title" })).toHaveValue("Draft plan");
    expect(within(dialog).getByRole("textbox", { name: "Description" })).toHaveValue("Outline");
    expect(within(dialog).getByRole("combobox", { name: "Status" })).toHaveValue("in_progress");
    const priority = within(dialog).getByRole("group", { name: "Priority" });
    expect(within(priority).getByRole("button", { name: "Medium" })).toHaveAttribute("aria-pressed", "true");
    const goalList = within(dialog).getByRole("combobox", { name: "Goal" });
    expect(goalList).toHaveValue("own");
    expect(
      within(goalList)
        .getAllByRole("option")
        .map((option) => option.textContent),
    ).toEqual(["No goal", "Open goal", "Own finished goal"]);
    expect(within(dialog).getByLabelText("Due date")).toHaveValue("2026-02-10");
  });

  it.each([
    ["the date untouched: no due_date", "2026-02-10", {}],
    ["the date cleared: null", "", { due_date: null }],
    ["the date changed", "2026-03-01", { due_date: "2026-03-01" }],
  ])("saving with %s", async (_name, date, dueField) => {
    const { dialog, service, onClose } = await openEditor(task, { "PATCH /tasks/t1": json(200, task) });
    const title = within(dialog).getByRole("textbox", { name: "Title" });
    await userEvent.clear(title);
    await userEvent.type(title, "  Final plan ");
    await userEvent.clear(within(dialog).getByRole("textbox", { name: "Description" }));
    await userEvent.selectOptions(within(dialog).getByRole("combobox", { name: "Status" }), "blocked");
    await userEvent.click(within(dialog).getByRole("button", { name: "High" }));
    fireEvent.input(within(dialog).getByLabelText("Due date"), { target: { value: date } });
    await userEvent.type(title, "{Enter}");
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(service.sent("PATCH /tasks/t1")[0].body).toEqual({
      title: "Final plan",
      description: null,
      status: "blocked",
      priority: "high",
      goal_id: "own",
      ...dueField,
    });
  });

  it("a goal that is not among the goals opens as No goal and saves null", async () => {
    const orphan = { ...task, goal_id: "deleted" };
    const { dialog, service } = await openEditor(orphan, { "PATCH /tasks/t1": json(200, orphan) });
    expect(within(dialog).getByRole("combobox", { name: "Goal" })).toHaveValue("");
    await userEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(service.sent("PATCH /tasks/t1")[0]?.body).toMatchObject({ goal_id: null }));
  });

  it.each([
    ["a refused save", "Save", "PATCH /tasks/t1", "Couldn't save the task. Please try again."],
    ["a refused deletion", "Delete", "DELETE /tasks/t1", "Couldn't delete the task. Please try again."],
  ])("%s shows its error line and keeps the editor open", async (_name, action, route, text) => {
    const { dialog, onClose } = await openEditor(task, { [route]: json(500, { detail: "boom" }) });
    await userEvent.click(within(dialog).getByRole("button", { name: action }));
    if (action === "Delete") await userEvent.click(within(dialog).getByRole("button", { name: "Delete task?" }));
    expect(await within(dialog).findByText(text)).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("delete arms, is disarmed by losing the focus, and deletes and closes on the second click", async () => {
    const { dialog, service, onClose } = await openEditor(task, { "DELETE /tasks/t1": json(204) });
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await userEvent.click(within(dialog).getByRole("textbox", { name: "Title" }));
    expect(within(dialog).getByRole("button", { name: "Delete" })).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete task?" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(service.sent("DELETE /tasks/t1")).toHaveLength(1);
  });

  it.each(["Close", "Cancel"])("%s closes without saving, as does the backdrop", async (name) => {
    const { dialog, onClose, service } = await openEditor(task);
    await userEvent.type(within(dialog).getByRole("textbox", { name: "Title" }), " changed");
    await userEvent.click(within(dialog).getByRole("button", { name }));
    expect(onClose).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole("button", { name: "Open editor" }));
    expect(screen.getByRole("textbox", { name: "Title" })).toHaveValue("Draft plan");
    await userEvent.click(document.querySelector(".bg-black\\/45")!);
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(service.sent("PATCH /tasks/t1")).toEqual([]);
  });
});
