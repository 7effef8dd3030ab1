import { afterEach, describe, expect, it, vi } from "vitest";
import { chooseSide, measureTourTarget, placeTourCard, sideOrder, type TourBox } from "./geometry";
import type { TourSide } from "./tourSteps";

const windowSize = { width: 1000, height: 800 };
const card = { width: 300, height: 200 };
const box = (top: number, left: number, width: number, height: number): TourBox => ({ top, left, width, height, radius: 12 });

describe("side order", () => {
  it.each<[TourSide, TourSide[]]>([
    ["bottom", ["bottom", "top", "right", "left"]],
    ["top", ["top", "bottom", "right", "left"]],
    ["left", ["left", "right", "bottom", "top"]],
    ["right", ["right", "left", "bottom", "top"]],
  ])("preferring %s", (preferred, expected) => {
    expect(sideOrder(preferred)).toEqual(expected);
  });
});

describe("placeTourCard", () => {
  it.each<[string, TourBox | null, TourSide, { x: number; y: number }]>([
    ["no box: centred", null, "bottom", { x: 350, y: 300 }],
    ["room below: under the box, centred on it", box(100, 400, 200, 50), "bottom", { x: 350, y: 162 }],
    ["room above: over the box", box(500, 400, 200, 50), "top", { x: 350, y: 288 }],
    ["room left: beside it, middles aligned", box(300, 600, 100, 100), "left", { x: 288, y: 250 }],
    ["room right: beside it", box(300, 100, 100, 100), "right", { x: 212, y: 250 }],
    // top: 200-28-200 = -28; bottom: 800-250-28-200 = 322
    ["no room above: the opposite side", box(200, 400, 200, 50), "top", { x: 350, y: 262 }],
    // left: 150-28-300 < 0, right: 1000-250-28-300 = 422
    ["no room left: the opposite side", box(300, 150, 100, 100), "left", { x: 262, y: 250 }],
    // bottom and top fail for a tall box; right first of the rest
    ["neither above nor below: right next", box(100, 100, 100, 600), "bottom", { x: 212, y: 300 }],
    // a box over nearly all of the window: no side has room; bottom has most (800-790-28-200=-218 vs top 10-228=-218: tie → bottom first)
    ["no room anywhere: the most room, the earlier side on a tie", box(10, 10, 980, 780), "bottom", { x: 350, y: 584 }],
    ["a target at the left edge: clamped 16 px inside", box(2, 2, 40, 40), "bottom", { x: 16, y: 54 }],
    ["a target at the bottom-right corner, preferring below: above instead, clamped", box(740, 940, 58, 58), "bottom", { x: 684, y: 528 }],
  ])("%s", (_case, target, preferred, expected) => {
    expect(placeTourCard(target, card, preferred, windowSize)).toEqual(expected);
  });

  it("a card larger than the window is held at the top-left margin", () => {
    expect(placeTourCard(null, { width: 1200, height: 900 }, "bottom", windowSize)).toEqual({ x: 16, y: 16 });
  });

  it.each<[string, TourBox, TourSide]>([
    // above: 40-28-200 = -188; below: 800-640-28-200 = -68
    ["below has more room, though not enough", box(40, 10, 980, 600), "bottom"],
    // above: 114-228 = -114; below: 800-686-228 = -114
    ["a tie goes to the earlier side in the order", box(114, 10, 980, 572), "top"],
    ["the preferred side with room", box(300, 10, 980, 400), "top"],
  ])("choosing a side, preferring top: %s", (_case, target, expected) => {
    expect(chooseSide(target, card, "top", windowSize)).toBe(expected);
  });
});

describe("measureTourTarget", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  function targets(...rects: Array<[number, number, number, number, string?]>) {
    const elements = rects.map(([top, left, width, height, radius]) => {
      const element = document.createElement("div");
      element.dataset.tour = "plan";
      if (radius) element.style.borderTopLeftRadius = radius;
      document.body.append(element);
      vi.spyOn(element, "getBoundingClientRect").mockReturnValue(new DOMRect(left, top, width, height));
      return element;
    });
    return elements;
  }

  it.each<[string, Array<[number, number, number, number, string?]>, TourBox | null]>([
    ["nothing shown", [[10, 10, 0, 20]], null],
    ["one element: its corner radius plus the margin", [[100, 200, 300, 50, "6px"]], { top: 92, left: 192, width: 316, height: 66, radius: 14 }],
    [
      "a radius larger than half the height is cut to it",
      [[100, 200, 300, 50, "9999px"]],
      { top: 92, left: 192, width: 316, height: 66, radius: 33 },
    ],
    ["no radius reads as 0", [[100, 200, 300, 50]], { top: 92, left: 192, width: 316, height: 66, radius: 8 }],
    [
      "several elements: their union, radius 12",
      [
        [100, 200, 50, 50],
        [300, 400, 50, 50],
        [0, 0, 0, 0],
      ],
      { top: 92, left: 192, width: 266, height: 266, radius: 12 },
    ],
    ["at the window's edges: held 2 px inside", [[0, 0, 1000, 800, "4px"]], { top: 2, left: 2, width: 996, height: 796, radius: 12 }],
  ])("%s", (_case, rects, expected) => {
    targets(...rects);
    expect(measureTourTarget("plan", windowSize)).toEqual(expected);
  });
});
