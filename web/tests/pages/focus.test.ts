/*
 * Where the keyboard's focus goes when something it was on goes away, in
 * Debian's chromium against the stand-in service: cards deleted or moved by
 * their editor, the tour closed with Escape, and what Escape closes in place
 * (the new-task and goal forms, a card's comments).
 */
import type { Locator, Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { card, focusCardControl, seedAccount, signInToBoard, type SeedTask } from "./boardSetup";
import { skipTour, useSuite } from "./harness";

const suite = useSuite();

beforeEach(() => suite.service.reset());

const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };

async function boardWith(tasks: SeedTask[]) {
  const account = seedAccount(suite.service, [], tasks);
  const testPage = await suite.open({ host: {}, viewport: DESKTOP });
  await signInToBoard(testPage.page, account);
  return { ...testPage, data: account.data };
}

/** Signs in through the page, the tour seen or not, and waits for "/". */
async function signIn(viewport: { width: number; height: number }, tourSeen: boolean) {
  const account = seedAccount(suite.service);
  const { page } = await suite.open({ host: {}, viewport });
  if (tourSeen) await skipTour(page, account.id);
  await page.goto("/login");
  await page.getByLabel("Email").fill(account.email);
  await page.getByLabel("Password").fill(account.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.waitForURL((url) => url.pathname === "/");
  return page;
}

const column = (page: Page, name: string) => page.getByRole("region", { name, exact: true });
const holdsFocus = (target: Locator) => target.evaluate((element) => element === document.activeElement);
/** What holds the focus, said the way a test names it. */
const focusedName = (page: Page) =>
  page.evaluate(() => {
    const active = document.activeElement;
    if (!active || active === document.body) return "the page";
    return `${active.tagName.toLowerCase()} ${active.getAttribute("aria-label") ?? active.textContent?.trim()}`;
  });

/** Presses a card control from the keyboard; the actions show once the focus is inside the card. */
async function pressOnCard(page: Page, title: string, name: string, presses = 1) {
  await focusCardControl(page, title, name);
  for (let press = 0; press < presses; press++) await page.keyboard.press("Enter");
}

describe("a card that goes", () => {
  it("deleted: the focus goes to the next card of its column, else the previous, else the column", async () => {
    const { page, data } = await boardWith([
      { title: "Alpha" },
      { title: "Bravo" },
      { title: "Charlie" },
      { title: "Done one", status: "done" },
    ]);
    const toDo = column(page, "To-Do");
    const steps: Array<[deleted: string, focused: string]> = [
      ["Bravo", "article Charlie"],
      ["Charlie", "article Alpha"],
      ["Alpha", "div To-Do"],
    ];
    for (const [deleted, focused] of steps) {
      // The first press arms the button, the second deletes.
      await pressOnCard(page, deleted, "Delete", 1);
      await page.keyboard.press("Enter");
      await card(toDo, deleted).waitFor({ state: "detached" });
      await expect.poll(() => focusedName(page)).toBe(focused);
    }
    expect(data.tasks.map((task) => task.title)).toEqual(["Done one"]);
    expect(await holdsFocus(toDo)).toBe(true);
  });

  it("deleted with the mouse: the focus goes to a neighbour as well", async () => {
    const { page } = await boardWith([{ title: "Alpha" }, { title: "Bravo" }, { title: "Charlie" }]);
    const bravo = card(page, "Bravo");
    await bravo.hover();
    await bravo.getByRole("button", { name: "Delete", exact: true }).click();
    await bravo.getByRole("button", { name: "Click again to confirm" }).click();
    await bravo.waitFor({ state: "detached" });
    await expect.poll(() => focusedName(page)).toBe("article Charlie");
  });

  it("deleted in its editor: the focus goes to the next card of its column", async () => {
    const { page } = await boardWith([{ title: "Alpha" }, { title: "Bravo" }, { title: "Charlie" }]);
    await pressOnCard(page, "Bravo", "Edit task");
    const dialog = page.getByRole("dialog", { name: "Edit task" });
    await dialog.getByRole("button", { name: "Delete" }).focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    await card(page, "Bravo").waitFor({ state: "detached" });
    await expect.poll(() => holdsFocus(card(column(page, "To-Do"), "Charlie"))).toBe(true);
  });

  it("moved to another column by its editor: the focus goes back to the card there", async () => {
    const { page, data } = await boardWith([{ title: "Alpha" }, { title: "Bravo" }]);
    await pressOnCard(page, "Bravo", "Edit task");
    const dialog = page.getByRole("dialog", { name: "Edit task" });
    await dialog.getByRole("combobox", { name: "Status" }).selectOption("in_progress");
    await dialog.getByRole("textbox", { name: "Title" }).press("Enter");
    await dialog.waitFor({ state: "detached" });
    const moved = card(column(page, "In Progress"), "Bravo");
    await moved.waitFor();
    await expect.poll(() => moved.evaluate((element) => element.contains(document.activeElement))).toBe(true);
    expect(await focusedName(page)).toBe("button Edit task");
    expect(data.tasks.find((task) => task.title === "Bravo")?.status).toBe("in_progress");
  });
});

describe("Escape closes what opened in place and gives the focus back to what opened it", () => {
  it.each([
    ["the title field", (page: Page) => page.getByPlaceholder("Task title")],
    ["the description field", (page: Page) => page.getByPlaceholder("Description (optional)")],
  ])("the new-task form, from %s", async (_case, field) => {
    const { page } = await boardWith([]);
    const newTask = page.getByRole("button", { name: "New Task", exact: true });
    await newTask.focus();
    await page.keyboard.press("Enter");
    await field(page).focus();
    await page.keyboard.type("Water the plants");
    await page.keyboard.press("Escape");
    await page.getByPlaceholder("Task title").waitFor({ state: "detached" });
    expect(await holdsFocus(newTask)).toBe(true);
  });

  it("the goal form, from its title field", async () => {
    const { page } = await boardWith([]);
    const newGoal = page.getByRole("button", { name: "New Goal", exact: true });
    await newGoal.focus();
    await page.keyboard.press("Enter");
    await page.getByPlaceholder("Goal title").focus();
    await page.keyboard.type("Grow tomatoes");
    await page.keyboard.press("Escape");
    await page.getByPlaceholder("Goal title").waitFor({ state: "detached" });
    expect(await holdsFocus(newGoal)).toBe(true);
  });

  it("a goal's edit form, from its title field: the focus goes back to Edit goal", async () => {
    const account = seedAccount(suite.service, [{ title: "Garden" }]);
    const { page } = await suite.open({ host: {}, viewport: DESKTOP });
    await signInToBoard(page, account);
    await page.getByTitle("Garden", { exact: true }).click();
    const editGoal = page.getByRole("button", { name: "Edit goal" });
    await editGoal.focus();
    await page.keyboard.press("Enter");
    await page.getByPlaceholder("Goal title").focus();
    await page.keyboard.press("Escape");
    await page.getByPlaceholder("Goal title").waitFor({ state: "detached" });
    await expect.poll(() => holdsFocus(editGoal)).toBe(true);
  });

  it.each([
    ["the comment field", (panel: Locator) => panel.getByRole("textbox", { name: "Comment" })],
    ["its Cancel button", (panel: Locator) => panel.getByRole("button", { name: "Cancel" })],
  ])("a card's comments, from %s", async (_case, inPanel) => {
    const { page } = await boardWith([{ title: "Review design" }]);
    const review = card(page, "Review design");
    await pressOnCard(page, "Review design", "Comments");
    const comments = review.getByRole("button", { name: "Comments" });
    expect(await comments.getAttribute("aria-expanded")).toBe("true");
    await inPanel(review).focus();
    await page.keyboard.press("Escape");
    await review.getByRole("textbox", { name: "Comment" }).waitFor({ state: "detached" });
    expect(await holdsFocus(comments)).toBe(true);
  });
});

describe("Escape that closes the tour", () => {
  const welcome = (page: Page) => page.getByRole("dialog", { name: "Welcome to Corvane" });

  // From the profile, where the page already is: the replay goes to the board
  // and opens the tour, which Escape closes again.
  async function replayFromTheProfileAndEscape(page: Page) {
    await page.getByRole("button", { name: "Replay the app tour" }).focus();
    await page.keyboard.press("Enter");
    await page.waitForURL((url) => url.pathname === "/");
    await expect.poll(() => focusedName(page)).toBe("button Show me");
    await page.keyboard.press("Escape");
    await welcome(page).waitFor({ state: "detached" });
  }

  it("started by itself: the focus goes to the board's New Task", async () => {
    const page = await signIn(DESKTOP, false);
    await welcome(page).getByRole("button", { name: "Show me" }).waitFor();
    await expect.poll(() => focusedName(page)).toBe("button Show me");
    await page.keyboard.press("Escape");
    await welcome(page).waitFor({ state: "detached" });
    await expect.poll(() => focusedName(page)).toBe("button New Task");
  });

  it("replayed from the profile on the desktop: the focus goes to the board's New Task", async () => {
    const page = await signIn(DESKTOP, true);
    await page.getByTitle("Profile and settings").click();
    await page.waitForURL((url) => url.pathname === "/profile");
    await replayFromTheProfileAndEscape(page);
    await expect.poll(() => focusedName(page)).toBe("button New Task");
  });

  it("replayed from the profile on a phone: the focus goes to a control of the chat screen", async () => {
    const page = await signIn(PHONE, true);
    await page.goto("/profile");
    await replayFromTheProfileAndEscape(page);
    await expect.poll(() => focusedName(page)).not.toBe("the page");
    // On the shown screen, not the board kept hidden beside it.
    expect(await page.evaluate(() => document.activeElement!.closest("main") !== null && document.activeElement!.checkVisibility())).toBe(true);
  });
});
