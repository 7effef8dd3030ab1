// The real program under Xvfb, driven through WebDriver.
import assert from "node:assert/strict";
import { statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { logLines, patienceMs, programTests } from "./harness.mjs";
import { decodePng, distinctColours } from "./png.mjs";

const programs = programTests();
let run;

const exitOperations = /corvane::run: exit operation operation=/;

test("the page loads under the security policy with only the IPC global", async () => {
  run = await programs.start();
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  assert.equal(await run.execute("return document.title;"), "Corvane");

  const ipc = await run.execute(`const ipc = window.__CORVANE_IPC__;
    return { keys: Object.keys(ipc), frozen: Object.isFrozen(ipc), label: ipc.label, platform: ipc.platform,
             origin: location.origin, notification: Notification.permission };`);
  assert.deepEqual(ipc, {
    keys: ["label", "platform", "invoke", "setReceiver", "deliver"],
    frozen: true,
    label: "main",
    platform: "linux",
    origin: "corvane://localhost",
    notification: "denied",
  });

  // An inline script is refused by the policy and reported as a violation.
  const inline = await run.session.command("POST", "/execute/async", {
    script: `const done = arguments[0];
      document.addEventListener("securitypolicyviolation", (e) => done({ ran: Boolean(window.__inlineRan), directive: e.violatedDirective }));
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true";
      document.body.appendChild(script);`,
    args: [],
  });
  assert.equal(inline.ran, false);
  assert.match(inline.directive, /^script-src/);
});

test("a page script calls host commands and gets their answers", async () => {
  run = await programs.start();
  assert.deepEqual(await run.invoke("stay_awake_supported"), { ok: true, value: true });
  // Member order as the page sees it (WebDriver's own transport may reorder).
  const configKeys = await run.session.command("POST", "/execute/async", {
    script: `const done = arguments[0];
      window.__CORVANE_IPC__.invoke("get_api_config").then((config) => done(Object.keys(config)), done);`,
    args: [],
  });
  assert.deepEqual(configKeys, ["base_url", "api_key"]);
  assert.deepEqual(await run.invoke("plugin:app|version"), { ok: true, value: "2.4.1" });
  assert.deepEqual(await run.invoke("set_monitoring_enabled", { enabled: "true" }), {
    ok: false,
    error: "invalid args `enabled` for command `set_monitoring_enabled`: expected a boolean, got a string",
  });
  assert.deepEqual(await run.invoke("ask_for_window_names"), { ok: false, error: "not available on this platform" });
  await run.waitForLog(/corvane::commands: dispatch command=get_api_config window=main/);
});

test("commands outside the grant and unknown commands are rejected", async () => {
  run = await programs.start();
  const hostname = await run.invoke("plugin:os|hostname");
  assert.equal(hostname.ok, false);
  assert.match(hostname.error, /^plugin:os\|hostname not allowed/);
  assert.deepEqual(await run.invoke("plugin:updater|check"), {
    ok: false,
    error: 'plugin:updater|check not allowed: the command is not granted to window "main"',
  });
  const spawned = await run.invoke("plugin:shell|spawn", { program: "sh", sidecar: false, args: [] });
  assert.match(spawned.error, /outside the command's scope/);
  assert.deepEqual(await run.invoke("Get_Api_Config"), { ok: false, error: "command Get_Api_Config not found" });
  const link = await run.invoke("plugin:shell|open", { path: "file:///etc/passwd" });
  assert.match(link.error, /not allowed by the open pattern/);
});

test("events reach the page's receiver", async () => {
  run = await programs.start();
  // The app installs its own receiver with its first subscription; install ours
  // after that, or the app's would replace it.
  await run.waitForLog(/call command=plugin:event\|listen/);
  const delivered = await run.session.command("POST", "/execute/async", {
    script: `const done = arguments[0];
      const ipc = window.__CORVANE_IPC__;
      ipc.setReceiver((handler, message) => done({ handler, message }));
      ipc.invoke("plugin:event|listen", { event: "power:resume", target: { kind: "Any" }, handler: 41 })
        .then((id) => ipc.invoke("plugin:event|emit", { event: "power:resume", payload: null }));`,
    args: [],
  });
  assert.equal(delivered.handler, 41);
  assert.equal(delivered.message.event, "power:resume");
  assert.equal(delivered.message.payload, null);
  assert.equal(typeof delivered.message.id, "number");
});

test("a screenshot of the window is not blank", async () => {
  run = await programs.start();
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  // The first screens fade in: look again until the picture settles.
  let image;
  const deadline = Date.now() + patienceMs;
  do {
    image = decodePng(await run.screenshot());
  } while (distinctColours(image) <= 2 && Date.now() < deadline);
  assert.ok(image.width >= 360 && image.height >= 600, `screenshot ${image.width}x${image.height}`);
  assert.ok(distinctColours(image) > 2, "more than a blank page");
});

test("a reload on a client-side route shows the app again", async () => {
  run = await programs.start();
  // The signed-out app first settles on its sign-in route (a redirect that
  // would otherwise land between the two steps below).
  await run.waitForPage("location.pathname === '/login' && document.getElementById('root').textContent.length > 0",
    "the app to show its sign-in route");
  await run.execute(`localStorage.setItem("corvane_e2e_probe", "kept"); return null;`);
  // Move to the route and reload in one script turn, so the app's own router
  // cannot move elsewhere in between.
  await run.execute(`window.__beforeReload = true; history.replaceState(null, "", "/profile");
    setTimeout(() => location.reload(), 0); return null;`);
  await run.waitForPage("!window.__beforeReload && document.getElementById('root').textContent.length > 0",
    "the reloaded app to render");
  // The reloaded address was answered with the page document, and the app ran
  // (its router may then move a signed-out user on to its sign-in route).
  assert.equal(await run.execute(`return performance.getEntriesByType("navigation")[0].name;`),
    "corvane://localhost/profile");
  assert.equal(await run.execute("return document.title;"), "Corvane");
  // Local storage lives under the fixed origin and survives the reload.
  assert.equal(await run.execute(`return localStorage.getItem("corvane_e2e_probe");`), "kept");
});

test("the web view's data folder is readable by the user alone", async () => {
  run = await programs.start();
  for (const root of ["data", "cache"]) {
    const mode = statSync(join(run.home, root, "com.halvernstoke.tallowin", "webview")).mode & 0o777;
    assert.equal(mode, 0o700, `${root} folder mode ${mode.toString(8)}`);
  }
});

test("closing the window ends the process with code 0 after the three exit operations", async () => {
  run = await programs.start();
  await run.closeWindow();
  assert.equal(await run.exited, 0);
  assert.deepEqual(
    logLines(run.log, exitOperations).map((line) => line.split("operation=")[1]),
    ["shutdown_watcher", "release_hold_on_exit", "install_staged_on_exit"],
  );
});

test("the page's exit request ends the process with its code after the exit operations", async () => {
  run = await programs.start();
  // The window may go before the driver's reply does.
  await run.execute(`window.__CORVANE_IPC__.invoke("plugin:process|exit", { code: 3 }); return null;`).catch(() => {});
  assert.equal(await run.exited, 3);
  assert.equal(logLines(run.log, exitOperations).length, 3);
});

test("SIGTERM, as at log-out, runs the exit operations and ends with code 0", async () => {
  run = await programs.start();
  run.program.kill("SIGTERM");
  assert.equal(await run.exited, 0);
  assert.equal(logLines(run.log, exitOperations).length, 3);
});
