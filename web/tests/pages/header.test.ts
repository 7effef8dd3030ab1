/*
 * The desktop header's layout in Debian's chromium: at every window width
 * its pieces sit side by side, the watch pill's sentence giving way first.
 */
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { seedAccount } from "./boardSetup";
import { skipTour, useSuite } from "./harness";

/**
 * Stops the page's clock a moment ahead of its time. A loaded machine may pass
 * that moment before the pause arrives (the clock runs meanwhile): then aim
 * again, further ahead each time.
 */
async function holdClock(page: Page) {
  for (let ahead = 50; ; ahead *= 2) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (error) {
      if (!String(error).includes("to the past")) throw error;
    }
  }
}

const suite = useSuite();
beforeEach(() => suite.service.reset());

interface Piece {
  name: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
  /** Content wider than the piece's box and not clipped by it. */
  spillsOver: boolean;
}

/**
 * The header's visible pieces: each element of the home link (logo, name,
 * version) and every other item of the row (the pill itself rather than its
 * wrapper, which also holds the popover). None when no header is shown.
 */
function headerPieces(page: Page): Promise<{ header: Piece; pieces: Piece[] } | null> {
  return page.evaluate(() => {
    const header = document.querySelector("header");
    if (!header) return null;
    const describe = (element: Element, name: string) => {
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      const spillsOver = style.overflowX === "visible" && element.scrollWidth > Math.ceil(box.width) + 1;
      return { name, left: box.left, right: box.right, top: box.top, bottom: box.bottom, spillsOver };
    };
    const home = header.querySelector(':scope > a[href="/"]')!;
    const items = [...Array.from(home.children), ...Array.from(header.children).filter((child) => child !== home)].map(
      (element) => element.querySelector('[data-tour="watch"]') ?? element,
    );
    const pieces = items
      .filter((element) => element.getBoundingClientRect().width > 0)
      .map((element) => describe(element, (element.getAttribute("title") || element.textContent || element.tagName).slice(0, 40)));
    return { header: describe(header, "header"), pieces };
  });
}

/** Pieces that overlap, stick out of the header, or whose content spills over their box. */
async function layoutFaults(page: Page): Promise<string[]> {
  const layout = await headerPieces(page);
  if (!layout) return [];
  const { header, pieces } = layout;
  const faults: string[] = [];
  const tolerance = 0.5;
  for (const [index, piece] of pieces.entries()) {
    if (piece.spillsOver) faults.push(`${piece.name} spills over its box`);
    if (piece.left < header.left - tolerance || piece.right > header.right + tolerance) faults.push(`${piece.name} sticks out`);
    for (const other of pieces.slice(index + 1)) {
      const apart = piece.right <= other.left + tolerance || other.right <= piece.left + tolerance;
      if (!apart) faults.push(`${piece.name} overlaps ${other.name}`);
    }
  }
  return faults;
}

describe("header layout", () => {
  it.each([360, 769, 800, 1024, 1440])("nothing in the header overlaps at %i px, with the sentence and with the status line", async (width) => {
    const account = seedAccount(
      suite.service,
      [],
      [{ title: "Draft the quarterly planning memo for the leadership offsite", status: "in_progress" }],
    );
    suite.service.store.findByEmail(account.email)!.display_name = "Alexandra Montgomery";
    account.data.consent.monitoring_active = true;
    const { page } = await suite.open({ host: {}, viewport: { width, height: 800 } });
    // Without motion the pill's pieces take their final widths at once.
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.clock.install();
    // The sentence shows for 5 s of the page's time once the tasks are in: they
    // are held back until the clock stands still, so the sentence cannot come
    // and go before it is measured, however slowly the machine runs.
    let releaseTasks = () => {};
    const tasksHeld = new Promise<void>((resolve) => (releaseTasks = resolve));
    const serviceOrigin = new URL(suite.service.url).origin;
    await page.route(
      (url) => url.origin === serviceOrigin && url.pathname === "/tasks",
      async (route) => {
        await tasksHeld;
        await route.continue();
      },
    );
    await skipTour(page, account.id);
    await page.goto("/login");
    await page.getByLabel("Email").fill(account.email);
    await page.getByLabel("Password").fill(account.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.waitForURL((url) => url.pathname === "/");

    if (width <= 768) {
      releaseTasks();
      // Narrow windows get the mobile frame, which has no header.
      await page.getByRole("tablist", { name: "Primary" }).waitFor();
      expect(await page.locator("header").count()).toBe(0);
      return;
    }
    const pill = page.locator('[data-tour="watch"]');
    await holdClock(page);
    releaseTasks();
    // The page's timers run only as far as the clock is moved: a little at a time, until the sentence shows.
    const sentence = pill.getByText("to keep you on", { exact: false });
    await expect.poll(async () => (await sentence.isVisible()) || void (await page.clock.runFor(16))).toBe(true);
    await page.getByText("v2.4.1").waitFor();
    // Asked for no motion, the sentence and the status line swap without a transition.
    const fades = pill.locator(":scope > span:not(.radar)");
    expect(await fades.evaluateAll((spans) => spans.map((span) => getComputedStyle(span).transitionDuration))).toEqual(["0s", "0s"]);
    await sentence.waitFor();
    expect(await layoutFaults(page)).toEqual([]);

    await page.clock.runFor(5_000);
    await pill.getByText("Keeping watch").waitFor();
    expect(await layoutFaults(page)).toEqual([]);
  });
});
