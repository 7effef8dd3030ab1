import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Radar } from "./Radar";
import { sweepAngleAt, sweepNeedsTimer, TURN_PROPERTY, untilNextStep } from "./radarSweep";

const STEP_MS = 3000 / 36;

/** A reduced-motion media query the test can flip. */
function stubReducedMotion(reduced: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: reduced,
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", () => query);
  return (toReduced: boolean) => {
    query.matches = toReduced;
    act(() => listeners.forEach((listener) => listener()));
  };
}

let visibility: DocumentVisibilityState = "visible";
function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

const turnOf = (container: HTMLElement) =>
  (container.querySelector(".radar") as HTMLElement).style.getPropertyValue(TURN_PROPERTY);
const START = 1_800_000; // a turn's start
/** Moves the clock to where the sweep has taken `steps` steps since START. */
const passTo = (steps: number) => act(() => vi.advanceTimersByTime(Math.ceil(START + steps * STEP_MS) - Date.now()));

beforeEach(() => {
  vi.useFakeTimers();
  // A step boundary, so that each step below lands on a known angle.
  vi.setSystemTime(1_800_000);
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the sweep's steps", () => {
  it.each([
    [0, 0, 84],
    [83, 0, 1],
    [84, 10, 83],
    [2917, 350, 83],
    [3000, 0, 84],
    [3208, 20, 42],
  ])("at %i ms the angle is %i degrees and the next step is %i ms away", (now, angle, wait) => {
    expect(sweepAngleAt(now)).toBe(angle);
    expect(untilNextStep(now)).toBe(wait);
  });
});

describe("which engines get the timer", () => {
  it.each([
    ["WebKitGTK", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", true],
    ["WKWebView", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)", true],
    ["Chromium", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36", false],
    ["WebView2", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36 Edg/140.0.0.0", false],
    ["Firefox", "Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0", false],
  ])("%s: %s", (_engine, userAgent, timed) => {
    expect(sweepNeedsTimer(userAgent)).toBe(timed);
  });
});

// jsdom's user agent names AppleWebKit without Chrome, so the radar here is turned by the timer.
describe("Radar", () => {
  it("turns 10 degrees at each of 36 steps a turn, with one timer and no more", () => {
    stubReducedMotion(false);
    const { container } = render(<Radar sweeping />);
    expect(turnOf(container)).toBe("0deg");
    expect(vi.getTimerCount()).toBe(1);
    passTo(1);
    expect(turnOf(container)).toBe("10deg");
    passTo(35);
    expect(turnOf(container)).toBe("350deg");
    passTo(36);
    expect(turnOf(container)).toBe("0deg");
    expect(vi.getTimerCount()).toBe(1);
  });

  it("runs no timer while not sweeping, and stops when sweeping ends or the radar goes", () => {
    stubReducedMotion(false);
    const { container, rerender, unmount } = render(<Radar sweeping={false} />);
    expect(vi.getTimerCount()).toBe(0);
    expect(turnOf(container)).toBe("");
    rerender(<Radar sweeping />);
    expect(vi.getTimerCount()).toBe(1);
    rerender(<Radar sweeping={false} />);
    expect(vi.getTimerCount()).toBe(0);
    rerender(<Radar sweeping />);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("pauses while the window is hidden and picks up the clock's angle when shown again", () => {
    stubReducedMotion(false);
    const { container } = render(<Radar sweeping />);
    passTo(2);
    setVisibility("hidden");
    expect(vi.getTimerCount()).toBe(0);
    passTo(12);
    expect(turnOf(container)).toBe("20deg");
    setVisibility("visible");
    expect(turnOf(container)).toBe("120deg");
    expect(vi.getTimerCount()).toBe(1);
  });

  it("stands still under reduced motion, and turns once it is no longer asked for", () => {
    const setReduced = stubReducedMotion(true);
    const { container } = render(<Radar sweeping />);
    expect(vi.getTimerCount()).toBe(0);
    setReduced(false);
    expect(vi.getTimerCount()).toBe(1);
    passTo(1);
    expect(turnOf(container)).toBe("10deg");
    setReduced(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts hidden without a timer", () => {
    stubReducedMotion(false);
    visibility = "hidden";
    render(<Radar sweeping />);
    expect(vi.getTimerCount()).toBe(0);
  });
});
