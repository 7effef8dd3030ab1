/*
 * Text under the pointer keeps a contrast of 4.5:1 where the look is left
 * open. The test finds the controls itself: every button and link drawn on
 * a screen that a `:hover` rule of the page's style sheet styles (on the
 * control or on something inside it), including the controls that show only
 * while the pointer is over something else. Each is hovered in Debian's
 * chromium and the text in it measured from the computed styles, once any
 * change of colour has finished.
 */
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { card, seedAccount, signInToBoard } from "./boardSetup";
import { contrastOfLayers, type PaintedLayer } from "./contrast";
import { useSuite } from "./harness";

const suite = useSuite();

beforeEach(() => suite.service.reset());

const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 800 };

/**
 * Hovered colours that the product's look fixes exactly, so their contrast
 * is not ours to change: each selector matches text drawn in one of them.
 */
const FIXED_WHEN_HOVERED: { selector: string; colour: string }[] = [
  { selector: ".text-danger, .hover\\:text-danger", colour: "the danger red: delete controls, the report link under the pointer" },
  { selector: ".text-accent", colour: "the accent: the profile link's initial" },
  {
    selector: '[data-tour="watch"].bg-black\\/5',
    colour: "the watch pill when not watching: secondary text on black at 10 % under the pointer",
  },
];

/** Marks the controls of the screen not walked yet that a hover rule styles; gives their marks. */
function markNewHoverControls(firstMark: number): number[] {
  // The selectors of every rule that applies under the pointer, nesting resolved, ":hover" taken out.
  const hoverSelectors: string[] = [];
  const walk = (rules: CSSRuleList, parent: string) => {
    for (const rule of Array.from(rules)) {
      let selector = parent;
      if (rule instanceof CSSStyleRule) {
        selector = parent && rule.selectorText.includes("&") ? rule.selectorText.replaceAll("&", `:is(${parent})`) : rule.selectorText;
        if (selector.includes(":hover")) hoverSelectors.push(selector.replaceAll(":hover", ""));
      }
      if ("cssRules" in rule) walk((rule as CSSGroupingRule).cssRules, selector);
    }
  };
  // The page's own style sheet; the web-font host's (refused here) keeps its rules to itself.
  for (const sheet of Array.from(document.styleSheets))
    if (sheet.href === null || new URL(sheet.href).origin === location.origin) walk(sheet.cssRules, "");
  const hoverStyled = (control: Element) =>
    hoverSelectors.some((selector) => {
      try {
        return control.matches(selector) || control.querySelector(selector) !== null;
      } catch {
        return false;
      }
    });
  const marks: number[] = [];
  let next = firstMark;
  for (const control of Array.from(document.querySelectorAll("button, a[href]"))) {
    if (control.hasAttribute("data-hover-walk")) continue;
    const box = control.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || (control as HTMLButtonElement).disabled || !hoverStyled(control)) continue;
    // Only what the pointer can reach: not behind a dialog, not in a part made inert.
    if (control.closest("[inert]")) continue;
    control.scrollIntoView({ block: "nearest", inline: "nearest" });
    const at = control.getBoundingClientRect();
    if (!control.contains(document.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2))) continue;
    control.setAttribute("data-hover-walk", String(next));
    marks.push(next++);
  }
  return marks;
}

interface HoveredText {
  text: string;
  layers: PaintedLayer[];
  color: string;
  fixed: boolean;
}

/** The control and each element in it that holds text of its own, with what is painted behind each. */
function readHoveredTexts(control: Element, fixed: string[]): HoveredText[] {
  const holders = [control, ...Array.from(control.querySelectorAll("*"))].filter(
    (element) =>
      element === control || Array.from(element.childNodes).some((node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim() !== ""),
  );
  return holders
    .filter((element) => !element.closest('[aria-hidden="true"]') || element === control)
    .map((element) => {
      const layers: PaintedLayer[] = [];
      for (let node: Element | null = element; node; node = node.parentElement) {
        const style = getComputedStyle(node);
        layers.unshift({ background: style.backgroundColor, opacity: style.opacity });
      }
      return {
        text: (element.textContent ?? "").trim() || (control.getAttribute("aria-label") ?? ""),
        layers,
        color: getComputedStyle(element).color,
        fixed: fixed.some((selector) => element.closest(selector) !== null),
      };
    })
    .filter(({ layers }) => layers.every((layer) => layer.opacity !== "0"));
}

/**
 * Hovers every control on the screen that a hover rule styles, and every one
 * that shows up while the pointer is on another, before going on; gives the
 * hovered text below 4.5:1 as "screen: control: text ratio".
 */
async function hoveredShortfalls(page: Page, screen: string, walked: { marks: number }): Promise<string[]> {
  const fixed = FIXED_WHEN_HOVERED.map(({ selector }) => selector);
  const shortfalls: string[] = [];
  const markNew = async () => {
    const marks = await page.evaluate(markNewHoverControls, walked.marks);
    walked.marks += marks.length;
    return marks;
  };
  const queue = await markNew();
  while (queue.length > 0) {
    const control = page.locator(`[data-hover-walk="${queue.shift()}"]`);
    // Gone with the hover of another control (a card's actions): met again when it shows.
    if ((await control.count()) === 0 || !(await control.isVisible())) continue;
    await control.hover();
    await control.evaluate(async (element) => {
      await new Promise((frame) => requestAnimationFrame(frame));
      await Promise.all(element.getAnimations({ subtree: true }).map((animation) => animation.finished));
    });
    const name = (await control.getAttribute("aria-label")) ?? (await control.innerText()).trim().replace(/\s+/g, " ");
    for (const text of await control.evaluate(readHoveredTexts, fixed)) {
      const ratio = Math.round(contrastOfLayers(text) * 100) / 100;
      if (ratio < 4.5 && !text.fixed) shortfalls.push(`${screen}: ${name}: "${text.text.replace(/\s+/g, " ")}" ${ratio}`);
    }
    // What the hover showed is walked while the pointer is still there.
    queue.unshift(...(await markNew()));
  }
  return shortfalls;
}

describe("hovered text reaches 4.5:1 on every control a hover rule styles", () => {
  it("the board: its forms, duplicate notices, goal bar and card, cards, comments, tray, editor, header and watch popover", async () => {
    const account = seedAccount(
      suite.service,
      [{ title: "Garden" }, { title: "Old hobby", status: "completed" }],
      [
        { title: "Sow the seeds", priority: "low", due_date: "2099-06-15" },
        { title: "Rake the leaves", status: "in_progress", priority: "high" },
        { title: "Buy a spade", status: "done" },
        { title: "Wait for rain", status: "blocked" },
      ],
    );
    account.data.tasks[0].goal_id = account.data.goals[0].id;
    const { page } = await suite.open({ host: {}, viewport: DESKTOP });
    await signInToBoard(page, account);
    const walked = { marks: 0 };
    const shortfalls: string[] = [];
    const walk = async (screen: string) => shortfalls.push(...(await hoveredShortfalls(page, screen, walked)));

    await page.getByRole("button", { name: /^Blocked/ }).click();
    await page.getByRole("button", { name: "1 completed" }).click();
    await card(page, "Wait for rain").waitFor();
    await walk("board");

    await page.getByRole("button", { name: "New Task", exact: true }).click();
    await page.getByPlaceholder("Task title").fill("Sow the seeds");
    await page.getByRole("button", { name: "Create", exact: true }).click();
    await page.getByText("This task already exists:").waitFor();
    await walk("new-task form");
    await page.getByRole("button", { name: "Cancel", exact: true }).click();

    await page.getByRole("button", { name: "New Goal", exact: true }).click();
    await page.getByPlaceholder("Goal title").fill("Garden");
    await page.getByRole("button", { name: "Create", exact: true }).click();
    await page.getByText("This goal already exists:").waitFor();
    await walk("goal form");
    await page.getByRole("button", { name: "Cancel", exact: true }).click();

    await page.getByTitle("Garden", { exact: true }).click();
    await page.getByRole("button", { name: "Show all tasks" }).waitFor();
    await walk("goal card");
    await page.getByRole("button", { name: "Edit goal" }).click();
    await page.getByRole("button", { name: "Save", exact: true }).waitFor();
    await walk("goal card's form");
    await page.getByRole("button", { name: "Cancel", exact: true }).click();

    const sow = card(page, "Sow the seeds");
    await sow.hover();
    await sow.getByRole("button", { name: "Comments" }).click();
    await sow.getByRole("textbox", { name: "Comment" }).waitFor();
    await walk("comments");

    await sow.getByRole("button", { name: "Edit task" }).click();
    const editor = page.getByRole("dialog", { name: "Edit task" });
    await editor.evaluate((element) => Promise.all(element.getAnimations({ subtree: true }).map((animation) => animation.finished)));
    await walk("task editor");
    await editor.getByRole("button", { name: "Cancel", exact: true }).click();
    await editor.waitFor({ state: "detached" });

    const pill = page.locator('[data-tour="watch"]');
    const popover = page.getByRole("dialog", { name: "Activity monitoring" });
    await pill.click();
    await popover.getByRole("heading", { name: "Watching is off" }).waitFor();
    await walk("watch popover, off");
    await popover.getByRole("button", { name: "Turn on" }).click();
    await popover.waitFor({ state: "detached" });
    await pill.click();
    await popover.getByRole("heading", { name: "What I can see" }).waitFor();
    await walk("watch popover, watching");
    await popover.getByRole("button", { name: "Pause for 30 min" }).click();
    await popover.waitFor({ state: "detached" });
    await pill.click();
    await popover.getByRole("heading", { name: /^Paused until/ }).waitFor();
    await walk("watch popover, paused");

    expect(shortfalls).toEqual([]);
  });

  it("the tour's cards, on a phone and on the desktop", async () => {
    const shortfalls: string[] = [];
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
      const tourCard = page.getByRole("dialog", { name: /./ }).filter({ has: page.locator("#tour-title") });
      const walked = { marks: 0 };
      await tourCard.getByRole("button", { name: "Show me" }).waitFor();
      shortfalls.push(...(await hoveredShortfalls(page, `${size} tour, welcome`, walked)));
      await tourCard.getByRole("button", { name: "Show me" }).click();
      await tourCard.getByRole("button", { name: "Next" }).click();
      await tourCard.getByRole("button", { name: "Back" }).waitFor();
      shortfalls.push(...(await hoveredShortfalls(page, `${size} tour, a step`, walked)));
      await context.close();
    }
    expect(shortfalls).toEqual([]);
  });

  it("the account screens and the consent page", async () => {
    const { page } = await suite.open({ host: {}, viewport: DESKTOP });
    const walked = { marks: 0 };
    const shortfalls: string[] = [];
    for (const [path, heading] of [
      ["/signup", "Create account"],
      ["/forgot-password", "Reset password"],
      ["/login", "Sign in"],
    ] as const) {
      await page.goto(path);
      await page.getByRole("heading", { name: heading }).waitFor();
      shortfalls.push(...(await hoveredShortfalls(page, path, walked)));
    }
    const account = seedAccount(suite.service);
    account.data.consent = { monitoring_active: false, activity_consent: null, activity_consent_version: null, activity_consent_at: null };
    await page.getByLabel("Email").fill(account.email);
    await page.getByLabel("Password").fill(account.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("heading", { name: "Before you start" }).waitFor();
    shortfalls.push(...(await hoveredShortfalls(page, "/consent", walked)));
    expect(shortfalls).toEqual([]);
  });

  it("the profile page", async () => {
    const account = seedAccount(suite.service);
    const { page } = await suite.open({ host: {}, viewport: DESKTOP });
    await signInToBoard(page, account);
    await page.goto("/profile");
    await page.getByRole("heading", { name: "Profile" }).waitFor();
    expect(await hoveredShortfalls(page, "profile", { marks: 0 })).toEqual([]);
  });
});
