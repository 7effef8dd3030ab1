/*
 * A signed-in page on the task board, with tasks and goals put straight into
 * the stand-in service's store. Shared by the board's page tests and
 * the page benchmark.
 */
import { randomUUID } from "node:crypto";
import type { Locator, Page } from "playwright-core";
import type { StandInService } from "../service/server";
import { skipTour } from "./harness";
import { CURRENT_CONSENT_VERSION, type Goal, type Task } from "../service/store";

export interface SeedTask extends Partial<Task> {
  title: string;
}

export interface SeedGoal extends Partial<Goal> {
  title: string;
}

/** A verified account with the given goals and tasks. */
export function seedAccount(service: StandInService, goals: SeedGoal[] = [], tasks: SeedTask[] = []) {
  const email = `board-${randomUUID()}@example.com`;
  const password = "Pa55word!";
  const account = service.store.createAccount(email, password, "Board Tester");
  account.is_verified = true;
  const data = service.store.dataOf(account);
  // The consent is decided, so the main screens show at once.
  data.consent = {
    monitoring_active: false,
    activity_consent: false,
    activity_consent_version: CURRENT_CONSENT_VERSION,
    activity_consent_at: new Date().toISOString(),
  };
  const stamp = new Date().toISOString();
  data.goals = goals.map((goal, index) => ({
    id: randomUUID(),
    description: null,
    target_date: null,
    status: "active",
    created_at: new Date(Date.parse("2025-01-01T00:00:00Z") + index * 60_000).toISOString(),
    ...goal,
  }));
  data.tasks = tasks.map((task) => ({
    id: randomUUID(),
    description: null,
    status: "pending",
    priority: "medium",
    goal_id: null,
    due_date: null,
    created_at: stamp,
    updated_at: stamp,
    ...task,
  }));
  return { id: account.id, email, password, data };
}

/** Signs in through the page and waits for the board; the onboarding tour counts as seen. */
export async function signInToBoard(page: Page, { id, email, password }: { id: string; email: string; password: string }) {
  await skipTour(page, id);
  await page.goto("/login");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill(password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.waitForURL((url) => url.pathname === "/");
  await page.getByRole("heading", { name: "Tasks" }).waitFor();
}

/** A card on the board (or inside `scope`) by its title. */
export const card = (scope: Page | Locator, title: string) => scope.locator("article", { hasText: title });

/** Puts the focus on a card's control: its actions show once the focus is inside the card. */
export async function focusCardControl(page: Page, title: string, name: string) {
  const holder = card(page, title);
  await holder
    .getByRole("button", { name: /^Move to/ })
    .first()
    .focus();
  await holder.getByRole("button", { name, exact: true }).focus();
}
