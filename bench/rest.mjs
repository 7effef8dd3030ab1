#!/usr/bin/env node
// Cost at rest, on demand (not part of the tests): the program against a
// Chromium app window of the same built pages, and against a bare WebKitGTK
// window of ours on the same embedded files. Each window gets its own X
// display and home; runs alternate so that a warming cache favours none.
// Prints medians over the runs:
//   - PSS (and USS) of the whole process tree once the page has loaded, settled and rested;
//   - CPU time of the whole tree over a fixed rest period, window shown and
//     then minimised (goal: program / Chromium <= 1.0);
//   - private memory of the program's own process against the bare window's
//     (goal: at most 2 MB more), with its spread over the runs (each program
//     run against the bare run beside it): dirty pages and the program file's
//     clean ones. Libraries' clean pages count as private only while no other
//     process on the machine maps the same file, which swings the figure by
//     megabytes from run to run; those of libraries only the program loads are
//     given apart, and the figure as /proc counts it after them;
//   - the X server's CPU over the same periods, for reference.
//
//   node bench/rest.mjs [--build build] [--runs 5] [--rest 20] [--settle seconds]
//                       (settle: 5 s on the sign-in screen, 10 s on the main screen)
//                       [--screen sign-in|main] [--only program,chromium,bare] [--threads] [--unfocused]
//                       [--mappings]
// --threads adds where the last run's time went, by process and thread, with
// each thread's wake-ups. --unfocused clicks the sign-in page's empty margin in
// every window after settling, so that no text field has the focus: at rest a
// focused field's blinking caret is what costs (each blink repaints through
// every process of the tree), and this leaves it out of the figures.
// --mappings breaks the own process's private memory over the bare window's
// down by mapping (libraries, heap, thread stacks, malloc arenas), as medians.
// --screen main signs in (typed into the window) against the stand-in service,
// in a network namespace of its own (needs root); the bare window has no main screen.
import { execFileSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { fileURLToPath } from "node:url";
import { readFileSync, writeFileSync } from "node:fs";

import { startDisplay } from "../tests/program/harness.mjs";
import { distFolder, servePages, startChromium, startWebKit } from "./contenders.mjs";
import { enterPrivateNetwork, fakeHostScript, programWithWatcher, seedAccount, serviceUrl, signIn, startStandIn } from "./main_screen.mjs";
import { cpuBetween, cpuSample, librariesOnlyItLoads, median, ownMemory, privateMemory, treeMemory } from "./process_tree.mjs";

const repository = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const { values: options } = parseArgs({
  options: {
    build: { type: "string", default: "build" },
    runs: { type: "string", default: "5" },
    rest: { type: "string", default: "20" },
    settle: { type: "string" },
    screen: { type: "string", default: "sign-in" },
    only: { type: "string", default: "program,chromium,bare" },
    threads: { type: "boolean", default: false },
    unfocused: { type: "boolean", default: false },
    mappings: { type: "boolean", default: false },
    // Saves what each window shows after settling (first run), as XWD files (needs xwd, from x11-apps).
    shots: { type: "string" },
    // Extra environment for both WebKitGTK windows, "NAME=value,NAME=value" (for trying a setting).
    "webkit-env": { type: "string", default: "" },
  },
});
const mainScreen = options.screen === "main";
if (options.screen !== "sign-in" && !mainScreen) throw new Error(`--screen is sign-in or main, not ${options.screen}`);
if (options.unfocused && mainScreen) throw new Error("--unfocused clicks the sign-in page's margin; the main screen has none");
// The main screen's service listens on the one local address the pages may reach.
if (mainScreen) enterPrivateNetwork();
const build = resolve(options.build);
const runs = Number(options.runs);
const restMs = Number(options.rest) * 1000;
// The main screen's header says a sentence for 5 s once the page has loaded
// and then folds it away over about 1.3 s: a start-up transition, which the
// rest period must not catch.
const settleMs = Number(options.settle ?? (mainScreen ? 10 : 5)) * 1000;
const webkitEnv = Object.fromEntries(
  options["webkit-env"]
    .split(",")
    .filter(Boolean)
    .map((pair) => [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)]),
);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Before anything is built or started: a run without pages ends here.
const dist = distFolder(repository);

execFileSync("cmake", ["--build", build, "--parallel", "4", "--target", "corvane", "corvane_bare_window"], {
  stdio: "inherit",
});
// A program file just written stays dirty in the page cache until written
// back, and its mapped pages would count as the process's dirty memory.
execFileSync("sync", [join(build, "src/corvane"), join(build, "src/corvane_bare_window")]);
const loadBefore = readFileSync("/proc/loadavg", "utf8").trim();
// The pages' server and the program's copy, set in the run below.
let pages;
let programCopy;

const contenders = {
  program: (display) =>
    startWebKit(programCopy.binary, display, /webview::ipc: call/, {
      CORVANE_LOG: "info,webview::ipc=debug",
      ...(mainScreen ? { BACKEND_URL: serviceUrl } : {}),
      ...webkitEnv,
    }),
  chromium: (display) => startChromium(pages, display),
  bare: (display) => startWebKit(join(build, "src/corvane_bare_window"), display, /first host call/, webkitEnv),
};
const chosen = options.only.split(",").filter((name) => contenders[name] && !(mainScreen && name === "bare"));

// Minimises every shown window of the display; without a window manager the
// toolkits take an unmapped top-level window as minimised.
function minimiseAll(display) {
  execFileSync("xdotool", ["search", "--onlyvisible", "--name", ".", "windowunmap", "%@"], {
    env: { ...process.env, DISPLAY: display },
    stdio: "ignore",
  });
}

async function restCpu(pid, xPid) {
  const before = cpuSample(pid);
  const xBefore = cpuSample(xPid);
  await sleep(restMs);
  return { tree: cpuBetween(before, cpuSample(pid)), x: cpuBetween(xBefore, cpuSample(xPid)).ms };
}

// A click on the sign-in page's empty margin (the windows stand at the top
// left of their display) takes the focus from its e-mail field.
function leaveTextFields(display) {
  execFileSync("xdotool", ["mousemove", "20", "650", "click", "1"], {
    env: { ...process.env, DISPLAY: display },
    stdio: "ignore",
  });
}

function saveShot(display, name) {
  if (!options.shots) return;
  const image = execFileSync("xwd", ["-root", "-silent"], {
    env: { ...process.env, DISPLAY: display },
    maxBuffer: 64 * 1024 * 1024,
  });
  writeFileSync(join(options.shots, `${options.screen}-${name}.xwd`), image);
}

async function measure(name, first) {
  const screen = await startDisplay();
  const run = contenders[name](screen.display);
  try {
    await run.loaded;
    if (mainScreen && name === "program") await signIn(screen.display, run);
    await sleep(settleMs);
    if (options.unfocused) {
      leaveTextFields(screen.display);
      await sleep(1000);
    }
    if (first) saveShot(screen.display, name);
    const shown = await restCpu(run.pid, screen.pid);
    // Memory once the rest period is over, when the helpers started late are there too.
    const memory = treeMemory(run.pid);
    // The own process's private memory, by mapping and in total (see process_tree.mjs).
    const privatePages = privateMemory(run.pid);
    minimiseAll(screen.display);
    await sleep(2000);
    const minimised = await restCpu(run.pid, screen.pid);
    return { memory, privatePages, shown, minimised };
  } finally {
    await run.stop();
    screen.stop();
  }
}

const results = Object.fromEntries(chosen.map((name) => [name, []]));
// What the run starts, ended in reverse order however the run ends.
const cleanups = [];
try {
  const standIn = mainScreen ? await startStandIn(repository) : null;
  if (standIn) cleanups.push(() => standIn.stop());
  const seeded = mainScreen ? await seedAccount() : null;
  pages = await servePages(
    dist,
    mainScreen ? { extraHead: '<script src="/bench-host.js"></script>', extraFiles: { "/bench-host.js": fakeHostScript(seeded) } } : {},
  );
  cleanups.push(() => pages.close());
  programCopy = mainScreen ? programWithWatcher(join(build, "src/corvane")) : { binary: join(build, "src/corvane") };
  cleanups.push(() => programCopy.remove?.());
  for (let i = 0; i < runs; i++) {
    for (const name of chosen) {
      const result = await measure(name, i === 0);
      results[name].push(result);
      console.error(
        `run ${i + 1} ${name}: PSS ${(result.memory.pss / 1024).toFixed(1)} MB, USS ${(result.memory.uss / 1024).toFixed(1)} MB, CPU shown ${result.shown.tree.ms} ms, ` +
          `minimised ${result.minimised.tree.ms} ms`,
      );
    }
  }
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup();
}

const mb = (kilobytes) => (kilobytes / 1024).toFixed(1);
const spread = (values) => `median ${mb(median(values))}, min ${mb(Math.min(...values))}, max ${mb(Math.max(...values))} MB`;

// Each program run against the bare window's run of the same round: they ran
// one after the other, so the machine around them was most alike.
function reportOwnMemory(programRuns, bareRuns) {
  const pairs = programRuns.map((run, i) => [run.privatePages, bareRuns[i].privatePages]);
  const over = (key) => pairs.map(([own, bare]) => own[key] - bare[key]);
  const own = pairs.map(([program, bare]) => ownMemory(program) - ownMemory(bare));
  console.log(
    `program's own process over the bare window: ${mb(median(own))} MB private (goal <= 2 MB); ` +
      `dirty pages and the program file's clean ones: ${spread(own)}`,
  );
  const libraries = pairs.map(([program, bare]) => librariesOnlyItLoads(program, bare));
  console.log(
    `  clean pages of libraries only the program loads: resident ${spread(libraries.map((l) => l.resident))}; ` +
      `of which no other process shared: ${spread(libraries.map((l) => l.private))}`,
  );
  for (const key of ["total", "dirty", "clean"])
    console.log(`  ${key.padEnd(5)} private over the bare window, as /proc counts it: ${spread(over(key))}`);
  console.log(
    `  bare window's own private memory: dirty ${spread(bareRuns.map((r) => r.privatePages.dirty))}; ` +
      `clean ${spread(bareRuns.map((r) => r.privatePages.clean))}`,
  );
  if (!options.mappings) return;
  const names = new Set(pairs.flatMap(([own, bare]) => [...own.byMapping.keys(), ...bare.byMapping.keys()]));
  const rows = [...names]
    .map((name) => [name, median(pairs.map(([own, bare]) => (own.byMapping.get(name) ?? 0) - (bare.byMapping.get(name) ?? 0)))])
    .filter(([, kilobytes]) => Math.abs(kilobytes) >= 8)
    .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1]));
  console.log("\nprogram's own process over the bare window by mapping (medians, kB):");
  for (const [name, kilobytes] of rows) console.log(`  ${String(kilobytes).padStart(7)}  ${name}`);
}
const summary = Object.fromEntries(
  chosen.map((name) => {
    const list = results[name];
    return [
      name,
      {
        pss: median(list.map((r) => r.memory.pss)),
        uss: median(list.map((r) => r.memory.uss)),
        ownPrivate: median(list.map((r) => ownMemory(r.privatePages))),
        shown: median(list.map((r) => r.shown.tree.ms)),
        minimised: median(list.map((r) => r.minimised.tree.ms)),
        xShown: median(list.map((r) => r.shown.x)),
        xMinimised: median(list.map((r) => r.minimised.x)),
      },
    ];
  }),
);

console.log(
  `\nscreen: ${options.screen}${options.unfocused ? " (no field focused)" : ""}; ${runs} runs each, medians; rest ${restMs / 1000} s after ${settleMs / 1000} s settling`,
);
console.log(
  "| | whole tree PSS | whole tree USS | own process private (dirty + program file) | CPU shown | CPU minimised | X server CPU shown / minimised |",
);
console.log("|---|---|---|---|---|---|---|");
for (const [name, s] of Object.entries(summary)) {
  console.log(
    `| ${name} | ${mb(s.pss)} MB | ${mb(s.uss)} MB | ${mb(s.ownPrivate)} MB | ${s.shown} ms | ${s.minimised} ms | ${s.xShown} / ${s.xMinimised} ms |`,
  );
}
const { program, chromium, bare } = summary;
if (program && chromium) {
  console.log(
    `program / Chromium: PSS ${(program.pss / chromium.pss).toFixed(2)} (goal <= 1.0), USS ${(program.uss / chromium.uss).toFixed(2)}, ` +
      `CPU shown ${(program.shown / chromium.shown).toFixed(2)} (goal <= 1.0), ` +
      `CPU minimised ${(program.minimised / Math.max(chromium.minimised, 1)).toFixed(2)}`,
  );
}
if (program && bare) reportOwnMemory(results.program, results.bare);
console.log(
  `machine load (1, 5, 15 min): before ${loadBefore.split(" ").slice(0, 3).join(" ")}, ` +
    `after ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`,
);

if (options.threads) {
  for (const name of chosen) {
    const last = results[name].at(-1);
    for (const phase of ["shown", "minimised"]) {
      console.log(`\n${name}, ${phase}, last run: by process`);
      for (const p of last[phase].tree.processes) console.log(`  ${String(p.ms).padStart(6)} ms  ${p.process}`);
      console.log(`  busiest threads:`);
      for (const t of last[phase].tree.threads.slice(0, 12)) {
        console.log(`  ${t.ms.toFixed(1).padStart(7)} ms ${String(t.wakeups).padStart(6)} wake-ups  ${t.process} / ${t.thread}`);
      }
    }
    console.log(`\n${name}: PSS by process, last run`);
    for (const p of last.memory.processes) console.log(`  ${mb(p.pss).padStart(7)} MB  ${p.comm}`);
  }
}
