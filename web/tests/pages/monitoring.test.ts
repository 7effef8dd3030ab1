/*
 * Monitoring consent, the watch indicator, the profile's stay-awake switch
 * and export, and the onboarding tour, in Debian's chromium against the
 * stand-in service with the desktop host faked.
 */
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { CURRENT_CONSENT_VERSION } from "../service/store";
import { callsOf, skipFirstRun, useSuite, type FakeHostState, type TestPage } from "./harness";

const suite = useSuite();
beforeEach(() => suite.service.reset());

const PASSWORD = "Pa55word!";

/** A verified account made through the service's own API. */
async function makeAccount(email: string) {
  const response = await fetch(`${suite.service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password: PASSWORD }),
  });
  expect(response.status).toBe(201);
  const account = suite.service.store.findByEmail(email)!;
  account.is_verified = true;
  return account;
}

async function signIn(page: Page, email: string, then = "/") {
  await page.goto(`/login`);
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill(PASSWORD);
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.waitForURL((url) => url.pathname === then);
}

/** Signed in with monitoring on and the tour seen, on the page given. */
async function signedInWatching(path = "/", viewport = { width: 1200, height: 760 }): Promise<TestPage> {
  const email = "wren@example.com";
  await makeAccount(email);
  const testPage = await suite.open({ host: {}, viewport });
  await skipFirstRun(testPage, suite.service, email);
  suite.service.store.dataOf(suite.service.store.findByEmail(email)!).consent.monitoring_active = true;
  if (path !== "/") await testPage.page.goto(`/login`);
  await signIn(testPage.page, email, "/");
  if (path !== "/") await testPage.page.goto(path);
  return testPage;
}

const pill = (page: Page) => page.getByTitle("What Corvane can see");
const popover = (page: Page) => page.getByRole("dialog", { name: "Activity monitoring" });
const switchSent = (testPage: TestPage) => callsOf(testPage, "set_monitoring_enabled").map((args) => args.enabled);
const setWatcherRunning = (page: Page, running: boolean) =>
  page.evaluate((value) => {
    (window as unknown as { __fakeHostState: { watcherRunning: boolean } }).__fakeHostState.watcherRunning = value;
  }, running);

/** Walks the open tour with "Next" and gives the card titles with their counters. */
async function walkTour(page: Page, onStep: (title: string) => Promise<void> = async () => undefined) {
  const card = page.getByRole("dialog", { name: /./ }).filter({ has: page.locator("#tour-title") });
  await card.getByRole("button", { name: "Show me" }).click();
  const seen: string[] = [];
  for (;;) {
    const counter = await card.locator("span.uppercase").textContent();
    const title = (await card.locator("#tour-title").textContent())!;
    seen.push(`${counter}: ${title}`);
    await onStep(title);
    // The card stays put within the window, 16 px from its edges.
    const box = (await card.boundingBox())!;
    const viewport = page.viewportSize()!;
    expect(box.x).toBeGreaterThanOrEqual(16);
    expect(box.x + box.width).toBeLessThanOrEqual(viewport.width - 16 + 0.5);
    const next = card.getByRole("button", { name: /^(Next|Done)$/ });
    const done = (await next.textContent()) === "Done";
    await next.click();
    if (done) break;
    await card
      .locator("#tour-title")
      .filter({ hasNotText: seen.at(-1)!.split(": ")[1] })
      .waitFor();
  }
  await card.waitFor({ state: "detached" });
  return seen;
}

describe("consent before first use, then the tour", () => {
  it("a new account chooses on /consent, the host switch follows, and the tour walks the desktop steps", async () => {
    const email = "ivy@example.com";
    const account = await makeAccount(email);
    const testPage = await suite.open({ host: {}, viewport: { width: 1200, height: 760 } });
    const { page } = testPage;
    await page.goto("/login");
    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password").fill(PASSWORD);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.waitForURL("**/consent");
    await page.getByRole("heading", { name: "Before you start" }).waitFor();
    await page.getByRole("button", { name: "Turn on activity monitoring" }).click();
    await page.waitForURL((url) => url.pathname === "/");
    expect(suite.service.store.dataOf(account).consent).toMatchObject({
      monitoring_active: true,
      activity_consent: true,
      activity_consent_version: CURRENT_CONSENT_VERSION,
    });
    await expect.poll(() => switchSent(testPage)).toEqual([false, true]);

    // The app is set aside while the tour runs; the watch indicator is the outlined target.
    await page.getByRole("dialog", { name: "Welcome to Corvane" }).waitFor();
    expect(await page.locator("#root").getAttribute("inert")).toBe("");
    const onWatchStep = async (title: string) => {
      if (title !== "Keeping watch, in plain sight") return;
      // Outlined 8 px around the pill, the card 12 px below the outline.
      const target = (await pill(page).boundingBox())!;
      const tourCard = page.getByRole("dialog", { name: title });
      await expect.poll(async () => (await tourCard.boundingBox())!.y).toBeCloseTo(target.y + target.height + 8 + 12, 0);
    };
    expect(await walkTour(page, onWatchStep)).toEqual([
      "1 of 5: Just say it",
      "2 of 5: Nudges come to you",
      "3 of 5: Keeping watch, in plain sight",
      "4 of 5: Your plan, beside the chat",
      "5 of 5: Focus on one goal",
    ]);
    expect(await page.locator("#root").getAttribute("inert")).toBeNull();
    expect(await page.evaluate((id) => localStorage.getItem(`corvane_tour_v2_seen:${id}`), account.id)).toBeTruthy();

    // Held back during the tour, the sentence comes once it has closed.
    await pill(page).getByText("I can see which window you're in", { exact: false }).waitFor();
  });

  it("on a narrow window the tour has the mobile steps, and a replay from /profile opens on /", async () => {
    const testPage = await signedInWatching("/profile", { width: 700, height: 760 });
    const { page } = testPage;
    await page.getByRole("button", { name: "Replay the app tour" }).click();
    await page.waitForURL((url) => url.pathname === "/");
    await page.getByRole("dialog", { name: "Welcome to Corvane" }).waitFor();
    expect(await walkTour(page)).toEqual(["1 of 3: Just say it", "2 of 3: Nudges come to you", "3 of 3: Your plan, in one place"]);
  });
});

describe("the tour follows a target that moves", () => {
  /** The outline's box as the overlay draws it. */
  const outline = (page: Page) =>
    page.evaluate(() => {
      const ring = document.querySelector<HTMLElement>("body > div .pointer-events-none.fixed[aria-hidden='true']");
      if (!ring) return null;
      const { top, left, width, height } = ring.style;
      return [top, left, width, height].map((value) => Math.round(Number.parseFloat(value)));
    });
  /** Where the outline belongs: 8 px around the target, held 2 px inside the window. */
  const expectedOutline = (page: Page, target: string) =>
    page.evaluate((name) => {
      const rect = document.querySelector(`[data-tour="${name}"]`)!.getBoundingClientRect();
      const top = Math.max(2, rect.top - 8);
      const left = Math.max(2, rect.left - 8);
      const bottom = Math.min(window.innerHeight - 2, rect.bottom + 8);
      const right = Math.min(window.innerWidth - 2, rect.right + 8);
      return [top, left, right - left, bottom - top].map(Math.round);
    }, target);

  it.each([
    ["Keeping watch, in plain sight", "the window narrowing", "watch", (page: Page) => page.setViewportSize({ width: 900, height: 700 })],
    [
      "Focus on one goal",
      "an inner pane scrolling",
      "goals",
      (page: Page) =>
        page.evaluate(() => {
          const pane = document.querySelector('[data-tour="goals"]')!.closest<HTMLElement>(".overflow-y-auto")!;
          // Room to scroll, whatever the board holds.
          const room = document.createElement("div");
          room.style.height = "2000px";
          pane.append(room);
          pane.scrollTop = 48;
        }),
    ],
  ])("the step %j outlines its target again after %s", async (title, _how, target, moveTarget) => {
    const { page } = await signedInWatching("/profile", { width: 1200, height: 700 });
    await page.getByRole("button", { name: "Replay the app tour" }).click();
    const card = page.getByRole("dialog", { name: /./ }).filter({ has: page.locator("#tour-title") });
    await card.getByRole("button", { name: "Show me" }).click();
    while ((await card.locator("#tour-title").textContent()) !== title) {
      const shown = await card.locator("#tour-title").textContent();
      await card.getByRole("button", { name: "Next" }).click();
      await card.locator("#tour-title").filter({ hasNotText: shown! }).waitFor();
    }
    await expect.poll(() => outline(page)).toEqual(await expectedOutline(page, target));
    const before = await outline(page);

    await moveTarget(page);
    const moved = await expectedOutline(page, target);
    expect(moved).not.toEqual(before);
    await expect.poll(() => outline(page)).toEqual(moved);
    // The card goes with it: 12 px off the outline, above or below it.
    const [top, , , height] = moved;
    const gaps = async () => {
      const box = (await card.boundingBox())!;
      return [Math.round(box.y - (top + height)), Math.round(top - (box.y + box.height))];
    };
    await expect.poll(gaps).toContain(12);
  });
});

describe("watch indicator", () => {
  it("pauses and resumes from the popover, telling the host and the service", async () => {
    const testPage = await signedInWatching();
    const { page } = testPage;
    await setWatcherRunning(page, true);
    await pill(page).click();
    await popover(page).getByRole("heading", { name: "What I can see" }).waitFor();
    await popover(page).getByRole("button", { name: "Pause for 30 min" }).click();
    await pill(page)
      .getByText(/^Paused until \d+:\d\d\s[AP]M$/)
      .waitFor();
    await expect.poll(() => switchSent(testPage).at(-1)).toBe(false);
    const data = suite.service.store.dataOf(suite.service.store.findByEmail("wren@example.com")!);
    await expect.poll(() => data.snoozedUntil).not.toBeNull();

    // The pause outlives a reload.
    await page.reload();
    await pill(page).getByText("Paused until", { exact: false }).waitFor();
    await pill(page).click();
    await popover(page).getByRole("button", { name: "Resume now" }).click();
    await pill(page).getByText("Keeping watch").waitFor();
    await expect.poll(() => data.snoozedUntil).toBeNull();
    await expect.poll(() => switchSent(testPage).at(-1)).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem("corvane_watch_paused_until"))).toBeNull();
  });

  it.each([
    { closedBy: "Escape", close: (page: Page) => page.keyboard.press("Escape") },
    { closedBy: "its Close button", close: (page: Page) => popover(page).getByRole("button", { name: "Close" }).press("Enter") },
    { closedBy: "an action", close: (page: Page) => popover(page).getByRole("button", { name: "Pause for 30 min" }).press("Enter") },
  ])("focus goes into the popover when it opens and back to the pill when $closedBy closes it", async ({ close }) => {
    const { page } = await signedInWatching();
    await pill(page).getByText("Keeping watch").waitFor();
    await pill(page).focus();
    await page.keyboard.press("Enter");
    await popover(page).waitFor();
    expect(await popover(page).evaluate((dialog) => dialog.contains(document.activeElement))).toBe(true);
    // Tab goes on inside the popover.
    await page.keyboard.press("Tab");
    expect(await popover(page).evaluate((dialog) => dialog.contains(document.activeElement) && document.activeElement !== dialog)).toBe(true);

    await close(page);
    await popover(page).waitFor({ state: "detached" });
    expect(await pill(page).evaluate((button) => button === document.activeElement)).toBe(true);
  });

  it("a watcher stopped for 20 s reads lost; 'Start it again' asks the host to restart it", async () => {
    const testPage = await signedInWatching();
    const { page } = testPage;
    await page.clock.install();
    await page.reload();
    // The 20 s start when the page hears the watcher is stopped, not when the
    // pill shows: it shows "Keeping watch" while the answer is still to come.
    // A stopped watcher is asked again 2 s on, so a second question means the
    // first answer has been taken in and the 20 s are counting.
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __fakeHostState: FakeHostState }).__fakeHostState.watcherAsked))
      .toBeGreaterThanOrEqual(2);
    await page.clock.runFor(25_000);
    await pill(page).getByText("Lost sight of your desktop · Fix").waitFor();
    await pill(page).click();
    // The page clock still runs with real time, and the page asks after a
    // stopped watcher every 2 s: one found running before the click would
    // take the button away. So the watcher runs again only once it was asked.
    await popover(page).getByRole("button", { name: "Start it again" }).click();
    await popover(page).waitFor({ state: "detached" });
    await setWatcherRunning(page, true);
    await expect.poll(() => switchSent(testPage).slice(-2)).toEqual([true, true]);
    await page.clock.runFor(16_000);
    await pill(page).getByText("Keeping watch").waitFor();
    expect(await pill(page).locator(".radar").getAttribute("data-sweeping")).toBe("true");
  });
});

describe("a consent load that fails at sign-in", () => {
  it("is loaded again by itself: a user who stays on the board gets the pill, and the host switch is set", async () => {
    const email = "moss@example.com";
    await makeAccount(email);
    const testPage = await suite.open({ host: {}, viewport: { width: 1200, height: 760 } });
    const { page } = testPage;
    await skipFirstRun(testPage, suite.service, email);
    suite.service.store.dataOf(suite.service.store.findByEmail(email)!).consent.monitoring_active = true;
    const consentAnswers: number[] = [];
    page.on("response", (response) => {
      if (response.request().method() === "GET" && new URL(response.url()).pathname === "/consent") consentAnswers.push(response.status());
    });
    // The load at sign-in and its one retry fail.
    suite.service.inject({ method: "GET", path: "/consent", status: 500, detail: "down", count: 2 });
    await signIn(page, email, "/");

    // Generous: the page waits 2 s after the failure; the wait ends on the pill itself.
    await pill(page).waitFor({ timeout: 60_000 });
    await expect.poll(() => switchSent(testPage), { timeout: 60_000 }).toEqual([true]);
    expect(new URL(page.url()).pathname).toBe("/");
    expect(consentAnswers).toEqual([500, 500, 200]);
  }, 120_000);
});

describe("profile", () => {
  it("the stay-awake switch calls the host; export shows the saved path, numbered the second time", async () => {
    const testPage = await signedInWatching("/profile");
    const { page } = testPage;
    const row = page.getByText("Keep this computer awake for nudges").locator("xpath=../..");
    await row.getByRole("button", { name: "Turn off" }).click();
    await row.getByRole("button", { name: "Turn on" }).waitFor();
    expect(callsOf(testPage, "set_stay_awake_enabled")).toEqual([{ enabled: false }]);

    // The file is named by the day: the page's clock stays on one moment, so
    // the two exports and this test agree on it, even around midnight.
    const now = new Date();
    await page.clock.setFixedTime(now);
    const date = now.toISOString().slice(0, 10);
    await page.getByRole("button", { name: "Export my data" }).click();
    await page.getByText(`Saved to /home/user/Downloads/corvane-export-${date}.json`).waitFor();
    await page.getByRole("button", { name: "Export my data" }).click();
    await page.getByText(`Saved to /home/user/Downloads/corvane-export-${date} (1).json`).waitFor();
    const [saved] = callsOf(testPage, "save_export");
    const exported = JSON.parse(String(saved.contents)) as { user: { email: string }; consent: { monitoring_active: boolean } };
    expect(exported.user.email).toBe("wren@example.com");
    expect(exported.consent.monitoring_active).toBe(true);
    expect(String(saved.contents)).toContain('\n  "user": {');
  });
});
