/*
 * An axe-core scan of every screen state in Debian's chromium, at a desktop
 * and a phone window size: no unnamed buttons, no names that differ from the
 * visible label, no links told apart by colour alone, and enough contrast
 * wherever the colours are ours to choose.
 */
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import { randomUUID } from "node:crypto";
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { CURRENT_CONSENT_VERSION } from "../service/store";
import { seedAccount } from "./boardSetup";
import { skipTour, useSuite } from "./harness";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const suite = useSuite();
beforeEach(() => suite.service.reset());

const RULES = ["button-name", "label-content-name-mismatch", "link-in-text-block", "color-contrast"];

/**
 * Colours that the product's look fixes exactly (its accent, its danger red,
 * the board's column heads, ...), so their contrast is not ours to change:
 * each selector matches the elements drawn in one of them.
 */
const FIXED_COLOURS: { selector: string; colour: string }[] = [
  { selector: ".bg-accent.text-white, .bg-accent .text-white", colour: "white on the accent: primary buttons, the voice tab" },
  { selector: ".bg-danger.text-white", colour: "white on the danger red: confirming a deletion" },
  { selector: ".text-danger", colour: "the danger red: errors, delete controls, the high-priority chip" },
  { selector: ".text-accent", colour: "the accent: links and link-styled buttons" },
  { selector: "[data-drop-status] h3", colour: "the board's column heads" },
  { selector: ".bg-warning\\/10.text-warning", colour: "warning on its tint: the medium-priority chip" },
  { selector: 'header a[href="/"] > .opacity-70', colour: "the version label: secondary text at 70 %" },
  { selector: '[data-tour="watch"].bg-black\\/5', colour: "the watch pill when not watching: secondary text on black at 5 %" },
  {
    selector: '[aria-label="Activity monitoring"] button.bg-black\\/5',
    colour: "the popover's neutral buttons: secondary text on black at 5 %",
  },
];

interface Finding {
  rule: string;
  target: string;
  html: string;
}

/** Runs the rules in the page; contrast findings on a fixed colour are left out. */
async function scan(page: Page): Promise<Finding[]> {
  await page.evaluate(axeSource);
  return page.evaluate(
    async ({ rules, fixed }) => {
      type AxeNode = { target: string[]; html: string; element?: Element };
      type AxeResults = { violations: { id: string; nodes: AxeNode[] }[] };
      const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<AxeResults> } }).axe;
      const results = await axe.run(document, { runOnly: { type: "rule", values: rules }, elementRef: true, resultTypes: ["violations"] });
      const onFixedColour = (element: Element | undefined) => fixed.some((selector) => element?.closest(selector));
      return results.violations.flatMap((violation) =>
        violation.nodes
          .filter((node) => violation.id !== "color-contrast" || !onFixedColour(node.element))
          .map((node) => ({
            rule: violation.id,
            target: node.target.join(" "),
            html: node.html.slice(0, 160),
          })),
      );
    },
    { rules: RULES, fixed: FIXED_COLOURS.map((entry) => entry.selector) },
  );
}

type Account = ReturnType<typeof seedAccount>;

interface State {
  name: string;
  /** Signed out when absent. */
  account?: (account: Account) => void;
  /** Brings the signed-in (or signed-out) page into the state. */
  reach: (page: Page, account: Account) => Promise<void>;
  /** The host's answer to the update check; the fake host has none. */
  update?: { channel: string; ready: string | null; required: boolean };
  /** Only at this window size. */
  only?: "desktop" | "phone";
}

const heading = (page: Page, name: string | RegExp) => page.getByRole("heading", { name }).first().waitFor();

async function signIn(page: Page, account: Account) {
  await page.goto("/login");
  await page.getByLabel("Email").fill(account.email);
  await page.getByLabel("Password").fill(account.password);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.waitForURL((url) => url.pathname !== "/login");
}

const undecided = (account: Account) => {
  account.data.consent = { monitoring_active: false, activity_consent: null, activity_consent_version: null, activity_consent_at: null };
};
const watching = (account: Account) => {
  account.data.consent = {
    monitoring_active: true,
    activity_consent: true,
    activity_consent_version: CURRENT_CONSENT_VERSION,
    activity_consent_at: new Date().toISOString(),
  };
};
const withChat = (account: Account) => {
  const at = (minutesAgo: number) => new Date(Date.now() - minutesAgo * 60_000).toISOString();
  account.data.messages = [
    { id: randomUUID(), role: "user", content: "What should I do next?", created_at: at(6) },
    { id: randomUUID(), role: "assistant", content: "Start with **the launch plan**.", created_at: at(5) },
    { id: randomUUID(), role: "assistant", content: "[Nudge \u2014 distraction_alert] You drifted to the news.", created_at: at(2) },
  ];
};

/** Shows a card's actions, which appear while the pointer is over it. */
async function cardActions(page: Page) {
  await page.getByText("Write the launch plan").first().hover();
}

/** The board tab on the phone, the board itself on the desktop. */
async function onBoard(page: Page) {
  if ((page.viewportSize()?.width ?? 0) <= 768) await page.goto("/tasks");
  await heading(page, "Tasks");
  await page.getByText("Write the launch plan").first().waitFor();
}

const STATES: State[] = [
  { name: "sign-in", reach: (page) => page.goto("/login").then(() => heading(page, "Sign in")) },
  { name: "account creation", reach: (page) => page.goto("/signup").then(() => heading(page, "Create account")) },
  { name: "reset-link request", reach: (page) => page.goto("/forgot-password").then(() => heading(page, "Reset password")) },
  { name: "new password", reach: (page) => page.goto("/reset-password?token=t1").then(() => heading(page, "Choose a new password")) },
  { name: "reset without a token", reach: (page) => page.goto("/reset-password").then(() => heading(page, "Reset password")) },
  { name: "verification prompt", reach: (page) => page.goto("/verify-email").then(() => heading(page, "Verify your email")) },
  {
    name: "consent",
    account: undecided,
    reach: async (page, account) => {
      await signIn(page, account);
      await heading(page, "Before you start");
    },
  },
  {
    name: "tour welcome",
    account: () => undefined,
    reach: async (page, account) => {
      await signIn(page, account);
      await page.getByRole("dialog", { name: "Welcome to Corvane" }).waitFor();
    },
  },
  {
    name: "tour step",
    account: () => undefined,
    reach: async (page, account) => {
      await signIn(page, account);
      await page.getByRole("dialog", { name: "Welcome to Corvane" }).getByRole("button", { name: "Show me" }).click();
      await page.locator("#tour-title").waitFor();
    },
  },
  { name: "board", reach: async (page, account) => (await signInPastTour(page, account), onBoard(page)) },
  {
    name: "new task form",
    reach: async (page, account) => {
      await signInPastTour(page, account);
      await onBoard(page);
      await page.getByRole("button", { name: "New Task" }).click();
      await page.getByRole("button", { name: "Cancel" }).first().waitFor();
    },
  },
  {
    name: "new goal form",
    reach: async (page, account) => {
      await signInPastTour(page, account);
      await onBoard(page);
      await page.getByRole("button", { name: "New Goal" }).click();
      await page.getByLabel("Goal title").waitFor();
    },
  },
  {
    name: "task editor",
    reach: async (page, account) => {
      await signInPastTour(page, account);
      await onBoard(page);
      await cardActions(page);
      await page.getByRole("button", { name: "Edit task" }).first().click();
      await page
        .getByRole("dialog")
        .filter({ has: page.locator("#task-editor-heading") })
        .waitFor();
    },
  },
  {
    name: "comment panel",
    reach: async (page, account) => {
      await signInPastTour(page, account);
      await onBoard(page);
      await cardActions(page);
      await page
        .getByRole("button", { name: /^Comments/ })
        .first()
        .click();
      await page.getByText("Check the numbers").waitFor();
    },
  },
  {
    name: "chat with a nudge card",
    account: withChat,
    reach: async (page, account) => {
      await signInPastTour(page, account);
      if ((page.viewportSize()?.width ?? 0) > 768) await heading(page, "Tasks");
      await page.getByText("You drifted to the news.").first().waitFor();
    },
  },
  {
    name: "report form",
    account: withChat,
    reach: async (page, account) => {
      await signInPastTour(page, account);
      await page.getByRole("button", { name: "Report this response" }).first().click();
      await page
        .getByRole("button", { name: /^(Send|Send report)$/ })
        .first()
        .waitFor();
    },
  },
  {
    name: "watch popover",
    only: "desktop",
    account: watching,
    reach: async (page, account) => {
      await signInPastTour(page, account);
      await page.getByTitle("What Corvane can see").click();
      await page.getByRole("dialog", { name: "Activity monitoring" }).waitFor();
    },
  },
  {
    name: "profile",
    account: watching,
    reach: async (page, account) => {
      await signInPastTour(page, account);
      await page.goto("/profile");
      await heading(page, "Profile");
      await page.getByText("On — your active window is being recorded").waitFor();
    },
  },
  {
    name: "update required",
    update: { channel: "self", ready: null, required: true },
    reach: (page) => page.goto("/login").then(() => heading(page, "Update required")),
  },
  {
    name: "store update",
    update: { channel: "microsoft-store", ready: null, required: true },
    reach: (page) => page.goto("/login").then(() => heading(page, "Update required")),
  },
  {
    name: "update ready in the header",
    only: "desktop",
    update: { channel: "self", ready: "2.5.0", required: false },
    reach: async (page, account) => {
      await signInPastTour(page, account);
      await page.getByRole("button", { name: "Restart to update" }).waitFor();
    },
  },
];

/**
 * Gives the fake host an answer to the update check: the transport is
 * wrapped once the harness has put it in place.
 */
function answerUpdateCheck(page: Page, answer: NonNullable<State["update"]>) {
  return page.addInitScript((reply) => {
    type Transport = { invoke(cmd: string, args: unknown): Promise<unknown> };
    const host = window as unknown as { __CORVANE_IPC__: Transport };
    const transport = host.__CORVANE_IPC__;
    host.__CORVANE_IPC__ = Object.freeze({
      ...transport,
      invoke: (cmd: string, args: unknown) => (cmd === "check_for_update" ? Promise.resolve(reply) : transport.invoke(cmd, args)),
    });
  }, answer);
}

async function signInPastTour(page: Page, account: Account) {
  await skipTour(page, account.id);
  await signIn(page, account);
}

const SIZES = { desktop: { width: 1280, height: 800 }, phone: { width: 390, height: 844 } } as const;

const rows = STATES.flatMap((state) =>
  (Object.keys(SIZES) as (keyof typeof SIZES)[])
    .filter((size) => !state.only || state.only === size)
    .map((size) => ({ ...state, size, title: `${state.name} (${size})` })),
);

describe("accessibility scan", () => {
  it.each(rows)("$title", async (row) => {
    const account = seedAccount(
      suite.service,
      [{ title: "Launch" }],
      [
        { title: "Write the launch plan", status: "in_progress", priority: "high" },
        { title: "Book the venue", status: "pending", priority: "medium" },
        { title: "Order badges", status: "pending", priority: "low" },
        { title: "Send invitations", status: "done", priority: "low" },
      ],
    );
    const task = account.data.tasks[0];
    account.data.comments = [{ id: randomUUID(), task_id: task.id, body: "Check the numbers", created_at: new Date().toISOString() }];
    account.data.tasks[1].goal_id = account.data.goals[0].id;
    row.account?.(account);
    const { page } = await suite.open({ host: {}, viewport: SIZES[row.size] });
    if (row.update) await answerUpdateCheck(page, row.update);
    await page.emulateMedia({ reducedMotion: "reduce" });
    await row.reach(page, account);
    // Scanned at rest: a control left under the pointer would be judged in its hover colours.
    await page.mouse.move(0, 0);

    const findings = await scan(page);
    expect(findings).toEqual([]);
  });
});
