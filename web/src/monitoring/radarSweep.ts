/**
 * The radar's sweep: one turn every 3 s in 36 steps of 10 degrees.
 *
 * WebKit services a running CSS animation at every display refresh whatever
 * its timing function, so a `steps()` animation kept the web process and the
 * window's vblank timer awake about 60 times a second all day for 12 visible
 * changes a second. There the sweep is written as one CSS rotation per step
 * from a timer, which wakes only at the steps. Chromium (WebView2 too) wakes
 * only at a steps() animation's steps, and a timer costs it more (a script
 * task and a style pass per step), so there the stylesheet's animation stays.
 *
 * The timer runs only while it is needed: while the document is visible and
 * reduced motion is not asked for. The step is taken from the clock, so that
 * every radar on the page shows the same angle and a late timer skips ahead
 * instead of drifting.
 */

export const SWEEP_PERIOD_MS = 3000;
export const SWEEP_STEPS = 36;
const STEP_MS = SWEEP_PERIOD_MS / SWEEP_STEPS;
const DEGREES_PER_STEP = 360 / SWEEP_STEPS;

/** The CSS property the radar's sweep rotates by (see styles/index.css). */
export const TURN_PROPERTY = "--radar-turn";

/** Whether the radar is turned by the timer here rather than by the stylesheet's animation. */
export function sweepNeedsTimer(userAgent: string): boolean {
  return /AppleWebKit/.test(userAgent) && !/Chrome|Chromium|Edg\//.test(userAgent);
}

const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

/** The sweep's angle in degrees at `now` (ms on any steady clock). */
export function sweepAngleAt(now: number): number {
  return (Math.floor(now / STEP_MS) % SWEEP_STEPS) * DEGREES_PER_STEP;
}

/** Whole milliseconds from `now` to the next step (timers take whole milliseconds; rounding up never wakes before it). */
export function untilNextStep(now: number): number {
  return Math.ceil(STEP_MS - (now % STEP_MS));
}

function reducedMotionQuery(): MediaQueryList | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  return window.matchMedia(REDUCED_MOTION_QUERY);
}

/**
 * Turns `element`'s sweep until the returned stop function is called, pausing
 * (no timer at all) while the document is hidden or reduced motion is asked for.
 */
export function startRadarSweep(element: HTMLElement): () => void {
  const motion = reducedMotionQuery();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const step = () => {
    const now = Date.now();
    element.style.setProperty(TURN_PROPERTY, `${sweepAngleAt(now)}deg`);
    timer = setTimeout(step, untilNextStep(now));
  };
  const pause = () => {
    clearTimeout(timer);
    timer = undefined;
  };
  const update = () => {
    const needed = document.visibilityState !== "hidden" && !motion?.matches;
    if (needed && timer === undefined) step();
    if (!needed) pause();
  };

  document.addEventListener("visibilitychange", update);
  motion?.addEventListener("change", update);
  update();
  return () => {
    pause();
    document.removeEventListener("visibilitychange", update);
    motion?.removeEventListener("change", update);
  };
}
