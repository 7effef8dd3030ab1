#!/usr/bin/env node
// Memory and CPU over a long rest, on demand (not part of the tests): the
// program signed in on its main screen against the stand-in service (as
// `rest.mjs --screen main` does), left alone in one watch state, its process
// tree sampled every 30 s. Prints each sample, then from the first 2 minutes
// on: the growth per hour (a least-squares line through the samples) of the
// web process's anonymous memory, the program's own, and the whole tree's
// PSS (and USS); and the tree's CPU as % of one core.
//
//   node bench/soak.mjs [--minutes 30] [--state watching|still|lost|paused|off]
//                       [--build build] [--program path] [--interval 30]
//
// The states (the header's watch indicator):
//   watching  a stand-in watcher beside the program prints "@idle 12" every
//             30 s: "Keeping watch", the radar turning;
//   still     the same with the toolkit's animations off, so that the page
//             asks for reduced motion: the radar stands still;
//   lost      no watcher to start: "Lost sight of your desktop";
//   paused    watching, then paused for 30 minutes from the watch popover
//             (a longer soak sees watching again after them);
//   off       the account has turned watching off.
// --program measures another build of the program file (for an A/B of two
// builds side by side, each soak on a display of its own). Signs in inside a
// network namespace of its own (see main_screen.mjs), so it needs root.
// Everything it starts ends with it, also when it fails or is interrupted
// (Ctrl-C ends the soak early and reports what it has).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import { startDisplay } from "../tests/program/harness.mjs";
import { startWebKit } from "./contenders.mjs";
import { enterPrivateNetwork, programWithWatcher, seedAccount, serviceUrl, signIn, startStandIn } from "./main_screen.mjs";
import { cpuSample, treeMemory, treeOf } from "./process_tree.mjs";

const repository = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const { values: options } = parseArgs({
  options: {
    minutes: { type: "string", default: "30" },
    state: { type: "string", default: "watching" },
    build: { type: "string", default: "build" },
    program: { type: "string" },
    interval: { type: "string", default: "30" },
  },
});

// A watcher that reports the user idle for 12 s every 30 s, as a running one does.
const reportingWatcher = '#!/bin/sh\nwhile :; do echo "@idle 12"; sleep 30; done\n';
// Per state: the watcher beside the program, whether the account watches,
// and the output line that tells the sign-in has reached the host.
const states = {
  watching: { watcher: reportingWatcher, consent: true, signedIn: /sidecar started/ },
  still: { watcher: reportingWatcher, consent: true, signedIn: /sidecar started/, reducedMotion: true },
  lost: { watcher: null, consent: true, signedIn: /failed to spawn sidecar/ },
  paused: { watcher: reportingWatcher, consent: true, signedIn: /sidecar started/, pause: true },
  off: { watcher: reportingWatcher, consent: false, signedIn: /command=set_watcher_refresh_token/ },
};
const state = states[options.state];
if (!state) throw new Error(`--state is one of ${Object.keys(states).join(", ")}, not ${options.state}`);
const minutes = Number(options.minutes);
const intervalMs = Number(options.interval) * 1000;
const fitFromMs = 2 * 60_000;
if (!(minutes > 2) || !(intervalMs >= 1000)) throw new Error("--minutes must be over 2 and --interval at least 1 (seconds)");

enterPrivateNetwork();

// Ctrl-C (or a TERM) ends the soak at its next sample and reports what it has.
let stopAsked = false;
let wakeSleeper = () => {};
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    stopAsked = true;
    wakeSleeper();
  });
}
const sleep = (ms) =>
  new Promise((done) => {
    const timer = setTimeout(done, ms);
    wakeSleeper = () => {
      clearTimeout(timer);
      done();
    };
  });

function programFile() {
  if (options.program) return resolve(options.program);
  const build = resolve(options.build);
  execFileSync("cmake", ["--build", build, "--parallel", "4", "--target", "corvane"], { stdio: "inherit" });
  return join(build, "src/corvane");
}

// A configuration folder whose toolkit settings turn animations off; WebKit
// then tells the page that the user prefers reduced motion.
function stillConfiguration() {
  const folder = mkdtempSync(join(tmpdir(), "corvane-soak-config-"));
  mkdirSync(join(folder, "gtk-3.0"));
  writeFileSync(join(folder, "gtk-3.0/settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  return { env: { XDG_CONFIG_HOME: folder }, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

// Typed input for the window, which has the focus since the sign-in.
function xdotool(display, ...args) {
  execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: display }, stdio: "ignore" });
}

// Opens the watch popover and chooses "Pause for 30 min", by where they stand
// in the 1200 x 700 window at the top left of the display (no window
// manager): the watch indicator at the header's right end, the pause button
// in the popover below it. Waits first for the header's sentence of the
// page load to fold away, which moves the indicator.
async function pauseFromPopover(display) {
  await sleep(8000);
  xdotool(display, "mousemove", "900", "20", "click", "1");
  await sleep(1500);
  xdotool(display, "mousemove", "882", "258", "click", "1");
  await sleep(1000);
  xdotool(display, "key", "Escape");
  xdotool(display, "mousemove", "600", "690");
}

const kilobytesOf = (status, field) => Number(status.match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"))?.[1] ?? 0);
const anonymousMemory = (pid) => {
  try {
    return kilobytesOf(readFileSync(`/proc/${pid}/status`, "utf8"), "RssAnon");
  } catch {
    return Number.NaN;
  }
};
const cpuMs = (rootPid) => [...cpuSample(rootPid).processes.values()].reduce((sum, p) => sum + p.ms, 0);

const pick = (object, ...keys) => Object.fromEntries(keys.map((key) => [key, object[key]]));

// One sample of the tree: anonymous memory of the web process and of the
// program's own, the tree's PSS and USS (kB), and its CPU time so far (ms).
function sample(rootPid, startedAt) {
  const web = treeOf(rootPid).find((p) => p.comm.startsWith("WebKitWebProces"));
  return {
    ms: Date.now() - startedAt,
    web: web ? anonymousMemory(web.pid) : Number.NaN,
    own: anonymousMemory(rootPid),
    ...pick(treeMemory(rootPid), "pss", "uss"),
    cpu: cpuMs(rootPid),
  };
}

// The least-squares slope of `value` over time, in kB per hour.
function slopePerHour(samples, value) {
  const points = samples.map((s) => [s.ms / 3_600_000, value(s)]).filter(([, y]) => Number.isFinite(y));
  if (points.length < 2) return Number.NaN;
  const meanX = points.reduce((sum, [x]) => sum + x, 0) / points.length;
  const meanY = points.reduce((sum, [, y]) => sum + y, 0) / points.length;
  const covariance = points.reduce((sum, [x, y]) => sum + (x - meanX) * (y - meanY), 0);
  const variance = points.reduce((sum, [x]) => sum + (x - meanX) ** 2, 0);
  return covariance / variance;
}

const mb = (kilobytes) => (kilobytes / 1024).toFixed(1);

function report(samples) {
  const fitted = samples.filter((s) => s.ms >= fitFromMs);
  if (fitted.length < 2) {
    console.log("too short for a fit: under two samples after the first 2 minutes");
    return;
  }
  const [first, last] = [fitted[0], fitted.at(-1)];
  const spanMinutes = (last.ms - first.ms) / 60_000;
  console.log(`\nstate: ${options.state}; ${fitted.length} samples over ${spanMinutes.toFixed(1)} min after the first 2 min`);
  for (const [label, key] of [
    ["web process anonymous memory", "web"],
    ["program's own anonymous memory", "own"],
    ["whole tree PSS", "pss"],
    // PSS moves with what else on the machine maps the same libraries; USS does not.
    ["whole tree USS", "uss"],
  ]) {
    console.log(
      `  ${label.padEnd(31)} ${mb(first[key]).padStart(6)} -> ${mb(last[key]).padStart(6)} MB, ` +
        `growth ${mb(slopePerHour(fitted, (s) => s[key]))} MB per hour`,
    );
  }
  const cpuPercent = ((last.cpu - first.cpu) / (last.ms - first.ms)) * 100;
  console.log(`  tree CPU ${cpuPercent.toFixed(2)} % of one core`);
}

const loadBefore = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const cleanups = [];
const samples = [];
try {
  const program = programFile();
  const standIn = await startStandIn(repository);
  cleanups.push(() => standIn.stop());
  await seedAccount({ consent: state.consent });
  const copy = programWithWatcher(program, state.watcher);
  cleanups.push(() => copy.remove());
  const configuration = state.reducedMotion ? stillConfiguration() : null;
  if (configuration) cleanups.push(() => configuration.remove());
  const screen = await startDisplay();
  cleanups.push(() => screen.stop());
  const run = startWebKit(copy.binary, screen.display, /webview::ipc: call/, {
    CORVANE_LOG: "info,webview::ipc=debug",
    BACKEND_URL: serviceUrl,
    ...configuration?.env,
  });
  cleanups.push(() => run.stop());
  await run.loaded;
  await signIn(screen.display, run, state.signedIn);
  if (state.pause) await pauseFromPopover(screen.display);
  console.error(`signed in; sampling every ${intervalMs / 1000} s for ${minutes} min (state ${options.state})`);
  const startedAt = Date.now();
  console.error("   min  web anon MB  own anon MB  tree PSS MB  CPU % (since last)");
  for (let next = 0; next <= minutes * 60_000 && !stopAsked; next += intervalMs) {
    await sleep(startedAt + next - Date.now());
    if (stopAsked) break;
    const taken = sample(run.pid, startedAt);
    const previous = samples.at(-1);
    samples.push(taken);
    const cpu = previous ? (((taken.cpu - previous.cpu) / (taken.ms - previous.ms)) * 100).toFixed(2) : "";
    console.error(
      `${(taken.ms / 60_000).toFixed(1).padStart(6)}  ${mb(taken.web).padStart(11)}  ${mb(taken.own).padStart(11)}  ` +
        `${mb(taken.pss).padStart(11)}  ${cpu.padStart(6)}`,
    );
  }
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}
report(samples);
console.log(
  `machine load (1, 5, 15 min): before ${loadBefore}, after ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`,
);
