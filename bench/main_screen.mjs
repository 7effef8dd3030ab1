// What the cost-at-rest benchmark needs for the signed-in main screen: the
// stand-in service on the address the pages' security policy admits for a
// local backend (localhost:8000, inside a network namespace of the
// benchmark's own, so no other service on this machine is in the way), a
// verified account with its consent given and a few goals and tasks, the
// host's own calls answered for Chromium as the page tests answer them, and a
// sign-in typed into the window like a person would.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { fakeHostSource } from "../web/tests/pages/fakeHostTransport.mjs";

export const serviceUrl = "http://localhost:8000";
const account = { email: "rest@example.com", password: "a long enough password", display_name: "Rest" };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs this very script again in a network namespace of its own (root only)
// and exits with its code; inside it, returns.
export function enterPrivateNetwork() {
  if (process.env.CORVANE_BENCH_PRIVATE_NETWORK === "1") return;
  const result = spawnSync("unshare", ["--net", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', process.execPath, ...process.argv.slice(1)], {
    stdio: "inherit",
    env: { ...process.env, CORVANE_BENCH_PRIVATE_NETWORK: "1" },
  });
  process.exit(result.status ?? 1);
}

// The stand-in service, which ends with the bench however the bench ends: it
// writes to the bench's error output, so a service left running would hold
// the caller's pipe open and keep its port.
export async function startStandIn(repository) {
  const child = spawn(join(repository, "web/node_modules/.bin/tsx"), [join(repository, "web/tests/service/main.ts")], {
    env: { ...process.env, PORT: "8000" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const stop = () => child.kill("SIGTERM");
  process.once("exit", stop);
  await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the stand-in service ended with ${code}`)));
    child.stdout.on("data", (chunk) => /listening/.test(String(chunk)) && resolve());
  });
  return {
    stop() {
      process.removeListener("exit", stop);
      stop();
    },
  };
}

async function call(method, path, body, token) {
  const response = await fetch(`${serviceUrl}${path}`, {
    method,
    headers: { "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
  return response.status === 204 ? null : response.json();
}

// A verified account that has agreed to monitoring (or, with `consent` false,
// has turned it off), with two goals and their tasks. Answers what a page needs to start signed in: the user's id and a
// refresh token.
export async function seedAccount({ consent = true } = {}) {
  const { user } = await call("POST", "/auth/signup", account);
  const [mail] = await call("GET", `/__test__/outbox?to=${encodeURIComponent(account.email)}`);
  await call("POST", "/auth/verify-email", { token: mail.token });
  const { access_token: access, refresh_token: refreshToken } = await call("POST", "/auth/login", account);
  await call("PUT", "/consent", { granted: consent }, access);
  const goals = [];
  for (const title of ["Ship the quarterly report", "Learn Rust"]) goals.push(await call("POST", "/goals", { title }, access));
  const tasks = [
    ["Draft the summary", goals[0].id, "high"],
    ["Collect the figures", goals[0].id, "medium"],
    ["Read chapter 3", goals[1].id, "low"],
    ["Book the dentist", null, "medium"],
  ];
  for (const [title, goal_id, priority] of tasks) await call("POST", "/tasks", { title, goal_id, priority }, access);
  return { userId: user.id, refreshToken };
}

// The host's transport as the page tests fake it, for the Chromium window:
// the watcher reads as running, as it does beside the program (see
// programWithWatcher). Chromium takes no typed input from a window without a
// window manager, so its page starts signed in (the stored refresh token) and
// past the onboarding tour, where the program's is typed in and the tour closed.
export function fakeHostScript({ userId, refreshToken }) {
  const host = { baseUrl: serviceUrl, watcherRunning: true, answers: { check_for_update: { channel: "self", ready: null, required: false } } };
  return `(() => {
  localStorage.setItem("tallowin.refreshToken", ${JSON.stringify(refreshToken)});
  localStorage.setItem(${JSON.stringify(`corvane_tour_v2_seen:${userId}`)}, new Date().toISOString());
  ${fakeHostSource(host)}
})();`;
}

// A watcher that only waits, so that the program's supervisor finds it running.
export const waitingWatcher = "#!/bin/sh\nexec sleep 100000\n";

// A copy of the program in a folder of its own with a companion watcher
// beside it (the script `watcher`; none when it is null), as on a user's
// machine. Answers the copy's path and a clean-up.
export function programWithWatcher(program, watcher = waitingWatcher) {
  const folder = mkdtempSync(join(tmpdir(), "corvane-rest-bin-"));
  copyFileSync(program, join(folder, "corvane"));
  chmodSync(join(folder, "corvane"), 0o755);
  if (watcher !== null) writeFileSync(join(folder, "watcher"), watcher, { mode: 0o755 });
  return { binary: join(folder, "corvane"), remove: () => rmSync(folder, { recursive: true, force: true }) };
}

function xdotool(display, ...args) {
  execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
}

// Types the account into the program's sign-in screen (its e-mail field takes
// the focus once the screen has rendered) and waits until the signed-in page
// has handed the token over: the output line `signedIn` (by default, the
// supervisor started the watcher); then closes the onboarding tour that a
// first sign-in on a device opens.
export async function signIn(display, run, signedIn = /sidecar started/) {
  for (let attempt = 1; ; attempt++) {
    await sleep(1500);
    xdotool(display, "search", "--onlyvisible", "--name", ".", "windowfocus", "--sync");
    xdotool(display, "type", "--delay", "20", account.email);
    xdotool(display, "key", "Tab");
    xdotool(display, "type", "--delay", "20", account.password);
    xdotool(display, "key", "Return");
    try {
      await run.waitForOutput(signedIn, 15_000);
      break;
    } catch (error) {
      // Keys typed before the screen had rendered are lost; a second try finds it ready.
      if (attempt === 2) throw error;
    }
  }
  await sleep(2000);
  xdotool(display, "key", "Escape");
}
