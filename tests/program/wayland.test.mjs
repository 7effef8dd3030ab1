// The real program on Wayland, as on Debian's default desktop session: under
// Debian's weston (headless, pixman renderer), with no X server in reach, so
// GTK's Wayland back end draws the window or nothing does. Driven through
// WebDriver: the headless compositor has no input seat, so no window there
// gets the keyboard focus and no pointer moves (see README.md's "What it does
// not do" for what that leaves unchecked).
//
// The stand-in service must listen on port 8000, the one local backend the
// page's security policy admits: run this file in a network namespace of its
// own (tests/program/run.sh), where nothing else holds that port.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { assertCaretRestartLeavesThePage, shortBlinkTimeoutConfig } from "./caret.mjs";
import { groupMembers, logLines, patienceMs, standInUrl, startStandIn, waitUntil, waylandTests } from "./harness.mjs";
import { decodePng } from "./png.mjs";

const serviceUrl = standInUrl;
const instanceName = "com.halvernstoke.tallowin";

const programs = waylandTests();
// A compositor with an input seat, for what needs the keyboard focus or a pointer.
const seated = waylandTests({ seat: true });

// The stand-in service with its try-out account, for the whole file.
let service;
before(async () => {
  service = await startStandIn();
});
after(() => service?.stop());

// The element a CSS selector (or an XPath starting with "/") finds.
async function element(run, selector) {
  const using = selector.startsWith("/") ? "xpath" : "css selector";
  const found = await waitUntil(() => run.session.command("POST", "/element", { using, value: selector }), `an element ${selector}`);
  return Object.values(found)[0];
}
const type = async (run, selector, text) => run.session.command("POST", `/element/${await element(run, selector)}/value`, { text });
const click = async (run, selector) => run.session.command("POST", `/element/${await element(run, selector)}/click`, {});
const button = (name) => `//button[normalize-space()='${name}']`;

// What the compositor shows, as weston's own screenshot client takes it.
function compositorPicture(compositor) {
  const folder = mkdtempSync(join(tmpdir(), "corvane-wayland-shot-"));
  try {
    execFileSync("weston-screenshooter", {
      cwd: folder,
      env: { PATH: process.env.PATH, ...compositor.environment },
      timeout: patienceMs,
    });
    const [file] = readdirSync(folder);
    return decodePng(readFileSync(join(folder, file)));
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

// How often each colour occurs in a picture.
function colourCounts({ pixels, channels }) {
  const counts = new Map();
  for (let i = 0; i < pixels.length; i += channels) {
    const colour = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
    counts.set(colour, (counts.get(colour) ?? 0) + 1);
  }
  return counts;
}

// The page is on the compositor's screen: its background colour covers at
// least half of the window there. (Before the window maps the screen is
// black, then the desktop's own pattern.) WebDriver's own screenshot is no
// help here: it waits for the page's next frame, and a still page in a window
// without the keyboard focus (no blinking caret) draws none.
async function assertWindowShown(run, compositor = programs.compositor) {
  const [background, area] = await run.execute(`
    const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\\d+/g).map(Number);
    return [(r << 16) | (g << 8) | b, innerWidth * innerHeight];`);
  const shown = await waitUntil(
    () => {
      const onScreen = colourCounts(compositorPicture(compositor)).get(background) ?? 0;
      return onScreen >= area / 2 && onScreen;
    },
    `the page's background (#${background.toString(16)}) over half the window on the compositor's screen`,
  );
  assert.ok(shown >= area / 2);
}

// The program's GTK chose Wayland: it says so from inside, and X11 was out of reach anyway.
function assertOnWayland(run) {
  assert.deepEqual(
    logLines(run.log, /DEBUG webview: display opened/).map((line) => line.split("opened ")[1]),
    ["backend=wayland"],
    run.log.slice(0, 3000),
  );
}

// Signs the try-out account in from the sign-in screen, up to its board.
async function signInToBoard(run) {
  await type(run, "input[type=email]", service.email);
  await type(run, "input[type=password]", service.password);
  await click(run, "button[type=submit]");
  await run
    .waitForPage("document.body.textContent.includes('Gather the sales numbers')", "the board with the account's tasks")
    .catch(async (error) => {
      const page = await run.execute("return `${location.pathname}: ${document.body.innerText.slice(0, 500)}`;");
      throw new Error(`${error.message}; the page shows ${page}\n--- program output ---\n${run.log.slice(-3000)}`);
    });
  // The onboarding tour greets a new user over the board.
  await click(run, "//*[@role='dialog' and @aria-labelledby='tour-title']//button[normalize-space()='Skip']");
  await run.waitForPage("!document.querySelector('[aria-labelledby=tour-title]')", "the tour to close");
}

const instanceLock = () => join(programs.compositor.runtime, `${instanceName}.lock`);
// Whether another process may take the single-instance lock now (nothing holds it).
const lockIsFree = () => spawnSync("flock", ["--nonblock", "--exclusive", instanceLock(), "true"]).status === 0;

test("on Wayland the program signs in to the board, makes a task, takes a mailed link with an activation token and ends leaving nothing behind", async () => {
  const run = await programs.start({ env: { BACKEND_URL: serviceUrl }, detached: true });
  assertOnWayland(run);

  await run.waitForPage("location.pathname === '/login' && document.querySelector('input[type=email]')", "the sign-in screen");
  await assertWindowShown(run);
  assert.deepEqual(
    readdirSync(programs.compositor.runtime)
      .filter((name) => name.startsWith(instanceName))
      .sort(),
    [`${instanceName}.lock`, `${instanceName}.sock`],
  );

  await signInToBoard(run);

  await click(run, button("New Task"));
  await type(run, "input[placeholder='Task title']", "Water the office plants");
  await click(run, button("Create"));
  await run.waitForPage(
    "[...document.querySelectorAll('[data-task-id]')].some((card) => card.getAttribute('aria-label') === 'Water the office plants')",
    "the new task's card",
  );

  // A reset mail's link, opened as a desktop opens it: a second start of the program with the link.
  const asked = await fetch(`${serviceUrl}/auth/forgot-password`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email: service.email }),
  });
  assert.equal(asked.status, 204);
  const outbox = await fetch(`${serviceUrl}/__test__/outbox`).then((response) => response.json());
  const link = outbox.at(-1).deepLink;
  assert.match(link, /^tallowin:\/\/reset-password\?token=/);
  // The desktop gives the process it starts an activation token, which the
  // second start hands over with the link for the window's focus request.
  // (Weston 10 has no activation protocol, so the focus itself cannot show here.)
  const token = "walk-activation-token-7d1e0c52";
  const second = await run.startAgain([link], { XDG_ACTIVATION_TOKEN: token });
  assert.equal(second.code, 0, second.output);
  await run.waitForPage(
    "location.pathname === '/reset-password' && document.body.textContent.includes('Choose a new password')",
    "the new-password screen",
  );
  await run.waitForLog(/DEBUG single_instance: a later start handed over its command line arguments=1 activation_token=given/);
  assert.doesNotMatch(run.log + second.output, /activation-token/, "the token stays out of the log");

  await run.closeWindow();
  assert.equal(await run.exited, 0);
  // The web view's helper processes end a moment after the program.
  await waitUntil(() => groupMembers(run.program.pid).length === 0, "the program's processes to end");
  // Its single-instance socket went with it; the lock file stays for the next
  // start (removing it could race one), but nothing holds it.
  assert.deepEqual(
    readdirSync(programs.compositor.runtime).filter((name) => name.startsWith(instanceName)),
    [`${instanceName}.lock`],
  );
  assert.equal(lockIsFree(), true, "the single-instance lock is free");
});

const innerSize = (run) => run.execute("return [innerWidth, innerHeight];");
// Asks WebDriver for a window of that size, then waits for the page to see one.
async function resizeWindow(run, width, height, expected) {
  await run.session.command("POST", "/window/rect", { width, height });
  await waitUntil(async () => JSON.stringify(await innerSize(run)) === JSON.stringify(expected), `a page of ${expected.join("x")}`).catch(
    async (error) => assert.fail(`${error.message}; the page has ${(await innerSize(run)).join("x")}`),
  );
}

test("on Wayland the page gets the manifest's window size and never less than its smallest, and a narrow window the phone layout", async () => {
  const run = await programs.start();
  await run.waitForPage("document.documentElement.dataset.shell", "the app to choose its frame");
  // The manifest's 1200 by 700 are the page's, not the window's with GTK's title bar and shadow.
  assert.deepEqual(await innerSize(run), [1200, 700]);
  assert.equal(await run.execute("return document.documentElement.dataset.shell;"), "desktop");

  await resizeWindow(run, 700, 800, [700, 800]);
  await run.waitForPage("document.documentElement.dataset.shell === 'mobile'", "the phone layout");
  // Asked for less than the smallest size (360 by 600), the window stops there.
  await resizeWindow(run, 200, 300, [360, 600]);
  await resizeWindow(run, 1200, 700, [1200, 700]);
  await run.waitForPage("document.documentElement.dataset.shell === 'desktop'", "the desktop layout again");
});

// How many pixels of the page's background the compositor shows.
async function backgroundOnScreen(run) {
  const background = await run.execute(`
    const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\\d+/g).map(Number);
    return (r << 16) | (g << 8) | b;`);
  return colourCounts(compositorPicture(programs.compositor)).get(background) ?? 0;
}

// Wayland tells a window nothing of being minimised, so the program cannot
// leave a minimised window alone on a second start: it asks the compositor
// for the focus, and the compositor decides. Weston 10 has no way to give it
// (no activation protocol): the window stays minimised there.
test("on Wayland a second start reaches a minimised window's page, and the window-names helper's command shows the window again", async () => {
  const run = await programs.start();
  await run.waitForPage("location.pathname === '/login' && document.querySelector('input[type=email]')", "the sign-in screen");
  await assertWindowShown(run);
  const area = 1200 * 700;

  await run.session.command("POST", "/window/minimize", {});
  await run.waitForPage("document.visibilityState === 'hidden'", "the page to be hidden");
  assert.ok((await backgroundOnScreen(run)) < area / 10, "the minimised window is off the screen");

  const second = await run.startAgain(["tallowin://verify-email?token=minimised"]);
  assert.equal(second.code, 0, second.output);
  await run.waitForPage("location.pathname === '/verify-email'", "the verify-email screen");
  assert.equal(await run.execute("return document.visibilityState;"), "hidden");

  // The helper's close command brings the main window back (leaves the
  // minimised state, shows it, asks for the focus), with no helper window open.
  assert.deepEqual(await run.invoke("close_window_names_helper"), { ok: true, value: null });
  await run.waitForPage("document.visibilityState === 'visible'", "the page to show again");
  await assertWindowShown(run);
  assert.equal((await run.session.command("GET", "/window/handles")).length, 1);
});

// The desktop's caret rule (see caret.test.mjs) on Wayland, where the
// window's focus comes from the compositor: after the blink timeout without
// input the e-mail field's caret is restarted with blinking off, and the
// page sees nothing else of it.
test("on Wayland with a seat the caret's blink timeout leaves the focus, the page's events and typing as they were", async (t) => {
  const config = shortBlinkTimeoutConfig();
  t.after(config.remove);

  const run = await seated.start({ env: { XDG_CONFIG_HOME: config.folder } });
  assertOnWayland(run);
  await run.waitForPage("document.activeElement?.type === 'email'", "the sign-in screen's e-mail field to have the focus");
  // The compositor gave the new window the keyboard focus.
  await run.waitForPage("document.hasFocus()", "the window to have the keyboard focus");
  // A key pressed on the seat goes through the compositor and the toolkit.
  await assertCaretRestartLeavesThePage(run, {
    pressKey: () => execFileSync("xdotool", ["key", "shift"], { env: { ...process.env, DISPLAY: seated.compositor.inputDisplay } }),
    typeInField: (text) => type(run, "input[type=email]", text),
  });
});

// Cards are dragged with the mouse on pointer events; WebDriver's pointer
// needs the seat's pointer device, which the headless compositor lacks.
test("on Wayland with a seat a card dragged onto another column moves there", async () => {
  const run = await seated.start({ env: { BACKEND_URL: serviceUrl } });
  await run.waitForPage("location.pathname === '/login' && document.querySelector('input[type=email]')", "the sign-in screen");
  await signInToBoard(run);
  const centre = (selector) =>
    run.execute(
      `const box = document.querySelector(arguments[0]).getBoundingClientRect();
       return [Math.round(box.left + box.width / 2), Math.round(box.top + Math.min(box.height / 2, 20))];`,
      [selector],
    );
  const card = "[data-drop-status=pending] [aria-label='Call the dentist']";
  const [fromX, fromY] = await centre(card);
  const [toX, toY] = await centre("[data-drop-status=done]");
  const move = (x, y) => ({ type: "pointerMove", x, y, duration: 50 });
  await run.session.command("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          move(fromX, fromY),
          { type: "pointerDown", button: 0 },
          move(fromX + 10, fromY + 4),
          move(toX, toY),
          move(toX + 2, toY),
          { type: "pointerUp", button: 0 },
        ],
      },
    ],
  });
  await run.waitForPage("document.querySelector(\"[data-drop-status=done] [aria-label='Call the dentist']\")", "the card in Done");
});
