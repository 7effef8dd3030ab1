/*
 * The task board in Debian's chromium against the stand-in service: goals
 * and tasks made through the forms, duplicate warnings, goal focus, dragging
 * cards with real mouse moves, a refused move put back, the editor and
 * comments.
 */
import type { Locator, Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { seedAccount, signInToBoard, type SeedGoal, type SeedTask } from "./boardSetup";
import { useSuite } from "./harness";

const suite = useSuite();

beforeEach(() => suite.service.reset());

async function boardWith(goals: SeedGoal[] = [], tasks: SeedTask[] = []) {
  const account = seedAccount(suite.service, goals, tasks);
  const testPage = await suite.open({ host: {}, viewport: { width: 1400, height: 900 } });
  testPage.page.setDefaultTimeout(8000);
  await signInToBoard(testPage.page, account);
  return { ...testPage, data: account.data };
}

const column = (page: Page, name: string) => page.getByRole("region", { name, exact: true });
const card = (scope: Page | Locator, title: string) => scope.locator("article", { hasText: title });
const statusOf = (data: { tasks: Array<{ title: string; status: string }> }, title: string) =>
  data.tasks.find((task) => task.title === title)?.status;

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
    const { page, data } = await boardWith([{ title: "Health" }, { title: "Work" }], [
      { title: "Morning run" },
      { title: "Quarterly report" },
    ]);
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
    await dragCard(page, card(column(page, "In Progress"), "Fix the login bug"), () =>
      page.locator("[data-drop-status='blocked']").first(),
    );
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
    page.setDefaultTimeout(15_000);
    const asked: string[] = [];
    const answered: string[] = [];
    page.on("request", (request) => void (request.url().endsWith("/comments") && asked.push(request.url())));
    page.on("requestfinished", (request) => void (request.url().endsWith("/comments") && answered.push(request.url())));
    await signInToBoard(page, account);
    await page.waitForFunction((count) => document.querySelectorAll("[data-task-id]").length >= count, tasks.length);
    // The cards on screen came in together at first and ask together.
    const top = account.data.tasks.find((task) => task.status === "pending")!;
    await expect.poll(() => answered.some((url) => url.includes(top.id)), { timeout: 15_000 }).toBe(true);
    await expect.poll(() => answered.length === asked.length, { timeout: 15_000 }).toBe(true);
    expect(asked.length).toBeLessThan(30);
    expect(asked.some((url) => url.includes(far.id))).toBe(false);

    const farCard = card(page, far.title);
    await farCard.scrollIntoViewIfNeeded();
    await expect.poll(() => answered.some((url) => url.includes(far.id)), { timeout: 15_000 }).toBe(true);
    await farCard.hover();
    await expect.poll(() => farCard.getByTitle("Comments").textContent()).toBe("1");
  });
});
