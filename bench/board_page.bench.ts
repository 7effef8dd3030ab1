/*
 * The task board's page benchmark, on demand (not part of the tests), in
 * Debian's chromium against the stand-in service with a board of 1,000 tasks
 * across 40 goals. Prints, as medians over repeated runs:
 *   - first render: from the click that opens the board (lists already
 *     loaded) to the frame after its first cards are in the page (goal:
 *     <= 300 ms); beside it, for information, the time until every card is in
 *     (the columns fill in the background) and a cold load of /tasks from
 *     navigation start;
 *   - the longest main-thread task while a card is dragged across the columns
 *     with edge auto-scroll, from the browser's trace (goal: <= 16 ms), beside
 *     it the most CPU time one task took (a task that waited for a core on a
 *     busy machine is long on the wall clock only), and the longest gap
 *     between animation frames in the same stretch.
 *
 *   cd web && npm run build && BENCH_RUNS=5 npx vitest run --config ../bench/vitest.board.config.mjs
 */
import type { Page } from "playwright-core";
import { seedAccount, signInToBoard, type SeedGoal, type SeedTask } from "../web/tests/pages/boardSetup";
import { startSuite } from "../web/tests/pages/harness";

const runs = Number(process.env.BENCH_RUNS ?? 5);
const GOALS = 40;
const TASKS = 1000;
// A desktop window narrow enough that the three columns overflow sideways,
// so holding a card at the edge scrolls them.
const VIEWPORT = { width: 820, height: 900 };

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value: number) => `${value.toFixed(1)} ms`;

function boardData(): { goals: SeedGoal[]; tasks: SeedTask[] } {
  const goals = Array.from({ length: GOALS }, (_, index) => ({ title: `Goal ${index + 1}` }));
  const statuses = ["pending", "pending", "pending", "pending", "in_progress", "in_progress", "done", "done", "done", "blocked"] as const;
  const tasks = Array.from({ length: TASKS }, (_, index) => ({
    title: `Task ${index + 1}: ${["Draft", "Review", "Call", "Fix", "Plan"][index % 5]} something worth doing`,
    description: index % 3 === 0 ? "A short description that takes a line or two on the card." : null,
    status: statuses[index % statuses.length],
    priority: (["low", "medium", "high"] as const)[index % 3],
    due_date: index % 4 === 0 ? `2026-0${1 + (index % 9)}-1${index % 10}` : null,
    updated_at: new Date(Date.now() - (index % 30) * 86_400_000).toISOString(),
  }));
  return { goals, tasks };
}

/** Cards in the page once the board is drawn (the closed tray shows none). */
const shownCards = (tasks: SeedTask[]) => tasks.filter((task) => task.status !== "blocked").length;

/**
 * Clicks `selector` and times, to the frame after each: the first cards in the
 * page (the board drawn) and `count` cards (every column filled).
 */
function timeToBoard(page: Page, selector: string, count: number): Promise<{ first: number; filled: number }> {
  return page.evaluate(
    ({ selector, count }) =>
      new Promise<{ first: number; filled: number }>((resolve) => {
        const start = performance.now();
        let first = 0;
        const afterNextFrame = (done: (elapsed: number) => void) =>
          requestAnimationFrame(() => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => done(performance.now() - start);
            channel.port2.postMessage(null);
          });
        const observer = new MutationObserver(() => {
          const cards = document.querySelectorAll("[data-task-id]").length;
          if (cards > 0 && first === 0) {
            first = -1;
            afterNextFrame((elapsed) => (first = elapsed));
          }
          if (cards >= count) {
            observer.disconnect();
            afterNextFrame((filled) => resolve({ first, filled }));
          }
        });
        observer.observe(document.body, { childList: true, subtree: true });
        (document.querySelector(selector) as HTMLElement).click();
      }),
    { selector, count },
  );
}

/**
 * Counts the page's requests in flight from its opening on; `quiet` resolves
 * once none has been in flight for `quietMs`. Every card asks for its
 * comments, and their answers must not fall into a measurement.
 * (Playwright's "networkidle" is reached once per load.)
 */
function watchNetwork(page: Page) {
  let inFlight = 0;
  let commentsLoaded = 0;
  let lastChange = Date.now();
  const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  page.on("request", () => {
    inFlight++;
    lastChange = Date.now();
  });
  const ended = () => {
    inFlight--;
    lastChange = Date.now();
  };
  page.on("requestfinished", (request) => {
    if (request.url().endsWith("/comments")) commentsLoaded++;
    ended();
  });
  page.on("requestfailed", ended);
  return {
    /** Waits until `comments` comment lists have loaded and then nothing for `quietMs`. */
    async quiet(comments = 0, quietMs = 700) {
      // The page asks from its effects, a moment after the cards are in.
      await sleep(quietMs);
      while (commentsLoaded < comments || inFlight > 0 || Date.now() - lastChange < quietMs) await sleep(100);
    },
  };
}

/** A cold load of /tasks: navigation start to the frame after the cards are in. */
async function coldLoad(page: Page, count: number): Promise<number> {
  await page.goto("/tasks");
  return page.evaluate(
    (count) =>
      new Promise<number>((resolve) => {
        const check = () => {
          if (document.querySelectorAll("[data-task-id]").length >= count) {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve(performance.now());
            requestAnimationFrame(() => channel.port2.postMessage(null));
          } else requestAnimationFrame(check);
        };
        check();
      }),
    count,
  );
}

interface TraceEvent {
  name: string;
  ph: string;
  tid: number;
  pid: number;
  ts: number;
  dur?: number;
  /** The thread's CPU time within the event. */
  tdur?: number;
  args?: { name?: string; chrome_mojo_event_info?: { mojo_interface_tag?: string } };
}

/**
 * The longest task on the page's main thread in a trace, and how many took
 * longer than a frame (16 ms), leaving out the benchmark's own DevTools
 * commands (its `page.evaluate` calls and the tracing itself), which are not
 * the page's work. On a busy machine a single stall decides the longest; the
 * count shows whether it stood alone.
 */
function mainThreadTasks(trace: Buffer): { longest: number; overFrame: number; longestCpu: number; overFrameCpu: number } {
  const events = (JSON.parse(trace.toString("utf8")) as { traceEvents: TraceEvent[] }).traceEvents;
  const mainThreads = new Set(
    events.filter((event) => event.ph === "M" && event.name === "thread_name" && event.args?.name === "CrRendererMain").map((event) => `${event.pid}:${event.tid}`),
  );
  const onMainThread = (event: TraceEvent) => event.ph === "X" && mainThreads.has(`${event.pid}:${event.tid}`);
  const commands = events.filter(
    (event) => onMainThread(event) && event.args?.chrome_mojo_event_info?.mojo_interface_tag === "blink.mojom.DevToolsSession",
  );
  const runsCommand = (task: TraceEvent) =>
    commands.some((command) => command.pid === task.pid && command.tid === task.tid && command.ts >= task.ts && command.ts <= task.ts + (task.dur ?? 0));
  let longest = 0;
  let overFrame = 0;
  // CPU time beside wall time: a task that waited for a core on a busy
  // machine is long on the wall clock only.
  let longestCpu = 0;
  let overFrameCpu = 0;
  for (const event of events) {
    if (!onMainThread(event) || event.name !== "ThreadControllerImpl::RunTask" || runsCommand(event)) continue;
    const duration = (event.dur ?? 0) / 1000;
    longest = Math.max(longest, duration);
    const cpu = (event.tdur ?? 0) / 1000;
    longestCpu = Math.max(longestCpu, cpu);
    if (cpu > 16) overFrameCpu++;
    if (duration > 16) overFrame++;
  }
  return { longest, overFrame, longestCpu, overFrameCpu };
}

/** Drags the first To-Do card to the columns' right edge, holds it there, and back across the columns. */
async function dragAcross(page: Page) {
  const scroller = (await page.locator("[data-drop-status='pending']").locator("..").boundingBox())!;
  const card = (await page.locator("[data-drop-status='pending'] article").first().boundingBox())!;
  const y = card.y + 12;
  await page.evaluate(() => {
    const gaps: number[] = [];
    let last = performance.now();
    const tick = (now: number) => {
      gaps.push(now - last);
      last = now;
      (window as unknown as { __frames: { gaps: number[]; id: number } }).__frames.id = requestAnimationFrame(tick);
    };
    (window as unknown as { __frames: { gaps: number[]; id: number } }).__frames = { gaps, id: requestAnimationFrame(tick) };
  });
  await page.mouse.move(card.x + 30, y);
  await page.mouse.down();
  const stepTo = async (x: number, frames: number) => {
    for (let frame = 1; frame <= frames; frame++) {
      await page.mouse.move(x, y + (frame % 2));
      await page.waitForTimeout(16);
    }
  };
  // Across the columns to the right edge band, held there while the columns scroll.
  for (let x = card.x + 30; x < scroller.x + scroller.width - 20; x += 25) await stepTo(x, 1);
  await stepTo(scroller.x + scroller.width - 20, 45);
  // Back to the left edge band, crossing every column again.
  for (let x = scroller.x + scroller.width - 20; x > scroller.x + 20; x -= 25) await stepTo(x, 1);
  await stepTo(scroller.x + 20, 45);
  const gaps: number[] = await page.evaluate(() => {
    const frames = (window as unknown as { __frames: { gaps: number[]; id: number } }).__frames;
    cancelAnimationFrame(frames.id);
    return frames.gaps.slice(1);
  });
  // Let go over the card's own column: the drag ends without a change.
  await page.mouse.up();
  return gaps;
}

async function main() {
  const suite = await startSuite();
  try {
    const { goals, tasks } = boardData();
    const count = shownCards(tasks);
    const mounts: number[] = [];
    const fills: number[] = [];
    const colds: number[] = [];
    const dragTasks: number[] = [];
    const dragTasksOverFrame: number[] = [];
    const dragTasksCpu: number[] = [];
    const dragTasksOverFrameCpu: number[] = [];
    const dragGaps: number[] = [];
    const slowFrames: number[] = [];
    for (let run = 0; run < runs; run++) {
      suite.service.reset();
      const account = seedAccount(suite.service, goals, tasks);
      for (const [index, task] of account.data.tasks.entries()) {
        if (index % 10 !== 9) task.goal_id = account.data.goals[index % GOALS].id;
      }
      const { page, context } = await suite.open({ host: {}, viewport: VIEWPORT });
      const network = watchNetwork(page);
      await signInToBoard(page, account);
      await page.waitForFunction((count) => document.querySelectorAll("[data-task-id]").length >= count, count, { timeout: 60_000 });
      await network.quiet(count);

      await page.getByTitle("Profile and settings").click();
      await page.waitForURL("**/profile");
      const { first, filled } = await timeToBoard(page, "header a[href='/']", count);
      mounts.push(first);
      fills.push(filled);
      await network.quiet();
      // The header's watch pill shows a sentence for five seconds after the
      // page loads and then folds it away in a transition that lays out and
      // paints every frame: not the board's work, so the drag starts after it.
      await page.waitForFunction(() => performance.now() > 7_000 && document.getAnimations().length === 0, undefined, { timeout: 30_000 });

      await suite.browser.startTracing(page, { categories: ["toplevel", "devtools.timeline"] });
      const gaps = await dragAcross(page);
      dragGaps.push(Math.max(...gaps));
      // A gap of two frames or more means a frame was missed.
      slowFrames.push(gaps.filter((gap) => gap > 25).length / gaps.length);
      const { longest, overFrame, longestCpu, overFrameCpu } = mainThreadTasks(await suite.browser.stopTracing());
      dragTasks.push(longest);
      dragTasksCpu.push(longestCpu);
      dragTasksOverFrameCpu.push(overFrameCpu);
      dragTasksOverFrame.push(overFrame);

      colds.push(await coldLoad(page, count));
      await context.close();
      console.log(
        `run ${run + 1}: first render ${ms(mounts.at(-1)!)}, filled ${ms(fills.at(-1)!)}, cold load ${ms(colds.at(-1)!)}, ` +
          `drag: longest task ${ms(dragTasks.at(-1)!)} (${dragTasksOverFrame.at(-1)} over 16 ms; by CPU time ${ms(dragTasksCpu.at(-1)!)}, ${dragTasksOverFrameCpu.at(-1)} over 16 ms), longest frame gap ${ms(dragGaps.at(-1)!)}, ` +
          `frames missed ${(slowFrames.at(-1)! * 100).toFixed(1)} %`,
      );
    }
    console.log(`board of ${TASKS} tasks across ${GOALS} goals (${count} cards shown), medians over ${runs} runs:`);
    console.log(`  first render of the board:             ${ms(median(mounts))}  (goal <= 300 ms)`);
    console.log(`  every card in the page (information):  ${ms(median(fills))}`);
    console.log(`  cold load of /tasks (information):     ${ms(median(colds))}`);
    console.log(`  drag, longest main-thread task:        ${ms(median(dragTasks))}  (goal <= 16 ms)`);
    console.log(`  drag, most CPU time in one task:       ${ms(median(dragTasksCpu))}`);
    console.log(`  drag, tasks over 16 ms:                ${median(dragTasksOverFrame)}`);
    console.log(`  drag, tasks over 16 ms of CPU time:    ${median(dragTasksOverFrameCpu)}`);
    console.log(`  drag, longest gap between frames:      ${ms(median(dragGaps))}`);
    console.log(`  drag, share of frames missed:          ${(median(slowFrames) * 100).toFixed(1)} %`);
    console.log(`  best run: first render ${ms(Math.min(...mounts))}, drag longest task ${ms(Math.min(...dragTasks))}`);
  } finally {
    await suite.close();
  }
}

it("board page benchmark", main);
