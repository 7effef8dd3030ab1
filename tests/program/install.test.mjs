// The per-user installation: scripts/install.sh into a temporary prefix, then a
// "tallowin:" link opened through the desktop's handler reaches the running program.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { programPath, startDisplay, startProgram } from "./harness.mjs";

const repository = resolve(import.meta.dirname, "../..");
const buildFolder = dirname(dirname(programPath));
let screen;
let run;
before(async () => {
  screen = await startDisplay();
});
after(async () => {
  await run?.dispose();
  screen?.stop();
});

test("the installed program handles tallowin links and uninstalls cleanly", async () => {
  run = await startProgram({ display: screen.display });
  await run.waitForPage("document.getElementById('root').textContent.length > 0", "the app to render");
  const prefix = join(run.home, "prefix");
  // The same user as the running program, with the prefix's data folder as its own.
  const user = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    DISPLAY: screen.display,
    NO_COLOR: "1",
    HOME: run.home,
    XDG_CONFIG_HOME: join(run.home, "config"),
    XDG_DATA_HOME: join(prefix, "share"),
    XDG_RUNTIME_DIR: join(run.home, "runtime"),
  };
  const script = join(repository, "scripts/install.sh");
  execFileSync(script, ["--prefix", prefix, "--build", buildFolder], { env: user });

  const entry = join(prefix, "share/applications/com.halvernstoke.tallowin.desktop");
  assert.match(readFileSync(entry, "utf8"), /^MimeType=x-scheme-handler\/tallowin;$/m);
  assert.match(readFileSync(entry, "utf8"), new RegExp(`^Exec="${join(prefix, "bin/corvane")}" %u$`, "m"));
  assert.ok(existsSync(join(prefix, "share/icons/hicolor/256x256/apps/com.halvernstoke.tallowin.png")));
  assert.match(execFileSync("gio", ["mime", "x-scheme-handler/tallowin"], { env: user }).toString(),
    /Default application for .x-scheme-handler\/tallowin.: com\.halvernstoke\.tallowin\.desktop/);

  execFileSync("gio", ["open", "tallowin://verify-email?token=opened"], { env: user });
  await run.waitForPage("location.pathname === '/verify-email'", "the verify-email screen");
  assert.equal(await run.execute("return location.search;"), "?token=opened");

  // What a self-update cut short leaves beside the program, and files that only look alike.
  const leftover = join(prefix, "bin/.corvane.update-8125");
  const lookalikes = [".corvane.update-", ".corvane.update-81x", ".watcher.update-8125"].map((name) => join(prefix, "bin", name));
  for (const file of [leftover, ...lookalikes]) writeFileSync(file, "a new program never renamed");
  execFileSync(script, ["--prefix", prefix, "--uninstall"], { env: user });
  assert.equal(existsSync(join(prefix, "bin/corvane")), false);
  assert.equal(existsSync(leftover), false);
  for (const file of lookalikes) assert.equal(existsSync(file), true, file);
  assert.equal(existsSync(entry), false);
  const mimeapps = readFileSync(join(user.XDG_CONFIG_HOME, "mimeapps.list"), "utf8");
  assert.doesNotMatch(mimeapps, /tallowin/);
  // The sections the install added to hold the handler went with it.
  assert.doesNotMatch(mimeapps, /^\[[^\]]*\]\n\s*(?=\[|$)/m, mimeapps);
});
