// Self-update end to end: the real program (the build whose update source comes
// from the environment, see update_program_main.cpp) under Xvfb against update
// endpoints on loopback, with releases signed by a throw-away minisign key.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, beforeEach, test } from "node:test";
import { logLines, programPath, programTests, startBus, terminateUnlessHeld, waitUntil } from "./harness.mjs";

const buildFolder = dirname(programPath);
const updateProgram = join(buildFolder, "corvane_update_e2e");
const fakeWatcher = join(buildFolder, "watcher_supervisor", "watcher");

const programs = programTests();
const scratch = mkdtempSync(join(tmpdir(), "corvane-update-e2e-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

// A throw-away key; the program gets its public key through the environment.
const keyFolder = join(scratch, "key");
execFileSync("mkdir", ["-p", keyFolder]);
execFileSync("minisign", ["-G", "-W", "-p", join(keyFolder, "key.pub"), "-s", join(keyFolder, "key.sec")], {
  stdio: "ignore",
});
const publicKey = readFileSync(join(keyFolder, "key.pub")).toString("base64");

// Signed as scripts/make-release.sh signs: the trusted comment names the
// release's version and platform.
function signature(bytes, version) {
  const file = join(keyFolder, "release");
  writeFileSync(file, bytes);
  execFileSync("minisign", ["-S", "-s", join(keyFolder, "key.sec"), "-m", file, "-t", `corvane ${version} linux-x86_64`], {
    stdio: "ignore",
  });
  return readFileSync(`${file}.minisig`).toString("base64");
}

// The two update endpoints and the program files, on a free loopback port.
// Until a test publishes a release, both endpoints answer 204 (no update), so
// the page's own check at start finds nothing.
const routes = new Map();
const requested = [];
const server = createServer((request, response) => {
  requested.push(request.url);
  const route = routes.get(request.url);
  if (!route) {
    response.writeHead(request.url.endsWith("release.json") ? 204 : 404).end();
    return;
  }
  response.writeHead(200, { "content-type": route.type, "content-length": route.body.length }).end(route.body);
});
before(() => new Promise((ready) => server.listen(0, "127.0.0.1", ready)));
beforeEach(() => {
  routes.clear();
  requested.length = 0;
});
after(() => server.close());
const base = () => `http://127.0.0.1:${server.address().port}`;

function publish(version, bytes) {
  routes.set(`/files/corvane-${version}`, { type: "application/octet-stream", body: bytes });
  const manifest = {
    version,
    notes: "",
    pub_date: "2026-12-17T00:00:00Z",
    platforms: { "linux-x86_64": { url: `${base()}/files/corvane-${version}`, signature: signature(bytes, version) } },
  };
  routes.set("/fallback/release.json", { type: "application/json", body: Buffer.from(JSON.stringify(manifest)) });
}

// A program folder of its own: the program and the fake watcher beside it.
function programFolder() {
  const folder = mkdtempSync(join(scratch, "program-"));
  copyFileSync(updateProgram, join(folder, "corvane"));
  chmodSync(join(folder, "corvane"), 0o755);
  if (existsSync(fakeWatcher)) copyFileSync(fakeWatcher, join(folder, "watcher"));
  return folder;
}

function start(folder, { env = {}, wrapper = [] } = {}) {
  const program = join(folder, "corvane");
  return programs.start({
    binary: wrapper.length ? wrapper[0] : program,
    args: wrapper.length ? [...wrapper.slice(1), program] : [],
    env: {
      // The primary endpoint is down: the check moves on to the fallback.
      CORVANE_TEST_UPDATE_ENDPOINTS: `http://127.0.0.1:1/release.json ${base()}/fallback/release.json`,
      CORVANE_TEST_UPDATE_PUBLIC_KEY: publicKey,
      ...env,
    },
  });
}

// Program bytes that are large enough to arrive in several chunks.
function newProgram(script) {
  return Buffer.from(`#!/bin/sh\n${script}\n# ${"x".repeat(400_000)}\n`);
}

function waitUntilStaged(run, version) {
  return waitUntil(async () => (await run.invoke("check_for_update")).value?.ready === version, `${version} to be staged`);
}

test("a found update stages in the background with progress the page sees", async () => {
  const bytes = newProgram("exit 0");
  const run = await start(programFolder());
  // The app installs its own receiver with its first subscription; ours comes after.
  await run.waitForLog(/call command=plugin:event\|listen/);
  await run.session.command("POST", "/execute/async", {
    script: `const done = arguments[0];
      window.__seen = [];
      const ipc = window.__CORVANE_IPC__;
      ipc.setReceiver((handler, message) => window.__seen.push(message));
      Promise.all(["update-progress", "update-ready"].map((event, i) =>
        ipc.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: 900 + i }))).then(done);`,
    args: [],
  });
  // The page's own check at start has been answered "no update", so it
  // cannot find the release first and stage it before the check below.
  await waitUntil(() => requested.includes("/fallback/release.json"), "the page's own update check");
  publish("2.5.0", bytes);

  const info = await run.invoke("check_for_update");
  assert.deepEqual(info, { ok: true, value: { channel: "self", ready: null, required: false } });
  await run.waitForPage("window.__seen.some((m) => m.event === 'update-ready')", "update-ready in the page");
  const seen = await run.execute("return window.__seen;");
  const progress = seen.filter((m) => m.event === "update-progress").map((m) => m.payload);
  assert.ok(progress.length > 1, `${progress.length} progress events`);
  assert.deepEqual(progress.at(-1), { received: bytes.length, total: bytes.length });
  assert.deepEqual(seen.at(-1).payload, "2.5.0");
  assert.equal((await run.invoke("check_for_update")).value.ready, "2.5.0");
});

test("apply_update stops the watcher, replaces the program and starts the new one", async (t) => {
  const folder = programFolder();
  const marker = join(folder, "new-program.pid");
  t.after(() => {
    try {
      process.kill(Number(readFileSync(marker, "utf8")), "SIGTERM");
    } catch {
      // never started, or already gone
    }
  });
  // The new release notes its pid and becomes the real program again (a copy
  // elsewhere, with the fake watcher beside it).
  const elsewhere = join(programFolder(), "corvane");
  const bytes = newProgram(`echo $$ > '${marker}'\nexec '${elsewhere}' "$@"`);
  const watcherPid = join(folder, "watcher.pid");
  const run = await start(folder, { env: { FAKE_WATCHER_SCRIPT: `pid:${watcherPid};hang` } });
  assert.equal((await run.invoke("set_watcher_refresh_token", { token: "token" })).ok, true);
  assert.equal((await run.invoke("set_monitoring_enabled", { enabled: true })).ok, true);
  await run.waitForLog(/sidecar started/);
  // The log line comes as the watcher is spawned, before it has written its pid.
  await waitUntil(() => existsSync(watcherPid) && readFileSync(watcherPid, "utf8") !== "", "the watcher's pid");
  const watcher = Number(readFileSync(watcherPid, "utf8"));
  publish("2.5.0", bytes);

  run.invoke("apply_update").catch(() => {}); // never answered: the process ends
  assert.equal(await run.exited, 0);
  assert.deepEqual(readFileSync(join(folder, "corvane")), bytes);
  await waitUntil(() => !existsSync(`/proc/${watcher}`), "the watcher to be gone");

  // The new program came up as the running instance (not as a second start):
  // it ran setup and started its own watcher.
  await run.waitForLog(/sidecar started[\s\S]*sidecar started/);
});

test("an exit with an update staged installs it once", async () => {
  const folder = programFolder();
  const bytes = newProgram("exit 0");
  const run = await start(folder);
  publish("2.5.0", bytes);
  await waitUntilStaged(run, "2.5.0");
  await run.closeWindow();
  assert.equal(await run.exited, 0);
  assert.deepEqual(readFileSync(join(folder, "corvane")), bytes);
  assert.equal(logLines(run.log, /installing 2\.5\.0 on exit/).length, 1);
  assert.equal(logLines(run.log, /installing the update on exit failed/).length, 0);
});

// The exit asks the system bus whether the session is ending; a bus that has
// stopped answering gets 1 s, then counts as "no", and the update installs.
// Without that limit the exit would wait for the stopped bus for ever.
test("an exit with an update staged while the system bus stalls still installs it", async (t) => {
  const bus = await startBus();
  t.after(() => bus.stop());
  const folder = programFolder();
  const bytes = newProgram("exit 0");
  const run = await start(folder, { env: { DBUS_SYSTEM_BUS_ADDRESS: bus.address } });
  await run.waitForLog(/INFO stay_awake: resume notifications registered/);
  publish("2.5.0", bytes);
  await waitUntilStaged(run, "2.5.0");

  bus.stall();
  const outcome = await terminateUnlessHeld(run);
  assert.equal(outcome, 0, `the program after SIGTERM: ${outcome}\n${run.log.slice(-2000)}`);
  assert.deepEqual(readFileSync(join(folder, "corvane")), bytes);
  assert.equal(logLines(run.log, /installing 2\.5\.0 on exit/).length, 1);
});

test("a program folder the user cannot write answers the system's error and changes nothing", async () => {
  const folder = programFolder();
  const before = readFileSync(join(folder, "corvane"));
  chmodSync(folder, 0o555);
  // Root writes anywhere; without these capabilities it meets the folder's mode.
  const wrapper = process.getuid() === 0 ? ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"] : [];
  try {
    const run = await start(folder, { wrapper });
    publish("2.5.0", newProgram("exit 0"));
    assert.deepEqual(await run.invoke("apply_update"), { ok: false, error: "Permission denied (os error 13)" });
    assert.deepEqual(readFileSync(join(folder, "corvane")), before);
    assert.deepEqual(execFileSync("ls", ["-A", folder]).toString().trim().split("\n").sort(), ["corvane", "watcher"]);
    assert.equal(run.running, true);
  } finally {
    chmodSync(folder, 0o755);
  }
});

// scripts/make-release.sh run on the build as a release of `version` (the
// version it reads from the manifest of a checkout); answers its release.json
// and program file.
function makeRelease(version) {
  const checkout = mkdtempSync(join(scratch, "checkout-"));
  execFileSync("mkdir", ["-p", join(checkout, "scripts"), join(checkout, "manifest")]);
  copyFileSync(join(dirname(dirname(import.meta.dirname)), "scripts/make-release.sh"), join(checkout, "scripts/make-release.sh"));
  writeFileSync(join(checkout, "manifest/manifest.json"), JSON.stringify({ version }));
  const out = join(checkout, "release");
  execFileSync("bash", [
    join(checkout, "scripts/make-release.sh"),
    "--key", join(keyFolder, "key.sec"), "--public-key", join(keyFolder, "key.pub"),
    "--url", `${base()}/files`, "--build", dirname(buildFolder), "--out", out,
  ], { stdio: "ignore" });
  const manifest = JSON.parse(readFileSync(join(out, "release.json"), "utf8"));
  const [fileUrl] = Object.values(manifest.platforms).map((entry) => entry.url);
  return { manifest, fileUrl, programFile: readFileSync(join(out, fileUrl.split("/").at(-1))) };
}

function serveRelease({ manifest, fileUrl, programFile }) {
  routes.set(new URL(fileUrl).pathname, { type: "application/octet-stream", body: programFile });
  routes.set("/fallback/release.json", { type: "application/json", body: Buffer.from(JSON.stringify(manifest)) });
}

test("a release made by scripts/make-release.sh stages and installs", async () => {
  const release = makeRelease("2.4.2");
  assert.equal(release.manifest.version, "2.4.2");
  serveRelease(release);

  const folder = programFolder();
  const run = await start(folder);
  await waitUntilStaged(run, "2.4.2");
  await run.closeWindow();
  assert.equal(await run.exited, 0);
  assert.deepEqual(readFileSync(join(folder, "corvane")), release.programFile);
});

test("a signed release relabelled in its manifest as another version is refused", async () => {
  // Signed as 2.4.1 (the running version, which is offered nothing), published as 2.5.0.
  const release = makeRelease("2.4.1");
  release.manifest.version = "2.5.0";
  serveRelease(release);

  const folder = programFolder();
  const before = readFileSync(join(folder, "corvane"));
  const run = await start(folder);
  await run.waitForLog(/staging the update failed; will retry on the next check: the signed release is for another version or platform/);
  assert.deepEqual(await run.invoke("check_for_update"), { ok: true, value: { channel: "self", ready: null, required: false } });
  await run.closeWindow();
  assert.equal(await run.exited, 0);
  assert.deepEqual(readFileSync(join(folder, "corvane")), before);
  assert.equal(logLines(run.log, /installing .* on exit/).length, 0);
});

test("a start removes the new program file an interrupted install left, and nothing else", async () => {
  const folder = programFolder();
  const leftovers = [".corvane.update-1234567890", ".corvane.update-42"];
  const others = [".corvane.update-", ".corvane.update-12x", ".watcher.update-42", "corvane.update-42"];
  for (const name of [...leftovers, ...others]) writeFileSync(join(folder, name), "a new program never renamed");
  // The files' last change must lie before the program's start: wait until
  // the clock has moved past it by more than the start time's resolution.
  const written = Math.max(...leftovers.map((name) => statSync(join(folder, name)).ctimeMs));
  await waitUntil(() => Date.now() > written + 50, "the clock to pass the files' times");

  const run = await start(folder);
  await waitUntil(() => logLines(run.log, /left by an interrupted update/).length === 2, "both removals");
  assert.deepEqual(logLines(run.log, /left by an interrupted update/).map((line) => line.match(/removed (\S+),/)[1]).sort(),
    [...leftovers].sort());
  const watcher = existsSync(fakeWatcher) ? ["watcher"] : [];
  assert.deepEqual(readdirSync(folder).sort(), ["corvane", ...others, ...watcher].sort());
  await run.closeWindow();
  assert.equal(await run.exited, 0);
});
