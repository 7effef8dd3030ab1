// A second start of the program while it runs, and the deep links it hands over.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { test } from "node:test";
import { promisify } from "node:util";

import { logLines, programTests, waitUntil } from "./harness.mjs";

const programs = programTests();
let run;

const handedOver = /DEBUG single_instance: a later start handed over its command line/;
const accepted = /DEBUG deep_link: deep link accepted/;
const count = (pattern) => logLines(run.log, pattern).length;

test("a second start hands over its command line, ends with 0 and opens no window", async () => {
  run = await programs.start();
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  const handles = await run.session.command("GET", "/window/handles");

  // None of these is a single link of the program's scheme: no event.
  const others = [[], ["https://reset-password?token=abc"], ["tallowin://verify-email", "tallowin://reset-password"]];
  for (const args of others) {
    const second = await run.startAgain(args);
    assert.equal(second.code, 0, `second start with ${JSON.stringify(args)}:\n${second.output}`);
    assert.doesNotMatch(second.output, /corvane::run|watcher:/, "the second start ran no setup");
  }
  const link = "tallowin://reset-password?token=abc";
  assert.equal((await run.startAgain([link])).code, 0);

  // The page acts on the link it receives: the web user interface opens the reset-password screen.
  await run.waitForPage("location.pathname === '/reset-password'", "the reset-password screen");
  assert.equal(await run.execute("return location.search;"), "?token=abc");
  await run.waitForLog(new RegExp(`(${handedOver.source}[^]*){4}`));
  assert.equal(count(accepted), 1, "only the valid link became an event");
  assert.doesNotMatch(run.log, /token=abc/, "the link's token stays out of the log");

  assert.deepEqual(await run.invoke("plugin:deep-link|get_current"), { ok: true, value: [link] });
  assert.deepEqual(await run.session.command("GET", "/window/handles"), handles);
  assert.equal(run.running, true);
});

// The startup id of the window titled "Corvane" on `display`, or null when it has none.
async function startupIdOfMainWindow(display) {
  const { stdout } = await promisify(execFile)("xprop", ["-display", display, "-name", "Corvane", "_NET_STARTUP_ID"]);
  return /^_NET_STARTUP_ID\(UTF8_STRING\) = "(.*)"$/m.exec(stdout)?.[1] ?? null;
}

// The launcher's token of a second start (here an X11 startup id) goes to the
// running window, whose focus request carries it; it never reaches a log.
test("a second start's activation token reaches the running window and stays out of the log", async () => {
  run = await programs.start();
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  assert.equal(await startupIdOfMainWindow(run.display), null);

  const token = "launcher-4271-host-corvane-7_TIME4271";
  const second = await run.startAgain([], { DESKTOP_STARTUP_ID: token });
  assert.equal(second.code, 0, second.output);
  await waitUntil(async () => (await startupIdOfMainWindow(run.display)) === token, "the startup id on the window");
  await run.waitForLog(new RegExp(`${handedOver.source} arguments=0 activation_token=given`));

  // A token that is not one word of printable ASCII is dropped; the start still counts.
  const spaced = await run.startAgain(["tallowin://verify-email?token=t"], { DESKTOP_STARTUP_ID: "two words" });
  assert.equal(spaced.code, 0, spaced.output);
  await run.waitForLog(new RegExp(`${handedOver.source} arguments=1 activation_token=none`));
  assert.equal(await startupIdOfMainWindow(run.display), token);
  assert.doesNotMatch(run.log + second.output + spaced.output, /host-corvane-7|TIME4271|two words/);
});

// Links opened from a terminal or an oddly started mail client come without a display.
test("a second start without a display still hands over its link", async () => {
  run = await programs.start();
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  const link = "tallowin://reset-password?token=nodisplay";
  const second = await run.startAgain([link], { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
  assert.equal(second.code, 0, second.output);
  await run.waitForPage("location.pathname === '/reset-password'", "the reset-password screen");
  assert.equal(await run.execute("return location.search;"), "?token=nodisplay");
});

test("the first start's own link is the launch link the page asks for", async () => {
  const link = "tallowin://verify-email?token=first";
  run = await programs.start({ args: [link] });
  assert.deepEqual(await run.invoke("plugin:deep-link|get_current"), { ok: true, value: [link] });
});

test("without a link the page finds no launch link", async () => {
  run = await programs.start();
  assert.deepEqual(await run.invoke("plugin:deep-link|get_current"), { ok: true, value: null });
});

test("a second start with over 1 MiB of arguments is refused at once, ends with 0 and opens no window", async () => {
  run = await programs.start();
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  const handles = await run.session.command("GET", "/window/handles");
  // One argument may hold 128 KiB at most: twelve of 100,000 characters.
  const second = await run.startAgain(Array.from({ length: 12 }, () => "x".repeat(100_000)));
  assert.equal(second.code, 0, second.output);
  // At once: the running instance answered with its refusal. A later start
  // left without an answer would give up after its own patience and run
  // beside the first, with another line.
  assert.deepEqual(logLines(second.output, /WARN single_instance/).map((line) => line.split("WARN ")[1]),
    ["single_instance: the running instance refused this start's command line"], second.output.slice(0, 2000));
  await run.waitForLog(/WARN single_instance: refused a hand-over from a later start/);
  assert.equal(logLines(run.log, /single_instance/).length, 1, "the running instance logs one line");
  assert.deepEqual(await run.session.command("GET", "/window/handles"), handles);
  assert.equal(run.running, true);
});
