/**
 * The radar's sweep: one turn every 3 s at constant speed, shown as 45 frames
 * a turn (15 a second). On the header's radar the sweep's rim lies about 7 px
 * from the centre, so a frame moves it by under a pixel: more frames would
 * not show, and on WebKit each one costs a repaint through every process of
 * the program.
 *
 * WebKit services a running CSS animation at every display refresh whatever
 * its timing function (and where it paints without accelerated compositing, a
 * transform animation does not even show), so there the sweep is written from
 * a timer that wakes only at the frames. Each frame turns the layer's conic
 * gradient (its start angle) rather than the layer itself: a new gradient
 * asks only for a repaint of the radar's box, where a new transform on a layer
 * that is not composited asks for a layout too. The frame is never written
 * through a custom property: WebKit keeps about 5 KB of the web process's
 * memory for every value a custom property is given, which at 12 frames a
 * second grew it by 200 MB an hour. Chromium (WebView2 too) wakes only at a
 * steps() animation's steps and a timer costs it more, so there the
 * stylesheet's animation turns the layer.
 *
 * The timer runs only while it is needed: while the document is visible and
 * reduced motion is not asked for. The frame is taken from the clock, so that
 * every radar on the page shows the same angle and a late timer skips ahead
 * instead of drifting.
 */

export const SWEEP_PERIOD_MS = 3000;
export const SWEEP_FRAMES = 45;
const DEGREES_PER_FRAME = 360 / SWEEP_FRAMES;

/** Whether the radar is turned by the timer here rather than by the stylesheet's animation. */
export function sweepNeedsTimer(userAgent: string): boolean {
  return /AppleWebKit/.test(userAgent) && !/Chrome|Chromium|Edg\//.test(userAgent);
}

const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

/** The number of the frame showing at `now` (ms on any steady clock), counted without rounding errors. */
function frameAt(now: number): number {
  return Math.floor((now * SWEEP_FRAMES) / SWEEP_PERIOD_MS);
}

/** The sweep's angle in degrees at `now`. */
export function sweepAngleAt(now: number): number {
  return (frameAt(now) % SWEEP_FRAMES) * DEGREES_PER_FRAME;
}

/** Whole milliseconds from `now` to the next frame (timers take whole milliseconds; rounding up never wakes before it). */
export function untilNextFrame(now: number): number {
  return Math.ceil(((frameAt(now) + 1) * SWEEP_PERIOD_MS) / SWEEP_FRAMES) - now;
}

/**
 * The stylesheet's conic gradient `gradient` (as computed) turned by `degrees`,
 * or null when it is not a conic gradient without a start angle of its own.
 */
export function turnedGradient(gradient: string, degrees: number): string | null {
  const opening = "conic-gradient(";
  if (!gradient.startsWith(opening) || gradient.startsWith(`${opening}from `)) return null;
  return `${opening}from ${degrees}deg, ${gradient.slice(opening.length)}`;
}

function reducedMotionQuery(): MediaQueryList | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  return window.matchMedia(REDUCED_MOTION_QUERY);
}

/**
 * Turns the sweep `layer` (which shows the stylesheet's conic gradient) until
 * the returned stop function is called, pausing (no timer at all) while the
 * document is hidden or reduced motion is asked for; paused or stopped, the
 * layer shows the stylesheet's gradient standing still.
 */
export function startRadarSweep(layer: HTMLElement): () => void {
  const motion = reducedMotionQuery();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let gradient: string | null = null;

  const frame = () => {
    const now = Date.now();
    gradient ??= getComputedStyle(layer).backgroundImage;
    const turned = turnedGradient(gradient, sweepAngleAt(now));
    if (turned === null) return; // nothing here to turn
    layer.style.backgroundImage = turned;
    timer = setTimeout(frame, untilNextFrame(now));
  };
  const pause = () => {
    clearTimeout(timer);
    timer = undefined;
    layer.style.removeProperty("background-image");
  };
  const update = () => {
    const needed = document.visibilityState !== "hidden" && !motion?.matches;
    if (needed && timer === undefined) frame();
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
