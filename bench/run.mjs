#!/usr/bin/env node
// The host's benchmark, on demand (not part of the tests). Prints, as medians
// over repeated runs:
//   - start to the page's first host call: the program against a bare WebKitGTK
//     window of ours on the same embedded files (goal: ratio <= 1.15);
//   - the program's resident memory once the page has loaded, web processes apart (goal: <= 40 MB);
//   - the program file's size with the web user interface inside (goal: <= 8 MB);
//   - the round trip of a synchronous host command from the page, p50 over 1,000 calls (goal: <= 0.5 ms).
//
//   node bench/run.mjs [build folder, default build] [runs, default 9]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { startDisplay, startProgram } from "../tests/program/harness.mjs";

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 9);
const program = join(build, "src/corvane");
const bare = join(build, "src/corvane_bare_window");
execFileSync("cmake", ["--build", build, "--target", "corvane", "corvane_bare_window"], { stdio: "inherit" });

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

function residentKilobytes(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(status.match(/VmRSS:\s+(\d+) kB/)[1]);
}

// Starts `binary`, waits for the output line that marks the first host call,
// and answers the milliseconds since the start (and the RSS a moment later).
async function firstHostCall(binary, display, marker, env = {}) {
  const home = mkdtempSync(join(tmpdir(), "corvane-bench-"));
  const child = spawn(binary, [], {
    env: {
      PATH: process.env.PATH,
      DISPLAY: display,
      HOME: home,
      NO_AT_BRIDGE: "1",
      NO_COLOR: "1",
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_RUNTIME_DIR: home,
      ...env,
    },
    stdio: ["ignore", "pipe", "ignore"],
  });
  const started = performance.now();
  const exited = new Promise((r) => child.once("exit", r));
  try {
    const elapsed = await new Promise((resolveTime, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error(`${binary}: no host call within 20 s`)), 20_000);
      child.stdout.on("data", (chunk) => {
        text += chunk;
        if (marker.test(text)) {
          clearTimeout(timer);
          resolveTime(performance.now() - started);
        }
      });
    });
    await new Promise((r) => setTimeout(r, 1000));
    return { elapsed, rss: residentKilobytes(child.pid) };
  } finally {
    child.kill("SIGTERM");
    await exited;
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

// Times 1,000 calls in the page (after 50 to warm up). The page's clock ticks
// in whole milliseconds here, so calls are timed in batches of ten: 100
// batches give the per-call p50 and p90. The bare window runs the same text.
const timeRoundTrips = `async () => {
  const ipc = window.__CORVANE_IPC__;
  for (let i = 0; i < 50; i++) await ipc.invoke("stay_awake_supported");
  const times = [];
  const all = performance.now();
  for (let batch = 0; batch < 100; batch++) {
    const start = performance.now();
    for (let i = 0; i < 10; i++) await ipc.invoke("stay_awake_supported");
    times.push((performance.now() - start) / 10);
  }
  const mean = (performance.now() - all) / 1000;
  times.sort((a, b) => a - b);
  return { p50: times[50], p90: times[90], mean };
}`;

// The bare window times the calls itself once the page's first call arrives
// (BENCH_ROUND_TRIPS holds the script) and prints "round trips <json>".
async function bareWindowRoundTrips(binary, display) {
  const child = spawn(binary, [], {
    env: { PATH: process.env.PATH, DISPLAY: display, NO_AT_BRIDGE: "1", BENCH_ROUND_TRIPS: timeRoundTrips },
    stdio: ["ignore", "pipe", "ignore"],
  });
  const exited = new Promise((r) => child.once("exit", r));
  try {
    return await new Promise((resolveFigures, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error("the bare window timed no round trips within 60 s")), 60_000);
      child.stdout.on("data", (chunk) => {
        text += chunk;
        const line = text.match(/^round trips (.*)$/m);
        if (line) {
          clearTimeout(timer);
          resolveFigures(JSON.parse(line[1]));
        }
      });
    });
  } finally {
    child.kill("SIGTERM");
    await exited;
  }
}

const display = await startDisplay();
try {
  const ours = [];
  const theirs = [];
  const rss = [];
  const bareRss = [];
  for (let i = 0; i < runs; i++) {
    // Alternate, so that a warming cache favours neither.
    const run = await firstHostCall(program, display.display, /webview::ipc: call/, { CORVANE_LOG: "info,webview::ipc=debug" });
    ours.push(run.elapsed);
    rss.push(run.rss);
    const bareRun = await firstHostCall(bare, display.display, /first host call/);
    theirs.push(bareRun.elapsed);
    bareRss.push(bareRun.rss);
  }

  const session = await startProgram({ display: display.display, binary: program, env: { CORVANE_LOG: "info" } });
  let roundTrips;
  try {
    // Started from a synchronous script and read back once done: awaited inside
    // the driver's asynchronous script, each call took about 0.2 ms longer.
    await session.execute(`window.__benchRoundTrips = null; (${timeRoundTrips})().then((r) => { window.__benchRoundTrips = r; });`);
    await session.waitForPage("window.__benchRoundTrips", "the round-trip figures", 60_000);
    roundTrips = await session.execute("return window.__benchRoundTrips;");
  } finally {
    await session.dispose();
  }
  const bareRoundTrips = await bareWindowRoundTrips(bare, display.display);

  const programMs = median(ours);
  const bareMs = median(theirs);
  const size = statSync(program).size;
  const stripped = join(mkdtempSync(join(tmpdir(), "corvane-strip-")), "corvane");
  execFileSync("strip", ["-o", stripped, program]);
  const strippedSize = statSync(stripped).size;
  console.log(
    `start to first host call: program ${programMs.toFixed(1)} ms, bare window ${bareMs.toFixed(1)} ms, ratio ${(programMs / bareMs).toFixed(2)} (goal <= 1.15)`,
  );
  console.log(
    `program resident memory after load: ${(median(rss) / 1024).toFixed(1)} MB (goal <= 40 MB; the bare window: ${(median(bareRss) / 1024).toFixed(1)} MB)`,
  );
  console.log(
    `program file size: ${(size / 1024 / 1024).toFixed(2)} MB as built, ${(strippedSize / 1024 / 1024).toFixed(2)} MB stripped (goal <= 8 MB)`,
  );
  const describe = (r) => `p50 ${r.p50.toFixed(3)} ms, p90 ${r.p90.toFixed(3)} ms, mean ${r.mean.toFixed(3)} ms`;
  console.log(`sync command round trip over 1,000 calls: ${describe(roundTrips)} (goal p50 <= 0.5 ms)`);
  console.log(`  the bare window's message round trip, the engine's own floor: ${describe(bareRoundTrips)}`);
  console.log(`(${runs} runs each; medians)`);
} finally {
  display.stop();
}
