// A second start of the program while it runs, and the deep links it hands over.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { after, afterEach, before, test } from "node:test";

import { programPath, startDisplay, startProgram } from "./harness.mjs";

let display;
let run;

before(async () => {
  display = await startDisplay();
});
after(() => display?.stop());
afterEach(async () => {
  await run?.dispose();
  run = undefined;
});

// Starts the program again for the same user (same home and XDG folders) and
// resolves with its exit code and output once it has ended.
function startAgain(args) {
  const home = run.home;
  const second = spawn(programPath, args, {
    env: {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      DISPLAY: display.display,
      NO_AT_BRIDGE: "1",
      NO_COLOR: "1",
      CORVANE_LOG: "debug",
      HOME: home,
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_STATE_HOME: join(home, "state"),
      XDG_RUNTIME_DIR: join(home, "runtime"),
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  second.stdout.on("data", (chunk) => (output += chunk));
  second.stderr.on("data", (chunk) => (output += chunk));
  return new Promise((resolve) => second.once("exit", (code, signal) => resolve({ code: code ?? signal, output })));
}

const handedOver = /DEBUG single_instance: a later start handed over its command line/;
const accepted = /DEBUG deep_link: deep link accepted/;
const count = (pattern) => run.log.split("\n").filter((line) => pattern.test(line)).length;

test("a second start hands over its command line, ends with 0 and opens no window", async () => {
  run = await startProgram({ display: display.display });
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  const handles = await run.session.command("GET", "/window/handles");

  // None of these is a single link of the program's scheme: no event.
  const others = [[], ["https://reset-password?token=abc"], ["tallowin://verify-email", "tallowin://reset-password"]];
  for (const args of others) {
    const second = await startAgain(args);
    assert.equal(second.code, 0, `second start with ${JSON.stringify(args)}:\n${second.output}`);
    assert.doesNotMatch(second.output, /corvane::run|watcher:/, "the second start ran no setup");
  }
  const link = "tallowin://reset-password?token=abc";
  assert.equal((await startAgain([link])).code, 0);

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

test("the first start's own link is the launch link the page asks for", async () => {
  const link = "tallowin://verify-email?token=first";
  run = await startProgram({ display: display.display, args: [link] });
  assert.deepEqual(await run.invoke("plugin:deep-link|get_current"), { ok: true, value: [link] });
});

test("without a link the page finds no launch link", async () => {
  run = await startProgram({ display: display.display });
  assert.deepEqual(await run.invoke("plugin:deep-link|get_current"), { ok: true, value: null });
});
