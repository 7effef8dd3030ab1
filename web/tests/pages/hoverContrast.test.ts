/*
 * Text under the pointer keeps a contrast of 4.5:1 where the look is left
 * open: hovering a control tints its background, which must not take its
 * text below the mark. Measured in Debian's chromium from the computed styles.
 */
import type { Locator } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { seedAccount, signInToBoard } from "./boardSetup";
import { contrastOf } from "./contrast";
import { useSuite } from "./harness";

const suite = useSuite();

beforeEach(() => suite.service.reset());

const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 800 };

/** The contrast of the text with the pointer over `target`, once any change of colour has finished. */
async function hoveredContrast(target: Locator, text: Locator = target): Promise<number> {
  await target.hover();
  await target.evaluate((element) => Promise.all(element.getAnimations({ subtree: true }).map((animation) => animation.finished)));
  return Math.round((await contrastOf(text)) * 100) / 100;
}

describe("hovered text reaches 4.5:1", () => {
  it("the tour's Skip and Back, on a phone and on the desktop", async () => {
    const ratios: Array<[string, number]> = [];
    for (const [size, viewport] of [
      ["phone", PHONE],
      ["desktop", DESKTOP],
    ] as const) {
      const account = seedAccount(suite.service);
      const { page, context } = await suite.open({ host: {}, viewport });
      await page.goto("/login");
      await page.getByLabel("Email").fill(account.email);
      await page.getByLabel("Password").fill(account.password);
      await page.getByRole("button", { name: "Sign in" }).click();
      const card = page.getByRole("dialog", { name: /./ }).filter({ has: page.locator("#tour-title") });
      const skip = card.getByRole("button", { name: "Skip", exact: true });
      ratios.push([`${size}: Skip`, await hoveredContrast(skip)]);
      await card.getByRole("button", { name: "Show me" }).click();
      await card.getByRole("button", { name: "Next" }).click();
      ratios.push([`${size}: Back`, await hoveredContrast(card.getByRole("button", { name: "Back" }))]);
      await context.close();
    }
    expect(ratios.filter(([, ratio]) => ratio < 4.5)).toEqual([]);
  });

  it("an unpressed pill of a goal's status and of a task's priority", async () => {
    const account = seedAccount(suite.service, [{ title: "Garden" }], [{ title: "Sow the seeds" }]);
    const { page } = await suite.open({ host: {}, viewport: DESKTOP });
    page.setDefaultTimeout(8_000);
    await signInToBoard(page, account);
    const ratios: Array<[string, number]> = [];
    const unpressed = (scope: Locator, name: string) => scope.getByRole("button", { name, exact: true, pressed: false });
    await page.getByRole("button", { name: "Garden", exact: true }).click();
    const goalCard = page.locator("section", { has: page.getByRole("heading", { name: "Garden" }) });
    for (const status of ["Paused", "Completed"]) ratios.push([`goal ${status}`, await hoveredContrast(unpressed(goalCard, status))]);
    await goalCard.getByRole("button", { name: "Show all tasks" }).click();
    const sow = page.locator("article", { hasText: "Sow the seeds" });
    await sow.hover();
    await sow.getByRole("button", { name: "Edit task" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit task" });
    await dialog.evaluate((element) => Promise.all(element.getAnimations({ subtree: true }).map((animation) => animation.finished)));
    for (const priority of ["Low", "High"]) ratios.push([`priority ${priority}`, await hoveredContrast(unpressed(dialog, priority))]);
    expect(ratios.filter(([, ratio]) => ratio < 4.5)).toEqual([]);
  });
});
