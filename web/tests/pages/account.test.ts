/*
 * The account road in Debian's chromium against the stand-in service: sign
 * up, verify through the mailed link, sign in, reload, sign out, reset a
 * password, delete data and the account, and the host calls on the way.
 */
import type { Page } from "playwright-core";
import { beforeEach, describe, expect, it } from "vitest";
import { callsOf, DEFAULT_SERVICE_URL, skipFirstRun, useSuite } from "./harness";

const suite = useSuite();
const { open } = suite;

beforeEach(() => suite.service.reset());

/** A verified account made through the service's own API. */
async function makeAccount(email = "ada@example.com", password = "Pa55word!") {
  const response = await fetch(`${suite.service.url}/auth/signup`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email, password, display_name: "Ada" }),
  });
  expect(response.status).toBe(201);
  const mail = suite.service.outbox(email).find((sent) => sent.kind === "verify-email")!;
  suite.service.store.consume(suite.service.store.verificationTokens, mail.token)!.is_verified = true;
  return { email, password };
}

/** The page for an account that has made its monitoring decision and seen the tour. */
async function openPastFirstRun(email: string) {
  const testPage = await open();
  await skipFirstRun(testPage, suite.service, email);
  return testPage;
}

async function signIn(page: Page, email: string, password: string) {
  await page.goto("/login");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password").fill(password);
  await page.getByRole("button", { name: "Sign in" }).click();
}

const heading = (page: Page, name: string) => page.getByRole("heading", { name }).waitFor();
const path = (page: Page) => new URL(page.url()).pathname + new URL(page.url()).search;

describe("account road", () => {
  it("sign up, verify through the link, sign out, sign in, reload on /profile, sign out", async () => {
    const { page, ...host } = await open();
    await page.goto("/signup");
    await page.getByLabel("Display name").fill("Ada");
    await page.getByLabel("Email").fill("  Ada@Example.com ");
    await page.getByLabel("Password").fill("Pa55word!");
    await page.getByRole("button", { name: "Create account" }).click();
    await page.waitForURL("**/verify-email");
    await heading(page, "Verify your email");
    expect(await page.getByLabel("Email").inputValue()).toBe("ada@example.com");

    const refreshToken = await page.evaluate(() => localStorage.getItem("tallowin.refreshToken"));
    expect(refreshToken).toBeTruthy();
    await expect.poll(() => callsOf({ page, ...host }, "set_watcher_refresh_token")).toEqual([{ token: refreshToken }]);

    // The mailed link, opened in the same window: a fresh page load.
    const [mail] = suite.service.outbox("ada@example.com");
    await page.goto(mail.path);
    await heading(page, "Email verified");
    await page.getByRole("button", { name: "Continue to Corvane" }).click();
    // A new account decides about monitoring first, then meets the tour.
    await page.waitForURL("**/consent");
    await page.getByRole("button", { name: "No thanks — continue without it" }).click();
    await page.waitForURL((url) => url.pathname === "/");
    await page.getByRole("dialog", { name: "Welcome to Corvane" }).getByRole("button", { name: "Skip" }).click();
    await page.getByText("v2.4.1").waitFor();

    await page.getByTitle("Profile and settings").click();
    await heading(page, "Profile");
    await page.getByRole("button", { name: "Sign out", exact: true }).click();
    await page.waitForURL("**/login");
    expect(await page.evaluate(() => localStorage.getItem("tallowin.refreshToken"))).toBeNull();
    await expect.poll(() => callsOf({ page, ...host }, "clear_watcher_refresh_token").length).toBeGreaterThan(0);
    expect(callsOf({ page, ...host }, "set_monitoring_enabled")).toEqual([{ enabled: false }]);

    // Sent back to /profile after signing in, and still there after a reload.
    await page.goto("/profile");
    await page.waitForURL("**/login");
    await page.getByLabel("Email").fill("ada@example.com");
    await page.getByLabel("Password").fill("Pa55word!");
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.waitForURL("**/profile");
    await page.reload();
    await heading(page, "Profile");
    expect(path(page)).toBe("/profile");
    await page.getByText("ada@example.com").waitFor();
  });

  it("forgot and reset password; the link works once", async () => {
    const { email } = await makeAccount();
    const { page } = await openPastFirstRun(email);
    await page.goto("/login");
    await page.getByRole("link", { name: "Forgot password?" }).click();
    await page.getByLabel("Email").fill(email.toUpperCase());
    await page.getByRole("button", { name: "Send reset link" }).click();
    await page.getByText("If an account exists for that email, a reset link is on its way.", { exact: false }).waitFor();

    const reset = suite.service.outbox(email).find((mail) => mail.kind === "reset-password")!;
    for (const attempt of ["first", "second"]) {
      await page.goto(reset.path);
      await page.getByLabel("New password").fill("N3wPassword");
      await page.getByLabel("Confirm password").fill("N3wPassword");
      await page.getByRole("button", { name: "Update password" }).click();
      if (attempt === "first") await heading(page, "Password updated");
      else await page.getByText("This reset link is invalid or has expired. Request a new one.").waitFor();
    }

    await signIn(page, email, "Pa55word!");
    await page.getByText("Invalid email or password").waitFor();
    await signIn(page, email, "N3wPassword");
    await page.waitForURL((url) => url.pathname === "/");
  });

  it("an expired access token is renewed on the next request without the user noticing", async () => {
    const { email, password } = await makeAccount();
    const { page } = await openPastFirstRun(email);
    await signIn(page, email, password);
    await page.waitForURL((url) => url.pathname === "/");
    await page.goto("/profile");
    await heading(page, "Profile");

    suite.service.expireAccessTokens();
    await page.getByRole("button", { name: "Delete my data…" }).click();
    await page.getByLabel("Enter your password to confirm").fill(password);
    await page.getByRole("button", { name: "Delete my data" }).click();
    await page.getByText("There was nothing to delete.").waitFor();
    expect(path(page)).toBe("/profile");
  });

  it("a session the service no longer accepts ends signed out at the next start", async () => {
    const { email, password } = await makeAccount();
    const testPage = await openPastFirstRun(email);
    const { page } = testPage;
    await signIn(page, email, password);
    await page.waitForURL((url) => url.pathname === "/");

    const account = suite.service.store.findByEmail(email)!;
    suite.service.store.endSessions(account);
    await page.reload();
    await page.waitForURL("**/login");
    expect(await page.evaluate(() => localStorage.getItem("tallowin.refreshToken"))).toBeNull();
    await expect.poll(() => callsOf(testPage, "clear_watcher_refresh_token").length).toBeGreaterThan(0);
    expect(callsOf(testPage, "set_monitoring_enabled")).toEqual([{ enabled: false }]);
  });

  it("a service that cannot be reached at start keeps the stored session for later", async () => {
    const { email, password } = await makeAccount();
    const testPage = await openPastFirstRun(email);
    const { page } = testPage;
    await signIn(page, email, password);
    await page.waitForURL((url) => url.pathname === "/");

    await page.context().route(`${suite.service.url}/**`, (route) => route.abort("connectionrefused"));
    await page.reload();
    await page.waitForURL("**/login");
    expect(await page.evaluate(() => localStorage.getItem("tallowin.refreshToken"))).toBeTruthy();
    expect(callsOf(testPage, "clear_watcher_refresh_token")).toEqual([]);

    await page.context().unroute(`${suite.service.url}/**`);
    await page.goto("/profile");
    await heading(page, "Profile");
  });

  it("delete the account: a wrong password is refused, then the account is gone", async () => {
    const { email, password } = await makeAccount();
    const { page } = await openPastFirstRun(email);
    await signIn(page, email, password);
    await page.waitForURL((url) => url.pathname === "/");
    await page.goto("/profile");
    await page.getByRole("button", { name: "Delete account…" }).click();
    await page.getByText(`Your account (${email}) and everything in it`, { exact: false }).waitFor();
    const confirm = page.getByLabel("Enter your password to confirm");
    await confirm.fill("not-my-password");
    await page.getByRole("button", { name: "Delete my account" }).click();
    await page.getByText("That password isn't right.").waitFor();
    expect(path(page)).toBe("/profile");

    await confirm.fill(password);
    await page.getByRole("button", { name: "Delete my account" }).click();
    await page.waitForURL("**/login");
    await page.getByText("Your account and everything in it has been deleted.").waitFor();

    await page.getByLabel("Email").fill(email);
    await page.getByLabel("Password").fill(password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByText("Invalid email or password").waitFor();
  });

  it("a launch link from the host opens its screen", async () => {
    await makeAccount();
    suite.service.store.verificationTokens.set("launch-token", suite.service.store.findByEmail("ada@example.com")!.id);
    const { page } = await open({ host: { launchLinks: ["tallowin://verify-email?token=launch-token"] } });
    await page.goto("/login");
    await heading(page, "Email verified");
    expect(path(page)).toBe("/verify-email?token=launch-token");
  });
});

describe("new-password checks", () => {
  // The length rule is the screen's own: typed with real key presses and sent
  // with Enter, a short password shows the screen's text, not a browser bubble.
  it.each([
    {
      screen: "sign-up",
      path: "/signup",
      field: "Password",
      confirm: null,
      text: "Password must be at least 8 characters",
      request: "/auth/signup",
    },
    {
      screen: "reset",
      path: "/reset-password?token=t1",
      field: "New password",
      confirm: "Confirm password",
      text: "Password must be at least 8 characters",
      request: "/auth/reset-password",
    },
    {
      screen: "profile",
      path: "/profile",
      field: "New password",
      confirm: "Confirm new password",
      text: "New password must be at least 8 characters",
      request: "/auth/me/password",
    },
  ])("the $screen screen shows '$text' for 7 characters and sends nothing", async ({ path: screenPath, field, confirm, text, request }) => {
    const { email, password } = await makeAccount();
    const { page } = await openPastFirstRun(email);
    if (screenPath === "/profile") {
      await signIn(page, email, password);
      await page.waitForURL((url) => url.pathname === "/");
    }
    const sent: string[] = [];
    page.on("request", (asked) => sent.push(new URL(asked.url()).pathname));
    await page.goto(screenPath);
    if (screenPath === "/signup") await page.getByLabel("Email").fill("new@example.com");
    if (screenPath === "/profile") await page.getByLabel("Current password").fill(password);
    await page.getByLabel(field, { exact: true }).pressSequentially("short77");
    if (confirm) await page.getByLabel(confirm).pressSequentially("short77");
    await page.keyboard.press("Enter");
    const error = page.getByText(text, { exact: true });
    await error.waitFor();
    // In the screen's own danger colour.
    expect(await error.evaluate((element) => getComputedStyle(element).color)).toBe("rgb(239, 68, 68)");
    expect(sent).not.toContain(request);
  });
});

describe("outside the desktop host", () => {
  it("talks to the built-in default service address", async () => {
    const { page, context } = await open({ host: false });
    const defaultAddress = DEFAULT_SERVICE_URL;
    const asked: string[] = [];
    await context.route(`${defaultAddress}/**`, (route) => {
      asked.push(route.request().url());
      return route.abort("connectionrefused");
    });
    await signIn(page, "ada@example.com", "Pa55word!");
    await page.getByText("Invalid email or password").waitFor();
    expect(asked).toEqual([`${defaultAddress}/auth/login`]);
  });
});
