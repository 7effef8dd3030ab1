import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Radar } from "./Radar";
import { sweepAngleAt, sweepNeedsTimer, turnedGradient, untilNextFrame } from "./radarSweep";

const FRAME_MS = 3000 / 45;
// The sweep layer's gradient as the stylesheet gives it (jsdom loads no stylesheet of the page).
const GRADIENT = "conic-gradient(transparent 0deg, transparent 210deg, rgb(34, 197, 94) 360deg)";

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

const layerOf = (container: HTMLElement) => container.querySelector(".radar > .radar-sweep") as HTMLElement;
/** The angle the timer has turned the sweep's gradient to, or null while it shows the stylesheet's own. */
const turnOf = (container: HTMLElement) => {
  const written = layerOf(container).style.backgroundImage;
  if (!written) return null;
  return Number(/^conic-gradient\(from (\d+)deg, /.exec(written)?.[1]);
};
const inlineProperties = (element: HTMLElement) => Array.from({ length: element.style.length }, (_, i) => element.style.item(i));
const START = 1_800_000; // a turn's start
/** Moves the clock to where the sweep has shown `frames` frames since START. */
const passTo = (frames: number) => act(() => vi.advanceTimersByTime(Math.ceil(START + frames * FRAME_MS) - Date.now()));

let stylesheet: HTMLStyleElement;
beforeEach(() => {
  vi.useFakeTimers();
  // A frame boundary, so that each frame below lands on a known angle.
  vi.setSystemTime(START);
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  stylesheet = document.createElement("style");
  stylesheet.textContent = `.radar[data-sweeping="true"] > .radar-sweep { background-image: ${GRADIENT}; }`;
  document.head.append(stylesheet);
});
afterEach(() => {
  stylesheet.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the sweep's frames", () => {
  it.each([
    [0, 0, 67],
    [66, 0, 1],
    [67, 8, 67],
    [1500, 176, 34],
    [2934, 352, 66],
    [3000, 0, 67],
    [START, 0, 67],
  ])("at %i ms the angle is %i degrees and the next frame is %i ms away", (now, angle, wait) => {
    expect(sweepAngleAt(now)).toBe(angle);
    expect(untilNextFrame(now)).toBe(wait);
  });
});

describe("the turned gradient", () => {
  it.each([
    [GRADIENT, 8, `conic-gradient(from 8deg, transparent 0deg, transparent 210deg, rgb(34, 197, 94) 360deg)`],
    ["conic-gradient(from 90deg, red, blue)", 8, null],
    ["linear-gradient(red, blue)", 8, null],
    ["none", 8, null],
  ])("%s turned by %i degrees: %s", (gradient, degrees, turned) => {
    expect(turnedGradient(gradient, degrees)).toBe(turned);
  });
});

describe("which engines get the timer", () => {
  it.each([
    ["WebKitGTK", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", true],
    ["WKWebView", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)", true],
    ["Chromium", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36", false],
    [
      "WebView2",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36 Edg/140.0.0.0",
      false,
    ],
    ["Firefox", "Mozilla/5.0 (X11; Linux x86_64; rv:140.0) Gecko/20100101 Firefox/140.0", false],
  ])("%s: %s", (_engine, userAgent, timed) => {
    expect(sweepNeedsTimer(userAgent)).toBe(timed);
  });
});

// jsdom's user agent names AppleWebKit without Chrome, so the radar here is turned by the timer.
describe("Radar", () => {
  it("turns its sweep at constant speed, 8 degrees at each of 45 frames a turn, with one timer and no more", () => {
    stubReducedMotion(false);
    const { container } = render(<Radar sweeping />);
    expect(turnOf(container)).toBe(0);
    expect(vi.getTimerCount()).toBe(1);
    passTo(1);
    expect(turnOf(container)).toBe(8);
    passTo(22);
    expect(turnOf(container)).toBe(176);
    passTo(44);
    expect(turnOf(container)).toBe(352);
    passTo(45);
    expect(turnOf(container)).toBe(0);
    expect(vi.getTimerCount()).toBe(1);
  });

  // WebKit keeps memory for every value a custom property is given, and
  // lays the page out again for every new transform of a layer it does not
  // composite: a frame writes the layer's gradient and nothing else.
  it("writes only the sweep layer's gradient at its frames: no custom property, no transform", () => {
    stubReducedMotion(false);
    const { container } = render(<Radar sweeping />);
    for (let frame = 1; frame <= 45; frame++) passTo(frame);
    const radar = container.querySelector(".radar") as HTMLElement;
    expect(inlineProperties(radar)).toEqual([]);
    expect(inlineProperties(layerOf(container))).toEqual(["background-image"]);
  });

  it("runs no timer while not sweeping, and stops when sweeping ends or the radar goes", () => {
    stubReducedMotion(false);
    const { container, rerender, unmount } = render(<Radar sweeping={false} />);
    expect(vi.getTimerCount()).toBe(0);
    expect(turnOf(container)).toBeNull();
    rerender(<Radar sweeping />);
    expect(vi.getTimerCount()).toBe(1);
    rerender(<Radar sweeping={false} />);
    expect(vi.getTimerCount()).toBe(0);
    expect(turnOf(container)).toBeNull();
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
    setVisibility("visible");
    expect(turnOf(container)).toBe(96);
    expect(vi.getTimerCount()).toBe(1);
  });

  it("stands still under reduced motion, showing the stylesheet's gradient, and turns once it is no longer asked for", () => {
    const setReduced = stubReducedMotion(true);
    const { container } = render(<Radar sweeping />);
    expect(vi.getTimerCount()).toBe(0);
    expect(turnOf(container)).toBeNull();
    setReduced(false);
    expect(vi.getTimerCount()).toBe(1);
    passTo(1);
    expect(turnOf(container)).toBe(8);
    setReduced(true);
    expect(vi.getTimerCount()).toBe(0);
    expect(turnOf(container)).toBeNull();
  });

  it("starts hidden without a timer", () => {
    stubReducedMotion(false);
    visibility = "hidden";
    render(<Radar sweeping />);
    expect(vi.getTimerCount()).toBe(0);
  });
});
