/*
 * The built page itself: the files the host embeds, the page document, the
 * theme and the two shells, in Debian's chromium with the web-font hosts
 * unreachable.
 */
import { mkdirSync } from "node:fs";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { useSuite, skipFirstRun } from "./harness";
import { distFiles } from "./staticPages";

/** The size of the main script the program shipped before; the build must stay below it. */
const MAIN_SCRIPT_LIMIT = 591_082;
const ARTIFACTS = new URL("../../test-results/", import.meta.url).pathname;

const suite = useSuite();
const { open } = suite;

beforeAll(() => {
  mkdirSync(ARTIFACTS, { recursive: true });
});

/** Signs a verified account in through the page. */
async function signedInPage(width: number) {
  const email = `user${Date.now()}@example.com`;
  await fetch(`${suite.service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password: "Pa55word!" }),
  });
  suite.service.store.findByEmail(email)!.is_verified = true;
  const testPage = await open({ host: {}, viewport: { width, height: 700 } });
  await skipFirstRun(testPage, suite.service, email);
  const { page } = testPage;
  await page.goto("/login");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill("Pa55word!");
  await page.getByRole("button", { name: "Sign in" }).click();
  await page.waitForURL((url) => url.pathname === "/");
  return testPage;
}

const rootStyle = (page: Page, property: string) =>
  page.evaluate((name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim(), property);

describe("embedded files", () => {
  const files = distFiles();
  const scripts = [...files.keys()].filter((key) => key.endsWith(".js"));
  const document = files.get("/index.html")!.toString("utf8");
  const mainScriptKey = /<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(document)?.[1];

  it("are nine: the page, two icons, one style sheet, the main script and four on-demand scripts", () => {
    expect(files.size).toBe(9);
    expect(scripts).toHaveLength(5);
    expect([...files.keys()].filter((key) => key.endsWith(".css"))).toHaveLength(1);
    for (const key of [...scripts, ...[...files.keys()].filter((k) => k.endsWith(".css"))]) {
      expect(key).toMatch(/^\/assets\/index-[\w-]+\.(js|css)$/);
    }
    expect(files.has("/favicon.svg") && files.has("/favicon.ico")).toBe(true);
  });

  it("the page document loads the main script and the style sheet and carries no inline script", () => {
    expect(mainScriptKey).toBeDefined();
    expect(files.has(mainScriptKey!)).toBe(true);
    expect([...document.matchAll(/<script\b[^>]*>/g)].map((tag) => tag[0])).toEqual([
      `<script type="module" crossorigin src="${mainScriptKey}">`,
    ]);
    expect(document).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/);
    expect(document).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it("the main script loads each of the four others on demand and stays below the old size", () => {
    const main = files.get(mainScriptKey!)!;
    const loaded = [...main.toString("utf8").matchAll(/import\("\.\/(index-[\w-]+\.js)"\)/g)].map((m) => `/assets/${m[1]}`);
    expect(loaded.sort()).toEqual(scripts.filter((key) => key !== mainScriptKey).sort());
    expect(main.length).toBeLessThan(MAIN_SCRIPT_LIMIT);
  });

  it("the alternate icon holds 16, 32 and 48 pixel images", () => {
    const icon = files.get("/favicon.ico")!;
    const count = icon.readUInt16LE(4);
    expect(Array.from({ length: count }, (_, index) => icon[6 + 16 * index])).toEqual([16, 32, 48]);
  });
});

describe("page document and theme", () => {
  it("renders with the web-font hosts unreachable, in the fallback fonts, and shows the icons", async () => {
    const { page, fontRequests } = await open({ host: false });
    await page.goto("/login");
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    expect(await page.title()).toBe("Corvane");
    expect(fontRequests.some((url) => url.includes("/css2?family=Inter:wght@400;500;600&display=swap"))).toBe(true);
    expect(await page.evaluate(() => getComputedStyle(document.body).fontFamily)).toMatch(/^Inter, -apple-system/);
    const icon = await page.request.get("/favicon.svg");
    expect(icon.headers()["content-type"]).toBe("image/svg+xml");
    await page.screenshot({ path: `${ARTIFACTS}sign-in.png` });
  });

  it("the theme tokens are on the root element; rose has no nudge ink", async () => {
    const { page } = await open({ host: false });
    await page.goto("/login");
    expect(await rootStyle(page, "--color-accent")).toBe("#3b82f6");
    expect(await rootStyle(page, "--color-goal-rose-ink")).toBe("#b5404f");
    expect(await rootStyle(page, "--color-nudge-lilac-ink")).toBe("#6f2f87");
    expect(await rootStyle(page, "--color-nudge-rose-ink")).toBe("");
  });

  it.each([
    ["no-preference", "radar-sweep"],
    ["reduce", "none"],
  ])("the sweeping radar turns unless reduced motion is asked for (%s)", async (motion, animation) => {
    const { page } = await open({ host: false });
    await page.emulateMedia({ reducedMotion: motion as "reduce" | "no-preference" });
    await page.goto("/login");
    const sweep = await page.evaluate(() => {
      const radar = document.createElement("span");
      radar.className = "radar";
      radar.dataset.sweeping = "true";
      radar.innerHTML = '<span class="radar-sweep"></span>';
      document.body.append(radar);
      const layer = getComputedStyle(radar.firstElementChild as Element);
      return { animation: layer.animationName, image: layer.backgroundImage, width: getComputedStyle(radar).width };
    });
    expect(sweep.animation).toBe(animation);
    expect(sweep.image).toContain("conic-gradient");
    // 1.125rem under the desktop shell's 90 % root size.
    expect(sweep.width).toBe("16.2px");
  });
});

describe("shells", () => {
  it("a 1200-pixel window: desktop shell at 90 %, header, board beside the chat", async () => {
    const { page } = await signedInPage(1200);
    expect(await page.getAttribute("html", "data-shell")).toBe("desktop");
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize)).toBe("14.4px");
    await page.getByRole("banner").waitFor();
    for (const route of ["/", "/tasks"]) {
      await page.goto(route);
      // A new page load: wait for the restored session before looking.
      await page.getByRole("heading", { name: "Tasks" }).waitFor();
      expect(await page.getByRole("button", { name: "Tap to talk" }).isVisible()).toBe(true);
    }
    await page.screenshot({ path: `${ARTIFACTS}desktop.png` });
  });

  it("a 700-pixel window: mobile shell with the tab bar; / shows the chat, /tasks the board", async () => {
    const { page } = await signedInPage(700);
    expect(await page.getAttribute("html", "data-shell")).toBe("mobile");
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize)).toBe("16px");
    await page.getByRole("tablist", { name: "Primary" }).waitFor();
    expect(await page.getByRole("banner").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Tap to talk" }).isVisible()).toBe(true);
    expect(await page.getByRole("heading", { name: "Tasks" }).isVisible()).toBe(false);
    await page.screenshot({ path: `${ARTIFACTS}mobile-voice.png` });

    await page.getByRole("link", { name: "Tasks" }).click();
    await page.waitForURL("**/tasks");
    expect(await page.getByRole("heading", { name: "Tasks" }).isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Tap to talk" }).isVisible()).toBe(false);
  });

  it("resizing across 768 pixels swaps the shell around the same route", async () => {
    const { page } = await signedInPage(1200);
    await page.goto("/profile");
    await page.getByRole("banner").waitFor();
    await page.setViewportSize({ width: 700, height: 700 });
    await page.getByRole("tablist").waitFor();
    expect(await page.getAttribute("html", "data-shell")).toBe("mobile");
    expect(new URL(page.url()).pathname).toBe("/profile");
  });
});
