// scripts/start-built.sh (the part of scripts/start.sh after the build): which
// service the program gets, and that the stand-in service it starts ends with
// the program, whatever ends it. The stand-in must use port 8000, the one
// local backend the page's security policy admits; this suite runs one file
// at a time and no other file of it uses that port, and run.sh gives the suite
// a network namespace of its own where it can, so no program outside holds it.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { groupMembers, livingProcesses, patienceMs, programPath, programTests, requireFreePort, waitUntil } from "./harness.mjs";

const repository = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const startScript = join(repository, "scripts/start-built.sh");
const servicePort = 8000;
const serviceUrl = `http://localhost:${servicePort}`;
// The promise's value, or a failure once the limit has passed.
async function within(promise, what, timeoutMs = patienceMs) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

// Whether something accepts connections on the stand-in's port (IPv4 loopback).
function portAnswers() {
  return new Promise((resolveAnswer) => {
    const socket = connect(servicePort, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolveAnswer(true);
    });
    socket.once("error", () => resolveAnswer(false));
  });
}

// The stand-in services started for `program` (they print its links as
// commands that open them); they run in a session of their own.
function standIns(program) {
  const opened = ` --open-with ${existsSync(program) ? realpathSync(program) : program} `;
  return livingProcesses().filter(({ command }) => command.includes("tests/service/main.ts") && command.includes(opened));
}

// A stand-in for the program: tells what it was given and whether the
// service answers, then ends with FAKE_EXIT or, with FAKE_WAIT, runs until a
// SIGTERM or SIGINT, and says whether the service still answers as it ends;
// with FAKE_WAIT=ignore-sigterm it never ends by itself.
const fakeProgram = `#!/usr/bin/env node
const standIn = () => fetch("${serviceUrl}/auth/me").then((response) => response.status, () => "none");
if (process.env.FAKE_WAIT === "ignore-sigterm") {
  process.on("SIGTERM", () => {});
  setInterval(() => {}, 1 << 30);
} else if (process.env.FAKE_WAIT) {
  let ending = false;
  const end = async () => {
    if (ending) return;
    ending = true;
    console.log("fake program ending, the stand-in answers: " + (await standIn()));
    process.exit(0);
  };
  process.on("SIGTERM", end);
  process.on("SIGINT", end);
  setInterval(() => {}, 1 << 30);
}
const answer = await standIn();
console.log("fake program: " + JSON.stringify({ backend: process.env.BACKEND_URL ?? null, args: process.argv.slice(2), answer }));
if (!process.env.FAKE_WAIT) process.exit(Number(process.env.FAKE_EXIT ?? 0));
`;

let folder;
let fakePath;
before(() => {
  requireFreePort(servicePort);
  folder = mkdtempSync(join(tmpdir(), "corvane-start-"));
  fakePath = join(folder, "fake-corvane.mjs");
  writeFileSync(fakePath, fakeProgram);
  chmodSync(fakePath, 0o755);
});
after(() => rmSync(folder, { recursive: true, force: true }));

// A test that failed half-way leaves nothing running for the next one (nor,
// holding port 8000, for the next run): neither the script's process group
// nor the stand-in, which runs in a session of its own.
const scripts = [];
const endStandIns = () =>
  [fakePath, programPath]
    .filter(Boolean)
    .flatMap(standIns)
    .forEach(({ pid }) => process.kill(pid, "SIGKILL"));
afterEach(() => {
  for (const run of scripts.splice(0)) {
    if (groupMembers(run.child.pid).length > 0) process.kill(-run.child.pid, "SIGKILL");
  }
  endStandIns();
});
after(endStandIns);

// The config.json cases that the program's own reader is tested with too.
const configCases = JSON.parse(readFileSync(join(repository, "tests/fixtures/config_json_cases.json"), "utf8")).cases;

// Puts the file that a case of that table describes (see its "about") at `file`.
function makeConfigFile(file, description) {
  if (description === null) return;
  const { kind = "file", text, hex, to, pad_to: padTo = 0 } = description;
  if (kind === "fifo") execFileSync("mkfifo", [file]);
  else if (kind === "folder") mkdirSync(file);
  else if (kind === "link" && to !== undefined) symlinkSync(to, file);
  else if (kind === "link") {
    const target = join(dirname(file), "linked-config.json");
    writeFileSync(target, text);
    symlinkSync(target, file);
  } else if (hex !== undefined) writeFileSync(file, Buffer.from(hex, "hex"));
  else {
    const bytes = Buffer.from(text);
    writeFileSync(file, Buffer.concat([bytes, Buffer.alloc(Math.max(0, padTo - bytes.length), " ")]));
  }
}

// Runs `command` for a throw-away user whose config.json is as `config` (a
// description as in the table) describes it, as the leader of a process
// group; its output is kept.
function runAsUser(command, args, { env = {}, config = null } = {}) {
  const home = mkdtempSync(join(folder, "home-"));
  const configFolder = join(home, "config", "com.halvernstoke.tallowin");
  mkdirSync(configFolder, { recursive: true });
  makeConfigFile(join(configFolder, "config.json"), config);
  const child = spawn(command, args, {
    env: { PATH: process.env.PATH, LANG: "C.UTF-8", HOME: home, XDG_CONFIG_HOME: join(home, "config"), ...env },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  const run = { child, output: "" };
  scripts.push(run);
  child.stdout.on("data", (chunk) => (run.output += chunk));
  child.stderr.on("data", (chunk) => (run.output += chunk));
  run.exited = new Promise((resolveExit) => child.once("exit", (code, signal) => resolveExit(code ?? signal)));
  return run;
}

function runStartScript({ program = fakePath, args = [], ...options } = {}) {
  return runAsUser(startScript, [program, ...args], options);
}

function fakeReport(output) {
  const line = output.split("\n").find((text) => text.startsWith("fake program: "));
  return line && JSON.parse(line.slice("fake program: ".length));
}

// Once the script has ended, the service has ended with it: the port is free
// and nothing of the script's process group, and no stand-in, is left.
async function assertEndedClean(run, program = fakePath) {
  assert.equal(await portAnswers(), false, "port 8000 is free");
  assert.deepEqual(groupMembers(run.child.pid), []);
  assert.deepEqual(standIns(program), []);
}

const standIn = { backend: serviceUrl, answer: 401 };
const noService = (backend = null) => ({ backend, answer: "none" });

test("the stand-in runs beside the program exactly when no service is configured", async (t) => {
  const cases = [
    ["nothing configured", {}, standIn],
    ["an empty BACKEND_URL", { env: { BACKEND_URL: "" } }, standIn],
    ["config.json with an empty base_url", { config: { text: '{"base_url":"","api_key":"k"}' } }, standIn],
    [
      "config.json that Corvane ignores",
      { config: { text: '{"base_url":"http://127.0.0.1:1","base_url":"x"}' } },
      standIn,
      /config\.json is ignored by Corvane: "base_url" appears twice/,
    ],
    ["a FIFO in place of config.json", { config: { kind: "fifo" } }, standIn, /config\.json is ignored by Corvane: it is not a regular file/],
    [
      "a config.json past the size Corvane reads, naming a base_url",
      { config: { text: '{"base_url":"http://127.0.0.1:1"}', pad_to: 65537 } },
      standIn,
      /config\.json is ignored by Corvane: it is larger than 65536 bytes/,
    ],
    ["BACKEND_URL", { env: { BACKEND_URL: "http://127.0.0.1:1" } }, noService("http://127.0.0.1:1")],
    ["config.json with a base_url", { config: { text: '{"base_url":"http://127.0.0.1:1"}' } }, noService()],
    ["config.json as a list", { config: { text: '["http://127.0.0.1:1"]' } }, noService()],
    ["--remote", { args: ["--remote"] }, noService()],
  ];
  for (const [name, options, expected, note] of cases) {
    await t.test(name, async () => {
      const run = runStartScript({ ...options, args: [...(options.args ?? []), "tallowin://verify-email?token=t"] });
      assert.equal(await within(run.exited, "the script to end"), 0, run.output);
      assert.deepEqual(fakeReport(run.output), { ...expected, args: ["tallowin://verify-email?token=t"] }, run.output);
      if (expected === standIn) {
        assert.match(run.output, /try-out account: \S+@\S+, password \S+/);
        assert.match(run.output, /stand-in service on http:\/\/localhost:8000 .*BACKEND_URL=.*--remote/);
      } else {
        assert.doesNotMatch(run.output, /stand-in/);
      }
      if (note) assert.match(run.output, note);
      await assertEndedClean(run);
    });
  }
});

test("config.json gives a service address exactly when Corvane would take one from it", async (t) => {
  for (const { name, file, base_url: baseUrl, read, reason } of configCases) {
    await t.test(name, async () => {
      const reader = runAsUser("node", [join(repository, "scripts/configured-base-url.mjs")], { config: file });
      assert.equal(await within(reader.exited, "the reader to end"), baseUrl === "" ? 1 : 0, reader.output);
      if (file === null || read) {
        assert.equal(reader.output, "");
      } else {
        const escaped = (reason ?? "").replace(/[.*()"]/g, "\\$&");
        assert.match(reader.output, new RegExp(`/config\\.json is ignored by Corvane: ${escaped}.*\\.\\n$`));
      }
    });
  }
});

test("a program that fails ends the service too, and its exit status is the script's", async () => {
  const run = runStartScript({ env: { FAKE_EXIT: "5" } });
  assert.equal(await within(run.exited, "the script to end"), 5, run.output);
  assert.deepEqual(fakeReport(run.output), { ...standIn, args: [] });
  await assertEndedClean(run);
});

test("SIGTERM to the script ends the program, then the service", async () => {
  const run = runStartScript({ env: { FAKE_WAIT: "1" } });
  await waitUntil(() => fakeReport(run.output), "the program to start");
  assert.equal(standIns(fakePath).length, 1);
  run.child.kill("SIGTERM");
  // The program's own status: it ended on the SIGTERM passed on to it.
  assert.equal(await within(run.exited, "the script to end"), 0, run.output);
  assert.match(run.output, /fake program ending, the stand-in answers: 401/);
  await assertEndedClean(run);
});

test("a program that ignores SIGTERM is ended with SIGKILL after a bounded wait, and the terminal is told", async () => {
  const run = runStartScript({ env: { FAKE_WAIT: "ignore-sigterm" } });
  await waitUntil(() => fakeReport(run.output), "the program to start");
  run.child.kill("SIGTERM");
  // The program's status: killed by SIGKILL.
  assert.equal(await within(run.exited, "the script to end"), 128 + 9, run.output);
  assert.match(run.output, /Corvane did not end within 10 s of SIGTERM; ending it with SIGKILL\./);
  await assertEndedClean(run);
});

// A terminal's Ctrl-C goes to its whole foreground process group: the
// script's, with the program in it. The stand-in is outside it, so it is ended
// by the script after the program, never by the Ctrl-C beside the program.
test("a Ctrl-C ends the program first, and the stand-in after it", async () => {
  const run = runStartScript({ env: { FAKE_WAIT: "1" } });
  await waitUntil(() => fakeReport(run.output), "the program to start");
  const [service] = standIns(fakePath);
  assert.ok(service, "the stand-in runs");
  assert.notEqual(service.group, run.child.pid, "the stand-in is outside the terminal's foreground process group");
  process.kill(-run.child.pid, "SIGINT");
  assert.equal(await within(run.exited, "the script to end"), 0, run.output);
  // The program's own record, made as it ended: the stand-in still answered.
  assert.match(run.output, /fake program ending, the stand-in answers: 401/);
  await assertEndedClean(run);
});

test("a taken port is named with its holder, and nothing is started", async () => {
  const holder = createServer();
  await new Promise((resolveListen) => holder.listen(servicePort, "127.0.0.1", resolveListen));
  try {
    const run = runStartScript();
    assert.equal(await within(run.exited, "the script to end"), 1, run.output);
    assert.equal(fakeReport(run.output), undefined, "the program did not start");
    const named = `node \\(process ${process.pid}\\)`;
    assert.match(run.output, new RegExp(`Port 8000 is held by ${named}, .*nothing was started`));
    // So does this suite, where it cannot have a network namespace of its own.
    assert.throws(() => requireFreePort(servicePort), new RegExp(`^Error: port 8000 is held by ${named}, `));
    assert.match(run.output, /BACKEND_URL=http:\/\/localhost:8000 scripts\/start\.sh.*scripts\/start\.sh --remote/);
    assert.deepEqual(groupMembers(run.child.pid), []);
  } finally {
    await new Promise((resolveClose) => holder.close(resolveClose));
  }
});

// The real program under Xvfb, started by the script as a newcomer would.
const programs = programTests();

test("the printed account signs in to a board with tasks, a mailed link reaches the running program, and Ctrl-C ends everything", async () => {
  const run = await programs.start({ binary: startScript, args: [programPath], detached: true });
  const [, email, password] = await run.waitForLog(/try-out account: (\S+), password (\S+)/, patienceMs);
  assert.equal(await portAnswers(), true, "the stand-in answers while the program runs");
  const config = await run.invoke("get_api_config");
  assert.equal(config.value.base_url, serviceUrl);

  await run.waitForPage("location.pathname === '/login' && document.querySelector('input[type=email]')", "the sign-in screen", patienceMs);
  const element = async (css) => Object.values(await run.session.command("POST", "/element", { using: "css selector", value: css }))[0];
  await run.session.command("POST", `/element/${await element("input[type=email]")}/value`, { text: email });
  await run.session.command("POST", `/element/${await element("input[type=password]")}/value`, { text: password });
  await run.session.command("POST", `/element/${await element("button[type=submit]")}/click`, {});
  await run.waitForPage(
    "document.body.textContent.includes('Gather the sales numbers') && document.body.textContent.includes('I keep putting it off')",
    "the board with the account's tasks and its chat",
    patienceMs,
  );

  // A reset mail, printed as the command that opens its link: run as printed,
  // it hands the link to the running program.
  const asked = await fetch(`${serviceUrl}/auth/forgot-password`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email }),
  });
  assert.equal(asked.status, 204);
  const [, command] = await run.waitForLog(/stand-in mail to \S+ \(reset-password\): (.+)/, patienceMs);
  assert.ok(command.startsWith(`${realpathSync(programPath)} 'tallowin://reset-password?token=`), command);
  const second = await run.startAgain(["-c", command], {}, "/bin/sh");
  assert.equal(second.code, 0, second.output);
  await run.waitForPage(
    "location.pathname === '/reset-password' && document.body.textContent.includes('Choose a new password')",
    "the new-password screen",
    patienceMs,
  );

  assert.equal(standIns(programPath).length, 1);
  process.kill(-run.program.pid, "SIGINT");
  assert.equal(await within(run.exited, "the script to end"), 0, run.log);
  // The script waited for the service: it is gone at once.
  assert.equal(await portAnswers(), false, "port 8000 is free");
  assert.deepEqual(standIns(programPath), []);
  // The web view's helper processes end a moment after the program.
  await waitUntil(() => groupMembers(run.program.pid).length === 0, "the process group to empty");
});
