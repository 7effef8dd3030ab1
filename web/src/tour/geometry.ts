/*
 * Where the tour's outline and card go: the box around a target, measured
 * from the page, and the card's place beside it.
 */
import type { TourSide } from "./tourSteps";

export interface TourBox {
  top: number;
  left: number;
  width: number;
  height: number;
  radius: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface CardPlacement {
  x: number;
  y: number;
}

/** Space between the target and the outline. */
export const BOX_MARGIN = 8;
/** Space between the outline and the card. */
export const CARD_GAP = 12;
/** The card's least distance from the window's edges. */
export const CARD_MARGIN = 16;
/** The outline stays this far inside the window. */
export const BOX_INSET = 2;
export const DEFAULT_RADIUS = 12;

export function targetElements(target: string): Element[] {
  return [...document.querySelectorAll(`[data-tour="${CSS.escape(target)}"]`)];
}

/** The outline around every shown element with the `data-tour` value, or null when none is shown. */
export function measureTourTarget(target: string, windowSize: Size = { width: innerWidth, height: innerHeight }): TourBox | null {
  const shown = targetElements(target)
    .map((element) => ({ element, rect: element.getBoundingClientRect() }))
    .filter(({ rect }) => rect.width > 0 && rect.height > 0);
  if (shown.length === 0) return null;

  const top = Math.min(...shown.map(({ rect }) => rect.top));
  const left = Math.min(...shown.map(({ rect }) => rect.left));
  const right = Math.max(...shown.map(({ rect }) => rect.right));
  const bottom = Math.max(...shown.map(({ rect }) => rect.bottom));

  let radius = DEFAULT_RADIUS;
  if (shown.length === 1) {
    const corner = parseFloat(getComputedStyle(shown[0].element).borderTopLeftRadius);
    radius = Math.min(Number.isNaN(corner) ? 0 : corner, (right - left) / 2, (bottom - top) / 2) + BOX_MARGIN;
  }

  const boxTop = Math.max(BOX_INSET, top - BOX_MARGIN);
  const boxLeft = Math.max(BOX_INSET, left - BOX_MARGIN);
  const boxBottom = Math.min(windowSize.height - BOX_INSET, bottom + BOX_MARGIN);
  const boxRight = Math.min(windowSize.width - BOX_INSET, right + BOX_MARGIN);
  return { top: boxTop, left: boxLeft, width: boxRight - boxLeft, height: boxBottom - boxTop, radius };
}

export function sameBox(a: TourBox | null, b: TourBox | null): boolean {
  if (a === null || b === null) return a === b;
  return a.top === b.top && a.left === b.left && a.width === b.width && a.height === b.height && a.radius === b.radius;
}

const OPPOSITE: Record<TourSide, TourSide> = { top: "bottom", bottom: "top", left: "right", right: "left" };

/** The preferred side, its opposite, then the rest in the order bottom, top, right, left. */
export function sideOrder(preferred: TourSide): TourSide[] {
  const order: TourSide[] = [preferred, OPPOSITE[preferred]];
  for (const side of ["bottom", "top", "right", "left"] as const) if (!order.includes(side)) order.push(side);
  return order;
}

/** Room left on each side of the box once the gap, the margin and the card are taken. */
export function roomBeside(box: TourBox, card: Size, windowSize: Size): Record<TourSide, number> {
  const beside = CARD_GAP + CARD_MARGIN;
  return {
    top: box.top - beside - card.height,
    bottom: windowSize.height - (box.top + box.height) - beside - card.height,
    left: box.left - beside - card.width,
    right: windowSize.width - (box.left + box.width) - beside - card.width,
  };
}

/** The first side in order with room, else the one with the most room (the earlier on a tie). */
export function chooseSide(box: TourBox, card: Size, preferred: TourSide, windowSize: Size): TourSide {
  const room = roomBeside(box, card, windowSize);
  const order = sideOrder(preferred);
  const fitting = order.find((side) => room[side] >= 0);
  if (fitting) return fitting;
  return order.reduce((best, side) => (room[side] > room[best] ? side : best));
}

/** Held at least 16 px inside the window; the lower bound wins for a card too large. */
function clamp(placement: CardPlacement, card: Size, windowSize: Size): CardPlacement {
  const hold = (value: number, far: number) => Math.max(CARD_MARGIN, Math.min(value, far - CARD_MARGIN));
  return { x: hold(placement.x, windowSize.width - card.width), y: hold(placement.y, windowSize.height - card.height) };
}

/** The card's top-left corner: beside the box on the chosen side, or centred without a box. */
export function placeTourCard(box: TourBox | null, card: Size, preferred: TourSide, windowSize: Size): CardPlacement {
  if (box === null) {
    return clamp({ x: (windowSize.width - card.width) / 2, y: (windowSize.height - card.height) / 2 }, card, windowSize);
  }
  const centreX = box.left + box.width / 2 - card.width / 2;
  const middleY = box.top + box.height / 2 - card.height / 2;
  const positions: Record<TourSide, CardPlacement> = {
    top: { x: centreX, y: box.top - CARD_GAP - card.height },
    bottom: { x: centreX, y: box.top + box.height + CARD_GAP },
    left: { x: box.left - CARD_GAP - card.width, y: middleY },
    right: { x: box.left + box.width + CARD_GAP, y: middleY },
  };
  return clamp(positions[chooseSide(box, card, preferred, windowSize)], card, windowSize);
}
