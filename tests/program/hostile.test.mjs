// Hostile pages against the real program: messages built to crash or stall the
// host, navigations away from the app, and permission requests.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";

import { programPath, programTests, startBus, terminateUnlessHeld, waitUntil } from "./harness.mjs";

const programs = programTests();
let run;

// Posts raw messages straight to the host's message handler, as a page that
// skips the bootstrap would, and answers the host's replies. Each message is
// {nested: levels} (arrays that deep inside the arguments) or {text}.
function postRaw(messages) {
  return run.session.command("POST", "/execute/async", {
    script: `const done = arguments[arguments.length - 1];
      const handler = window.webkit.messageHandlers.__platform_ipc__;
      const text = (m) => m.text ??
        '{"cmd":"get_api_config","args":{"x":' + "[".repeat(m.nested) + "]".repeat(m.nested) + "}}";
      Promise.all(arguments[0].map((m) => handler.postMessage(text(m)).then(
        (reply) => JSON.parse(reply), (error) => ({ thrown: String(error) }))))
        .then(done, (error) => done({ failed: String(error) }));`,
    args: [messages],
  });
}

test("deeply nested or malformed messages are refused and the host lives on", async () => {
  run = await programs.start();
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  const replies = await postRaw([
    { nested: 10 },
    { nested: 100_000 },
    { nested: 1_000_000 },
    { text: '{"cmd":"get_api_config","args":{"token":"a\\ud800b"}}' },
  ]);
  assert.equal(replies[0].ok, true, JSON.stringify(replies[0]));
  for (const reply of replies.slice(1, 3)) {
    assert.deepEqual(reply, { ok: false, error: "IPC message refused: nested deeper than 128 levels" });
  }
  assert.deepEqual(replies[3], {
    ok: false,
    error: "malformed IPC message: a string holds a lone surrogate, which is not valid Unicode",
  });
  assert.deepEqual(await run.invoke("stay_awake_supported"), { ok: true, value: true });
  assert.equal(run.running, true);
});

// Asks for a media kind from the page; answers "granted" or the error's name.
function ask(constraints) {
  return run.session.command("POST", "/execute/async", {
    script: `const done = arguments[arguments.length - 1];
      if (!navigator.mediaDevices) return done("no media devices");
      navigator.mediaDevices.getUserMedia(arguments[0]).then(
        (stream) => { stream.getTracks().forEach((track) => track.stop()); done("granted"); },
        (error) => done(error.name));`,
    args: [constraints],
  });
}

// A view under automation has its media requests answered by WebKit's
// automation session, not by the host: the host's decision itself is covered
// by the policy tests. Here: the page can ask for the microphone at all.
test("the app's own page can ask for the microphone", async () => {
  run = await programs.start();
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  const microphone = await ask({ audio: true });
  assert.notEqual(microphone, "no media devices");
  assert.notEqual(microphone, "NotAllowedError");
  const position = await run.session.command("POST", "/execute/async", {
    script: `const done = arguments[0];
      navigator.geolocation.getCurrentPosition(() => done("granted"), (error) => done(error.code));`,
    args: [],
  });
  assert.notEqual(position, "granted");
});

test("the main view stays on its own origin; a followed link opens outside", async () => {
  run = await programs.start();
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  await run.execute(`location.href = "https://example.com/phish";`);
  await run.waitForLog(/DEBUG webview: navigation refused window=main to=https:\/\/example\.com/);
  assert.equal(await run.execute("return location.origin;"), "corvane://localhost");

  // A link without a target, clicked by the user: the system's handler gets it
  // through the shell's open rule (there is none here, so opening fails).
  const link = await run.execute(`const a = document.createElement("a");
    a.href = "https://example.com/help"; a.textContent = "help"; a.id = "outside-link";
    document.body.prepend(a); return true;`);
  assert.equal(link, true);
  const element = await run.session.command("POST", "/element", { using: "css selector", value: "#outside-link" });
  const id = Object.values(element)[0];
  await run.session.command("POST", `/element/${id}/click`, {});
  await run.waitForLog(/DEBUG webview: link (opened outside|not opened) window=main to=https:\/\/example\.com/);
  assert.equal(await run.execute("return location.origin;"), "corvane://localhost");
  assert.deepEqual(await run.invoke("stay_awake_supported"), { ok: true, value: true });
});

test("a system bus that takes connections and never answers holds neither start-up nor exit", async () => {
  const folder = mkdtempSync(join(tmpdir(), "stalled-bus-"));
  const socket = join(folder, "bus");
  const held = [];
  const bus = createServer((connection) => held.push(connection)); // accepts, never answers
  await new Promise((resolve) => bus.listen(socket, resolve));
  try {
    // Without a limit of its own, start-up would wait for this bus for ever
    // and no page would load; with it, start-up gives the bus its 2 s and goes
    // on (how long the whole start takes is the machine's, not the program's).
    run = await programs.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${socket}` } });
    await run.waitForLog(/WARN system_bus: the system bus does not answer; going on without it limit_ms=2000$/m);
    await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
    assert.deepEqual(await run.invoke("stay_awake_supported"), { ok: true, value: true });
    await run.waitForLog(/WARN stay_awake: resume notifications unavailable \(error 1\)/);
    assert.ok(held.length > 0, "the program did try the stalled bus");

    assert.equal(await terminateUnlessHeld(run), 0);
  } finally {
    held.forEach((connection) => connection.destroy());
    bus.close();
    rmSync(folder, { recursive: true, force: true });
  }
});

test("a system bus that stops answering after start-up does not hold the exit", async (t) => {
  const bus = await startBus();
  t.after(() => bus.stop());
  run = await programs.start({ env: { DBUS_SYSTEM_BUS_ADDRESS: bus.address } });
  // The bus answered at start: the resume registration went through on it.
  await run.waitForLog(/INFO stay_awake: resume notifications registered/);

  bus.stall();
  const outcome = await terminateUnlessHeld(run);
  assert.equal(outcome, 0, `the program after SIGTERM: ${outcome}\n${run.log.slice(-2000)}`);
});

test("the watcher gets the system bus address the program was started with, also when the program steers clear of it", async (t) => {
  const folder = mkdtempSync(join(tmpdir(), "stalled-bus-watcher-"));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const socket = join(folder, "bus");
  const held = [];
  const bus = createServer((connection) => held.push(connection)); // accepts, never answers
  await new Promise((resolve) => bus.listen(socket, resolve));
  t.after(() => {
    held.forEach((connection) => connection.destroy());
    bus.close();
  });
  // The program with the fake watcher beside it.
  copyFileSync(programPath, join(folder, "corvane"));
  chmodSync(join(folder, "corvane"), 0o755);
  copyFileSync(join(dirname(programPath), "watcher_supervisor", "watcher"), join(folder, "watcher"));
  chmodSync(join(folder, "watcher"), 0o755);
  const dump = join(folder, "watcher.env");

  const address = `unix:path=${socket}`;
  run = await programs.start({
    binary: join(folder, "corvane"),
    env: { DBUS_SYSTEM_BUS_ADDRESS: address, FAKE_WATCHER_SCRIPT: `env:${dump};hang` },
  });
  await run.waitForLog(/WARN system_bus: the system bus does not answer; going on without it/);
  assert.equal((await run.invoke("set_watcher_refresh_token", { token: "token" })).ok, true);
  assert.equal((await run.invoke("set_monitoring_enabled", { enabled: true })).ok, true);
  await run.waitForLog(/sidecar started/);
  await waitUntil(
    () => existsSync(dump) && readFileSync(dump, "utf8").includes("WATCHER_REFRESH_TOKEN="),
    "the watcher to write its environment",
  );
  const entries = readFileSync(dump, "utf8").split("\n");
  assert.deepEqual(entries.filter((entry) => entry.startsWith("DBUS_SYSTEM_BUS_ADDRESS=")), [
    `DBUS_SYSTEM_BUS_ADDRESS=${address}`,
  ]);
});
