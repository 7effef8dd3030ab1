/*
 * The task board's page benchmark, on demand (not part of the tests), in
 * Debian's chromium against the stand-in service, with a board of 1,000
 * tasks across 40 goals and one of 5,000 tasks across 100 goals
 * (`BENCH_TASKS=1000` or `BENCH_TASKS=5000` runs one of them). Prints, for
 * each board, medians over repeated runs:
 *   - first render: from the click that opens the board (lists already
 *     loaded) to the frame after its first cards are in the page (goal:
 *     <= 300 ms); beside it, for information, the time until every card is in
 *     (the columns fill in the background);
 *   - a cold load of /tasks: from the end of the tasks' answer to the frame
 *     after the first card is in (goal: <= 500 ms), and the requests the page
 *     sends until the network is quiet after every card is in (goal: <= 100),
 *     the comment lists among them;
 *   - clearing a goal focus: from the click on the focused goal's chip to the
 *     frame after the board shows grouped again (goal: <= 100 ms);
 *   - the longest main-thread task while a card is dragged across the columns
 *     with edge auto-scroll, from the browser's trace (goal: <= 16 ms at
 *     1,000 tasks, <= 33 ms at 5,000), beside it the most CPU time one task
 *     took (a task that waited for a core on a busy machine is long on the
 *     wall clock only), and the longest gap between animation frames in the
 *     same stretch.
 *
 *   cd web && npm run build && BENCH_RUNS=5 npx vitest run --config ../bench/vitest.board.config.mjs
 */
import { readFile } from "node:fs/promises";
import type { Page } from "playwright-core";
import { seedAccount, signInToBoard, type SeedGoal, type SeedTask } from "../web/tests/pages/boardSetup";
import { startSuite } from "../web/tests/pages/harness";

const runs = Number(process.env.BENCH_RUNS ?? 5);

interface Board {
  tasks: number;
  goals: number;
  /** The longest main-thread task allowed while dragging, in ms. */
  dragGoal: number;
}

const allBoards: Board[] = [
  { tasks: 1000, goals: 40, dragGoal: 16 },
  { tasks: 5000, goals: 100, dragGoal: 33 },
];
const boards = process.env.BENCH_TASKS ? allBoards.filter((board) => board.tasks === Number(process.env.BENCH_TASKS)) : allBoards;
// A desktop window narrow enough that the three columns overflow sideways,
// so holding a card at the edge scrolls them.
const VIEWPORT = { width: 820, height: 900 };

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value: number) => `${value.toFixed(1)} ms`;

function boardData(board: Board): { goals: SeedGoal[]; tasks: SeedTask[] } {
  const goals = Array.from({ length: board.goals }, (_, index) => ({ title: `Goal ${index + 1}` }));
  const statuses = ["pending", "pending", "pending", "pending", "in_progress", "in_progress", "done", "done", "done", "blocked"] as const;
  const tasks = Array.from({ length: board.tasks }, (_, index) => ({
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
 * Clicks `selector` and times, to the frame after each: the first element
 * that matches `drawn` in the page (the board drawn) and `count` cards (every
 * column filled).
 */
function timeToBoard(page: Page, selector: string, count: number, drawn = "[data-task-id]"): Promise<{ first: number; filled: number }> {
  return page.evaluate(
    ({ selector, count, drawn }) =>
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
          if (first === 0 && document.querySelector(drawn)) {
            first = -1;
            afterNextFrame((elapsed) => (first = elapsed));
          }
          if (first !== 0 && document.querySelectorAll("[data-task-id]").length >= count) {
            observer.disconnect();
            afterNextFrame((filled) => resolve({ first, filled }));
          }
        });
        observer.observe(document.body, { childList: true, subtree: true });
        (document.querySelector(selector) as HTMLElement).click();
      }),
    { selector, count, drawn },
  );
}

/**
 * Counts the page's requests from its opening on; `quiet` resolves once none
 * has been in flight for `quietMs`. Cards ask for their comments once drawn,
 * and those answers must not fall into a measurement.
 * (Playwright's "networkidle" is reached once per load.)
 */
function watchNetwork(page: Page) {
  let inFlight = 0;
  let sent = 0;
  let commentsSent = 0;
  let lastChange = Date.now();
  const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  page.on("request", (request) => {
    inFlight++;
    sent++;
    if (request.url().endsWith("/comments")) commentsSent++;
    lastChange = Date.now();
  });
  const ended = () => {
    inFlight--;
    lastChange = Date.now();
  };
  page.on("requestfinished", ended);
  page.on("requestfailed", ended);
  return {
    /** Requests sent so far, and comment lists among them. */
    sent: () => ({ all: sent, comments: commentsSent }),
    /** Waits until nothing has been in flight for `quietMs`. */
    async quiet(quietMs = 700) {
      // The page asks from its effects, a moment after the cards are in.
      await sleep(quietMs);
      while (inFlight > 0 || Date.now() - lastChange < quietMs) await sleep(100);
    },
  };
}

/**
 * Notes in the page the time of the frame after the first card is in, at
 * every load of a document.
 */
const noteFirstCard = () => {
  const observer = new MutationObserver(() => {
    if (!document.querySelector("[data-task-id]")) return;
    observer.disconnect();
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => ((window as unknown as { __firstCard: number }).__firstCard = performance.now());
      channel.port2.postMessage(null);
    });
  });
  observer.observe(document, { childList: true, subtree: true });
};

/**
 * A cold load of /tasks: the requests until every card is in and the network
 * is quiet, and the time from the end of the tasks' answer to the frame after
 * the first card.
 */
async function coldLoad(page: Page, network: ReturnType<typeof watchNetwork>, count: number) {
  const before = network.sent();
  await page.goto("/tasks");
  await page.waitForFunction((count) => document.querySelectorAll("[data-task-id]").length >= count, count, { timeout: 120_000 });
  await network.quiet();
  const after = network.sent();
  const firstCard = await page.evaluate(() => {
    const firstCard = (window as unknown as { __firstCard: number }).__firstCard;
    const answers = performance
      .getEntriesByType("resource")
      .filter((entry) => new URL(entry.name).pathname.endsWith("/tasks") && (entry as PerformanceResourceTiming).responseEnd <= firstCard);
    return firstCard - (answers.at(-1) as PerformanceResourceTiming).responseEnd;
  });
  return { requests: after.all - before.all, comments: after.comments - before.comments, firstCard };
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
    events
      .filter((event) => event.ph === "M" && event.name === "thread_name" && event.args?.name === "CrRendererMain")
      .map((event) => `${event.pid}:${event.tid}`),
  );
  const onMainThread = (event: TraceEvent) => event.ph === "X" && mainThreads.has(`${event.pid}:${event.tid}`);
  const commands = events.filter(
    (event) => onMainThread(event) && event.args?.chrome_mojo_event_info?.mojo_interface_tag === "blink.mojom.DevToolsSession",
  );
  const runsCommand = (task: TraceEvent) =>
    commands.some(
      (command) => command.pid === task.pid && command.tid === task.tid && command.ts >= task.ts && command.ts <= task.ts + (task.dur ?? 0),
    );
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

/**
 * Brings the first To-Do card into the window (with many goals the goal bar
 * pushes the columns below it) and gives its box and the columns' box, before
 * the trace: drawing the cards scrolled into view is not the drag's work.
 * Read with one query in the page: the tool's locators would match every
 * card of the column.
 */
async function dragStart(page: Page) {
  const boxes = await page.evaluate(() => {
    const card = document.querySelector("[data-drop-status='pending'] article")!;
    const { top, bottom } = card.getBoundingClientRect();
    if (top < 0 || bottom > innerHeight) card.scrollIntoView({ block: "center" });
    const box = (element: Element) => {
      const { x, y, width, height } = element.getBoundingClientRect();
      return { x, y, width, height };
    };
    return { card: box(card), scroller: box(card.closest("[data-drop-status]")!.parentElement!) };
  });
  // The cards scrolled into view draw and load their comments first.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  return boxes;
}

/** Drags the first To-Do card to the columns' right edge, holds it there, and back across the columns. */
async function dragAcross(page: Page, { scroller, card }: Awaited<ReturnType<typeof dragStart>>) {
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

/** Focuses the first goal, waits for its board, then times clearing the focus by its chip. */
async function clearFocus(page: Page, network: ReturnType<typeof watchNetwork>, count: number) {
  await page.getByTitle("Goal 1", { exact: true }).click();
  await page.getByRole("button", { name: "Show all tasks" }).waitFor();
  await network.quiet();
  // The grouped board is back once a goal group's header is in again.
  return timeToBoard(page, "[data-tour='goals'] [aria-pressed='true']", count, "[title^='Show only ']");
}

async function benchBoard(suite: Awaited<ReturnType<typeof startSuite>>, board: Board) {
  const { goals, tasks } = boardData(board);
  const count = shownCards(tasks);
  const mounts: number[] = [];
  const fills: number[] = [];
  const firstCards: number[] = [];
  const requests: number[] = [];
  const commentRequests: number[] = [];
  const clears: number[] = [];
  const clearFills: number[] = [];
  const dragTasks: number[] = [];
  const dragTasksOverFrame: number[] = [];
  const dragTasksCpu: number[] = [];
  const dragTasksOverFrameCpu: number[] = [];
  const dragGaps: number[] = [];
  const slowFrames: number[] = [];
  const loads: number[] = [];
  for (let run = 0; run < runs; run++) {
    suite.service.reset();
    const account = seedAccount(suite.service, goals, tasks);
    for (const [index, task] of account.data.tasks.entries()) {
      if (index % 10 !== 9) task.goal_id = account.data.goals[index % board.goals].id;
    }
    const { page, context } = await suite.open({ host: {}, viewport: VIEWPORT });
    await page.addInitScript(noteFirstCard);
    const network = watchNetwork(page);
    await signInToBoard(page, account);
    await page.waitForFunction((count) => document.querySelectorAll("[data-task-id]").length >= count, count, { timeout: 120_000 });
    await network.quiet();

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

    const boxes = await dragStart(page);
    await network.quiet();
    await suite.browser.startTracing(page, { categories: ["toplevel", "devtools.timeline"] });
    const gaps = await dragAcross(page, boxes);
    dragGaps.push(Math.max(...gaps));
    // A gap of two frames or more means a frame was missed.
    slowFrames.push(gaps.filter((gap) => gap > 25).length / gaps.length);
    const { longest, overFrame, longestCpu, overFrameCpu } = mainThreadTasks(await suite.browser.stopTracing());
    dragTasks.push(longest);
    dragTasksCpu.push(longestCpu);
    dragTasksOverFrameCpu.push(overFrameCpu);
    dragTasksOverFrame.push(overFrame);
    await network.quiet();

    const clear = await clearFocus(page, network, count);
    clears.push(clear.first);
    clearFills.push(clear.filled);
    await network.quiet();

    const cold = await coldLoad(page, network, count);
    firstCards.push(cold.firstCard);
    requests.push(cold.requests);
    commentRequests.push(cold.comments);
    loads.push(Number((await readFile("/proc/loadavg", "utf8")).split(" ")[0]));
    await context.close();
    console.log(
      `${board.tasks} tasks, run ${run + 1}: first render ${ms(mounts.at(-1)!)}, filled ${ms(fills.at(-1)!)}, ` +
        `cold load: first card ${ms(firstCards.at(-1)!)} after the tasks' answer, ${requests.at(-1)} requests (${commentRequests.at(-1)} comment lists), ` +
        `focus cleared ${ms(clears.at(-1)!)} (filled ${ms(clearFills.at(-1)!)}), ` +
        `drag: longest task ${ms(dragTasks.at(-1)!)} (${dragTasksOverFrame.at(-1)} over 16 ms; by CPU time ${ms(dragTasksCpu.at(-1)!)}, ${dragTasksOverFrameCpu.at(-1)} over 16 ms), longest frame gap ${ms(dragGaps.at(-1)!)}, ` +
        `frames missed ${(slowFrames.at(-1)! * 100).toFixed(1)} %, load average ${loads.at(-1)}`,
    );
  }
  console.log(`board of ${board.tasks} tasks across ${board.goals} goals (${count} cards shown), medians over ${runs} runs:`);
  console.log(`  first render of the board:             ${ms(median(mounts))}  (goal <= 300 ms)`);
  console.log(`  every card in the page (information):  ${ms(median(fills))}`);
  console.log(`  cold load, first card after the tasks' answer: ${ms(median(firstCards))}  (goal <= 500 ms)`);
  console.log(`  cold load, requests:                   ${median(requests)}  (goal <= 100), comment lists ${median(commentRequests)}`);
  console.log(`  clearing a goal focus:                 ${ms(median(clears))}  (goal <= 100 ms)`);
  console.log(`  ... every card in again (information): ${ms(median(clearFills))}`);
  console.log(`  drag, longest main-thread task:        ${ms(median(dragTasks))}  (goal <= ${board.dragGoal} ms)`);
  console.log(`  drag, most CPU time in one task:       ${ms(median(dragTasksCpu))}`);
  console.log(`  drag, tasks over 16 ms:                ${median(dragTasksOverFrame)}`);
  console.log(`  drag, tasks over 16 ms of CPU time:    ${median(dragTasksOverFrameCpu)}`);
  console.log(`  drag, longest gap between frames:      ${ms(median(dragGaps))}`);
  console.log(`  drag, share of frames missed:          ${(median(slowFrames) * 100).toFixed(1)} %`);
  console.log(`  best run: first render ${ms(Math.min(...mounts))}, drag longest task ${ms(Math.min(...dragTasks))}`);
  console.log(`  load average (1 minute) at the runs' ends: ${loads.join(", ")}`);
}

async function main() {
  const suite = await startSuite();
  try {
    for (const board of boards) await benchBoard(suite, board);
  } finally {
    await suite.close();
  }
}

it("board page benchmark", main);
