#!/usr/bin/env node
// What a turning radar costs the engine itself, on demand (not part of the
// tests): a page holding nothing but a radar like the header's, in the bare
// WebKitGTK window (drawn as the program draws, without accelerated
// compositing where there is no GPU), in several ways of turning it. Prints
// the window's process tree CPU as % of one core for each, and per frame.
// Every frame of any of them is a repaint that passes through the web
// process and the window's own, whatever the size of the box, so the cost
// follows the frames a second.
//
//   node bench/sweep_cost.mjs [--seconds 20] [--runs 3] [--build build]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";

import { startDisplay } from "../tests/program/harness.mjs";
import { cpuBetween, cpuSample, median } from "./process_tree.mjs";

const { values: options } = parseArgs({
  options: { seconds: { type: "string", default: "20" }, runs: { type: "string", default: "3" }, build: { type: "string", default: "build" } },
});
const build = resolve(options.build);
execFileSync("cmake", ["--build", build, "--target", "corvane_bare_window"], { stdio: "inherit" });
const bare = join(build, "src/corvane_bare_window");

const radarStyle = `body { margin: 20px; }
.radar { position: relative; width: 18px; height: 18px; border-radius: 50%; overflow: hidden; border: 1px solid #15803d80; box-sizing: border-box; }
.sweep { position: absolute; inset: 0; border-radius: 50%; background: conic-gradient(transparent 0deg, transparent 210deg, #22c55ed9 360deg); }
@keyframes turn { to { transform: rotate(360deg); } }`;
const page = (sweepStyle = "", script = "") =>
  `<!doctype html><html><head><style>${radarStyle}</style></head><body><div class="radar"><span class="sweep" id="sweep" style="${sweepStyle}"></span></div>${script}</body></html>`;
// The program's way: a timer that wakes only at the frames and writes the gradient's start angle.
const timed = (framesPerSecond) => {
  const frames = framesPerSecond * 3;
  return page(
    "",
    `<script>
const sweep = document.getElementById("sweep");
const gradient = getComputedStyle(sweep).backgroundImage.slice("conic-gradient(".length);
const frame = () => {
  const now = Date.now();
  const index = Math.floor((now * ${frames}) / 3000);
  sweep.style.backgroundImage = "conic-gradient(from " + (index % ${frames}) * (360 / ${frames}) + "deg, " + gradient;
  setTimeout(frame, Math.ceil(((index + 1) * 3000) / ${frames}) - now);
};
frame();
</script>`,
  );
};
const variants = [
  { name: "still", framesPerSecond: 0, html: page() },
  { name: "timer, 15 frames a second (the program's)", framesPerSecond: 15, html: timed(15) },
  { name: "timer, 10 frames a second", framesPerSecond: 10, html: timed(10) },
  { name: "timer, 5 frames a second", framesPerSecond: 5, html: timed(5) },
  { name: "CSS animation, steps(45)", framesPerSecond: 15, html: page("animation: turn 3s steps(45) infinite") },
  { name: "CSS animation, linear", framesPerSecond: null, html: page("animation: turn 3s linear infinite") },
];

const folder = mkdtempSync(join(tmpdir(), "corvane-sweep-"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The tree's CPU over `seconds` once the page has settled, as % of one core.
async function measure(file, display) {
  const child = spawn(bare, [`file://${file}`], {
    env: { PATH: process.env.PATH, LANG: "C.UTF-8", DISPLAY: display, NO_AT_BRIDGE: "1", HOME: folder },
    stdio: "ignore",
  });
  const exited = new Promise((r) => child.once("exit", r));
  try {
    await sleep(4000);
    const before = cpuSample(child.pid);
    const started = Date.now();
    await sleep(Number(options.seconds) * 1000);
    return (cpuBetween(before, cpuSample(child.pid)).ms / (Date.now() - started)) * 100;
  } finally {
    child.kill("SIGTERM");
    await exited;
  }
}

const display = await startDisplay();
try {
  const results = variants.map(() => []);
  for (let run = 0; run < Number(options.runs); run++) {
    for (const [index, variant] of variants.entries()) {
      const file = join(folder, `variant-${index}.html`);
      writeFileSync(file, variant.html);
      results[index].push(await measure(file, display.display));
    }
  }
  const still = median(results[0]);
  console.log(`radar sweep in the bare window, tree CPU as % of one core (median of ${options.runs} runs of ${options.seconds} s):`);
  for (const [index, variant] of variants.entries()) {
    const cpu = median(results[index]);
    const perFrame = variant.framesPerSecond ? `, ${(((cpu - still) / 100 / variant.framesPerSecond) * 1000).toFixed(2)} ms a frame` : "";
    console.log(`  ${variant.name.padEnd(42)} ${cpu.toFixed(2).padStart(6)} %${perFrame}`);
  }
  console.log(`machine load (1, 5, 15 min): ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
} finally {
  display.stop();
  rmSync(folder, { recursive: true, force: true });
}
