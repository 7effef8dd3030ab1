/*
 * The task board in Debian's chromium against the stand-in service: goals
 * and tasks made through the forms, duplicate warnings, goal focus, dragging
 * cards with real mouse moves, a refused move put back, the editor and
 * comments.
 */
import type { Locator, Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { card, focusCardControl, seedAccount, signInToBoard, type SeedGoal, type SeedTask } from "./boardSetup";
import { contrastOf } from "./contrast";
import { useSuite } from "./harness";

const suite = useSuite();

beforeEach(() => suite.service.reset());

async function boardWith(goals: SeedGoal[] = [], tasks: SeedTask[] = []) {
  const account = seedAccount(suite.service, goals, tasks);
  const testPage = await suite.open({ host: {}, viewport: { width: 1400, height: 900 } });
  await signInToBoard(testPage.page, account);
  return { ...testPage, data: account.data };
}

const column = (page: Page, name: string) => page.getByRole("region", { name, exact: true });
const statusOf = (data: { tasks: Array<{ title: string; status: string }> }, title: string) =>
  data.tasks.find((task) => task.title === title)?.status;

/** Whether the focus is on the element, waiting for the element to show. */
const holdsFocus = (target: Locator) => target.evaluate((element) => element === document.activeElement);

/** Presses the card, moves the mouse in small steps onto the target, and lets go. */
async function dragCard(page: Page, from: Locator, to: () => Locator) {
  const start = (await from.boundingBox())!;
  await page.mouse.move(start.x + start.width / 2, start.y + 12);
  await page.mouse.down();
  await page.mouse.move(start.x + start.width / 2 + 3, start.y + 12);
  await page.mouse.move(start.x + start.width / 2 + 10, start.y + 16, { steps: 3 });
  // The tray only shows once the drag has begun: measure the target now.
  const end = (await to().boundingBox())!;
  await page.mouse.move(end.x + end.width / 2, end.y + Math.min(end.height / 2, 20), { steps: 8 });
  await page.mouse.up();
}

describe("task board", () => {
  it("creates a goal and tasks; a duplicate warns, and Create anyway makes it", async () => {
    const { page, data } = await boardWith();
    await page.getByText("None yet. Tasks group under the goal they serve.").waitFor();

    await page.getByRole("button", { name: "New Goal" }).click();
    await page.getByPlaceholder("Goal title").fill("Launch the site");
    await page.getByRole("button", { name: "Create", exact: true }).click();
    await page.getByRole("button", { name: "Launch the site" }).waitFor();

    await page.getByRole("button", { name: "New Task" }).click();
    await page.getByPlaceholder("Task title").fill("Write landing copy");
    await page.getByRole("combobox", { name: "Goal" }).selectOption({ label: "Launch the site" });
    await page.getByRole("combobox", { name: "Priority" }).selectOption("high");
    await page.getByRole("button", { name: "Create", exact: true }).click();
    await card(column(page, "To-Do"), "Write landing copy").waitFor();
    expect(await page.getByTitle("Show only Launch the site").textContent()).toContain("1");

    await page.getByRole("button", { name: "New Task" }).click();
    await page.getByPlaceholder("Task title").fill("write landing copy");
    await page.getByPlaceholder("Task title").press("Enter");
    await page.getByText("This task already exists:").waitFor();
    expect(await page.getByRole("alert").textContent()).toContain("“Write landing copy” (pending)");
    await page.getByRole("button", { name: "Create anyway" }).click();
    await page.getByPlaceholder("Task title").waitFor({ state: "detached" });
    expect(data.tasks.map((task) => [task.title, task.priority])).toEqual([
      ["Write landing copy", "high"],
      ["write landing copy", "medium"],
    ]);
    await expect.poll(() => card(page, "landing copy").count()).toBe(2);
  });

  it("focusing a goal narrows the board and shows its card; Show all tasks widens it again", async () => {
    const { page, data } = await boardWith([{ title: "Health" }, { title: "Work" }], [{ title: "Morning run" }, { title: "Quarterly report" }]);
    data.tasks[0].goal_id = data.goals[0].id;
    data.tasks[1].goal_id = data.goals[1].id;
    await page.reload();
    await card(page, "Morning run").waitFor();
    await page.screenshot({ path: new URL("../../test-results/board.png", import.meta.url).pathname });
    await page.getByTitle("Health", { exact: true }).click();
    await page.getByRole("region", { name: "Health" }).getByText("0 of 1 task done").waitFor();
    expect(await card(page, "Quarterly report").count()).toBe(0);
    await page.getByRole("button", { name: "Show all tasks" }).click();
    await card(page, "Quarterly report").waitFor();
  });

  it("drags a card from To-Do to In Progress and then onto the blocked tray", async () => {
    const { page, data } = await boardWith([], [{ title: "Fix the login bug" }, { title: "Other" }]);
    const todo = column(page, "To-Do");
    await dragCard(page, card(todo, "Fix the login bug"), () => column(page, "In Progress"));
    await card(column(page, "In Progress"), "Fix the login bug").waitFor();
    await expect.poll(() => statusOf(data, "Fix the login bug")).toBe("in_progress");
    expect(await page.locator("[data-drag-layer]").count()).toBe(0);

    // No task is blocked: the tray shows only while dragging.
    expect(await page.getByRole("button", { name: /^Blocked/ }).count()).toBe(0);
    await dragCard(page, card(column(page, "In Progress"), "Fix the login bug"), () => page.locator("[data-drop-status='blocked']").first());
    await expect.poll(() => statusOf(data, "Fix the login bug")).toBe("blocked");
    const toggle = page.getByRole("button", { name: /^Blocked/ });
    expect(await toggle.getAttribute("aria-expanded")).toBe("false");
    await toggle.click();
    await card(page, "Fix the login bug").waitFor();
  });

  it("a move the service refuses goes back to its column", async () => {
    const { page, data } = await boardWith([], [{ title: "Refused move" }]);
    const id = data.tasks[0].id;
    suite.service.inject({ method: "PATCH", path: `/tasks/${id}`, status: 500, detail: "boom" });
    const refused = page.waitForResponse((response) => response.request().method() === "PATCH" && response.status() === 500);
    await dragCard(page, card(column(page, "To-Do"), "Refused move"), () => column(page, "Done"));
    await refused;
    await card(column(page, "To-Do"), "Refused move").waitFor();
    expect(await card(column(page, "Done"), "Refused move").count()).toBe(0);
    expect(statusOf(data, "Refused move")).toBe("pending");
  });

  it("a short press is a click, not a move; the arrows move the card too", async () => {
    const { page, data } = await boardWith([], [{ title: "Stay put" }]);
    const box = (await card(page, "Stay put").boundingBox())!;
    await page.mouse.move(box.x + 40, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + 43, box.y + 12);
    await page.mouse.up();
    expect(await page.locator("[data-drag-layer]").count()).toBe(0);
    await card(page, "Stay put").getByTitle("Move to In Progress").click();
    await card(column(page, "In Progress"), "Stay put").waitFor();
    await expect.poll(() => statusOf(data, "Stay put")).toBe("in_progress");
  });

  it("the editor: Escape closes without saving and gives the focus back; Save changes the task", async () => {
    const { page, data } = await boardWith([], [{ title: "Plan the week", description: "Monday first" }]);
    const plan = card(page, "Plan the week");
    await plan.hover();
    await plan.getByRole("button", { name: "Edit task" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit task" });
    expect(await page.locator("#root").getAttribute("inert")).toBe("");
    await page.getByRole("textbox", { name: "Title" }).fill("Plan the month");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await page.locator("#root").getAttribute("inert")).toBeNull();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Edit task");
    expect(data.tasks[0].title).toBe("Plan the week");

    await plan.getByRole("button", { name: "Edit task" }).click();
    await page.getByRole("textbox", { name: "Title" }).fill("Plan the month");
    await page.getByRole("combobox", { name: "Status" }).selectOption("done");
    await dialog.getByRole("button", { name: "High" }).click();
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    await card(column(page, "Done"), "Plan the month").waitFor();
    expect(data.tasks[0]).toMatchObject({ title: "Plan the month", status: "done", priority: "high", description: "Monday first" });
  });

  it("comments: the panel opens, Enter saves, and the count shows", async () => {
    const { page, data } = await boardWith([], [{ title: "Review design" }]);
    const review = card(page, "Review design");
    await review.hover();
    await review.getByRole("button", { name: "Comments" }).click();
    const field = review.getByPlaceholder("Write a comment...");
    await field.fill("Looks clean");
    await field.press("Enter");
    await review.getByText("Looks clean").waitFor();
    expect(await field.inputValue()).toBe("");
    await expect.poll(() => review.getByRole("button", { name: "Comments" }).textContent()).toBe("1");
    expect(data.comments.map((comment) => comment.body)).toEqual(["Looks clean"]);
    await field.press("Escape");
    await field.waitFor({ state: "detached" });
  });

  it("a large board loads the comments of the cards drawn, and a card's count when it is scrolled into view", async () => {
    const goals = Array.from({ length: 20 }, (_, index) => ({ title: `Goal ${index + 1}` }));
    const statuses = ["pending", "in_progress", "done"] as const;
    const tasks = Array.from({ length: 600 }, (_, index) => ({ title: `Task ${index + 1}.`, status: statuses[index % 3] }));
    const account = seedAccount(suite.service, goals, tasks);
    for (const [index, task] of account.data.tasks.entries()) task.goal_id = account.data.goals[index % goals.length].id;
    // The last To-Do card, far below the column's visible part, has a comment.
    const far = account.data.tasks.findLast((task) => task.status === "pending")!;
    account.data.comments.push({ id: "c1", task_id: far.id, body: "Still open", created_at: new Date().toISOString() });
    const { page } = await suite.open({ host: {}, viewport: { width: 1400, height: 900 } });
    const asked: string[] = [];
    const answered: string[] = [];
    page.on("request", (request) => void (request.url().endsWith("/comments") && asked.push(request.url())));
    page.on("requestfinished", (request) => void (request.url().endsWith("/comments") && answered.push(request.url())));
    await signInToBoard(page, account);
    await page.waitForFunction((count) => document.querySelectorAll("[data-task-id]").length >= count, tasks.length);
    // The cards on screen came in together at first and ask together.
    const top = account.data.tasks.find((task) => task.status === "pending")!;
    await expect.poll(() => answered.some((url) => url.includes(top.id))).toBe(true);
    await expect.poll(() => answered.length === asked.length).toBe(true);
    expect(asked.length).toBeLessThan(30);
    expect(asked.some((url) => url.includes(far.id))).toBe(false);

    const farCard = card(page, far.title);
    await farCard.scrollIntoViewIfNeeded();
    await expect.poll(() => answered.some((url) => url.includes(far.id))).toBe(true);
    await farCard.hover();
    await expect.poll(() => farCard.getByTitle("Comments").textContent()).toBe("1");
  });
});

describe("a service answering in shapes the page does not expect", () => {
  const kept = {
    id: "kept",
    title: "Kept task",
    description: null,
    status: "pending",
    priority: "medium",
    goal_id: null,
    due_date: "someday",
    updated_at: "2026-01-01T00:00:00Z",
  };
  const noGoals = "None yet. Tasks group under the goal they serve.";
  const objectKeyTasks: SeedTask[] = ["toString", "constructor", "__proto__"].map((status) => ({
    title: `Odd ${status}`,
    status: status as never,
  }));

  it.each([
    [
      "tasks whose statuses are Object keys, and a goal with a numeric id",
      [],
      [{ title: "Real goal" }, { title: "Odd goal", id: 42 as never }],
      [...objectKeyTasks, { title: "Kept task" }],
      ["Kept task"],
      "Real goal",
    ],
    ["/tasks answering an object", [{ path: "/tasks", body: { tasks: [kept] } }], [{ title: "Real goal" }], [], [], "Real goal"],
    ["/tasks answering a list holding null", [{ path: "/tasks", body: [null, kept, { title: "no id" }] }], [], [], ["Kept task"], null],
    ["/goals answering a text", [{ path: "/goals", body: "goals" }], [], [{ title: "Kept task" }], ["Kept task"], null],
  ])("%s: the board shows what fits and keeps working", async (_case, answers, goals, tasks, cards, chip) => {
    // Twice each: a load that fails is tried once more.
    for (const { path, body } of answers) suite.service.inject({ method: "GET", path, status: 200, body, count: 2 });
    const { page } = await boardWith(goals as SeedGoal[], tasks);
    const pageErrors: string[] = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));

    // A list that failed to load ends as an empty board, after its one retry.
    await expect.poll(() => page.getByText("Loading...").count()).toBe(0);
    await expect.poll(() => page.locator("article h4").allTextContents()).toEqual(cards);
    if (cards.length === 0) expect(await page.getByText("No tasks", { exact: true }).count()).toBe(3);
    if (chip) await page.getByTitle(chip, { exact: true }).waitFor();
    else await page.getByText(noGoals).waitFor();
    // An unreadable due date shows no chip and no "Invalid Date" anywhere.
    expect(await page.getByText("Invalid Date").count()).toBe(0);
    expect(await page.getByRole("alert").count()).toBe(0);

    await page.getByRole("button", { name: "New Task" }).click();
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("placeholder"))).toBe("Task title");
    expect(pageErrors).toEqual([]);
  });
});

describe("keyboard and screen readers", () => {
  type Place = (page: Page, title: string) => Locator;
  const inColumn =
    (name: string): Place =>
    (page, title) =>
      card(column(page, name), title);
  const inTray: Place = (page, title) => card(page.locator("[data-drop-status='blocked']"), title);
  const control =
    (place: Place, name: string): Place =>
    (page, title) =>
      place(page, title).getByRole("button", { name, exact: true });
  const trayToggle: Place = (page) => page.getByRole("button", { name: /^Blocked/ });

  it.each([
    [
      "an arrow whose match is on the moved card",
      "pending",
      "Move to In Progress",
      "Enter",
      inColumn("In Progress"),
      control(inColumn("In Progress"), "Move to Done"),
    ],
    ["an arrow that has no target on the moved card", "in_progress", "Move to Done", " ", inColumn("Done"), inColumn("Done")],
    ["a back arrow into the first column", "in_progress", "Move to To-Do", "Enter", inColumn("To-Do"), inColumn("To-Do")],
    [
      "a blocked card's forward arrow",
      "blocked",
      "Move to In Progress",
      "Enter",
      inColumn("In Progress"),
      control(inColumn("In Progress"), "Move to Done"),
    ],
    ["Mark done", "pending", "Mark done", "Enter", inColumn("Done"), inColumn("Done")],
    ["Mark blocked into the open tray", "in_progress", "Mark blocked", "Enter", inTray, inTray],
    ["Mark blocked into the closed tray", "pending", "Mark blocked", "Enter", null, trayToggle],
  ] as const)("the focus follows a card moved by the keyboard: %s", async (_case, status, name, key, lands, focused) => {
    const title = "Moved by keys";
    const trayOpen = lands === inTray || status === "blocked";
    const { page, data } = await boardWith(
      [],
      [{ title, status }, ...(trayOpen ? [{ title: "Waiting on legal", status: "blocked" as const }] : [])],
    );
    if (trayOpen) {
      await trayToggle(page, title).focus();
      await page.keyboard.press("Enter");
    }
    await focusCardControl(page, title, name);
    await page.keyboard.press(key);
    await expect.poll(() => statusOf(data, title)).not.toBe(status);
    if (lands) await lands(page, title).waitFor();
    await expect.poll(() => holdsFocus(focused(page, title))).toBe(true);
  });

  it("a press on a card leaves the focus where it was: only a keyboard move focuses the card itself", async () => {
    const { page } = await boardWith([], [{ title: "Pressed by the pointer" }]);
    const newTask = page.getByRole("button", { name: "New Task" });
    await newTask.focus();
    const box = (await card(page, "Pressed by the pointer").locator("h4").boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    // A card that took the focus at each press would restyle the board at the start of every drag.
    expect(await card(page, "Pressed by the pointer").getAttribute("tabindex")).toBeNull();
    expect(await page.evaluate(() => document.activeElement?.tagName)).not.toBe("ARTICLE");
  });

  it("the focus follows a card moved by the keyboard back to its column when the service refuses the move", async () => {
    const { page, data } = await boardWith([], [{ title: "Refused by keys" }]);
    suite.service.inject({ method: "PATCH", path: `/tasks/${data.tasks[0].id}`, status: 500, detail: "boom" });
    const refused = page.waitForResponse((response) => response.request().method() === "PATCH" && response.status() === 500);
    const forward = () => card(column(page, "To-Do"), "Refused by keys").getByRole("button", { name: "Move to In Progress" });
    await forward().focus();
    await page.keyboard.press("Enter");
    await refused;
    await expect.poll(() => holdsFocus(forward())).toBe(true);
    expect(statusOf(data, "Refused by keys")).toBe("pending");
  });

  it.each([
    [
      "the new-task form's Cancel",
      "New Task",
      async (page: Page) =>
        page
          .getByRole("button", { name: "Cancel" })
          .focus()
          .then(() => page.keyboard.press("Enter")),
    ],
    [
      "the goal form's Cancel",
      "New Goal",
      async (page: Page) =>
        page
          .getByRole("button", { name: "Cancel" })
          .focus()
          .then(() => page.keyboard.press("Enter")),
    ],
    ["a task created with Enter", "New Task", async (page: Page) => page.keyboard.press("Enter")],
  ] as const)("the focus goes back to the button that opened a form when %s closes it", async (_case, opener, close) => {
    const { page } = await boardWith();
    const openerButton = page.getByRole("button", { name: opener, exact: true });
    await openerButton.focus();
    await page.keyboard.press("Enter");
    await page.keyboard.type("Water the plants");
    await close(page);
    await page.getByRole("button", { name: "Cancel" }).waitFor({ state: "detached" });
    expect(await holdsFocus(openerButton)).toBe(true);
  });

  it("every card control has a name, and the names say what the controls show", async () => {
    const { page, data } = await boardWith(
      [],
      [
        { title: "Just begun", status: "pending" },
        { title: "All finished", status: "done" },
      ],
    );
    data.comments.push({ id: "c1", task_id: data.tasks[0].id, body: "Started", created_at: new Date().toISOString() });
    await page.reload();
    const cases: Array<[task: string, name: string, disabled: boolean, tooltip: string | null]> = [
      ["Just begun", "Move back", true, null],
      ["Just begun", "Move to In Progress", false, "Move to In Progress"],
      ["Just begun", "Comments, 1", false, "Comments"],
      ["All finished", "Move to In Progress", false, "Move to In Progress"],
      ["All finished", "Move forward", true, null],
      ["All finished", "Comments", false, "Comments"],
    ];
    for (const [task, name, disabled, tooltip] of cases) {
      const holder = card(page, task);
      await holder.hover();
      const button = holder.getByRole("button", { name, exact: true });
      expect([task, name, await button.isDisabled(), await button.getAttribute("title")]).toEqual([task, name, disabled, tooltip]);
    }
    // No button anywhere on the board goes without a name.
    const snapshot = await page.locator("#root").ariaSnapshot();
    expect(snapshot).not.toMatch(/- button(?: \[[^\]]*\])?:?$/m);
  });

  it("secondary text reaches a contrast of 4.5:1 where the look is left open", async () => {
    // Periwinkle, the goal fill on which secondary text is faintest.
    const { page, data } = await boardWith(
      [{ title: "Garden", id: "00000005-0000-4000-8000-000000000000" }],
      [
        { title: "Sow the seeds", priority: "low", due_date: "2099-06-15" },
        { title: "Rake the leaves" },
        { title: "Buy a spade", status: "done" },
        { title: "Wait for rain", status: "blocked" },
      ],
    );
    data.tasks[0].goal_id = data.goals[0].id;
    await page.reload();
    const sow = card(page, "Sow the seeds");
    await sow.waitFor();
    const texts: Array<[what: string, text: () => Locator]> = [
      ["an empty column's line", () => column(page, "In Progress").getByText("No tasks")],
      ["a day heading", () => column(page, "Done").getByRole("heading", { name: "Today" })],
      ["the tasks without a goal", () => column(page, "To-Do").getByText("No goal")],
      ["a goal group's count", () => column(page, "To-Do").getByTitle("Show only Garden").getByText("1", { exact: true })],
      ["a column's count", () => column(page, "In Progress").getByText("0", { exact: true })],
      ["the blocked tray's count", () => page.getByRole("button", { name: /^Blocked/ }).getByText("1", { exact: true })],
      ["the low priority chip", () => sow.getByText("Low", { exact: true })],
      ["a due date chip not yet due", () => sow.getByText("Jun 15")],
      ["an unpressed priority pill", () => page.getByRole("dialog").getByRole("button", { name: "High" })],
    ];
    await sow.hover();
    await sow.getByRole("button", { name: "Edit task" }).click();
    // No pill under the pointer; read once the dialog has faded in and any hover has faded out.
    await page.mouse.move(0, 0);
    await page
      .getByRole("dialog")
      .evaluate((dialog) => Promise.all(dialog.getAnimations({ subtree: true }).map((animation) => animation.finished)));
    const ratios = await Promise.all(texts.map(async ([what, text]) => [what, Math.round((await contrastOf(text())) * 100) / 100] as const));
    expect(ratios.filter(([, ratio]) => ratio < 4.5)).toEqual([]);
  });
});
