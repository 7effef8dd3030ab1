/*
 * The WCAG contrast ratio of an element's text against what is drawn behind
 * it, worked out from the page's computed styles: the text colour and every
 * background and opacity from the document down to the element, blended in
 * the order the page paints them. Backgrounds come only from the element and
 * its ancestors (no images, nothing positioned underneath), which is how the
 * board's cards, columns and dialogs are built.
 */
import type { Locator } from "playwright-core";

type Rgba = [red: number, green: number, blue: number, alpha: number];

export interface PaintedLayer {
  background: string;
  opacity: string;
}

/** What the page says about the element and its ancestors, the document first. */
export function readLayers(element: Element): { layers: PaintedLayer[]; color: string } {
  const layers: PaintedLayer[] = [];
  for (let node: Element | null = element; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    layers.unshift({ background: style.backgroundColor, opacity: style.opacity });
  }
  return { layers, color: getComputedStyle(element).color };
}

const toGamma = (linear: number) => Math.min(1, Math.max(0, linear <= 0.0031308 ? 12.92 * linear : 1.055 * linear ** (1 / 2.4) - 0.055));

/** Oklab to gamma-encoded sRGB channels in 0..1. */
function oklabToSrgb(lightness: number, a: number, b: number): [number, number, number] {
  const l = (lightness + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (lightness - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (lightness - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    toGamma(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
    toGamma(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
    toGamma(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s),
  ];
}

/** A computed colour (the forms Chromium gives: rgb, rgba, oklab, oklch, color(srgb)) as sRGB channels in 0..1. */
export function parseColor(text: string): Rgba {
  const match = /^(rgba?|oklab|oklch|color)\((.*)\)$/.exec(text.trim());
  if (!match) throw new Error(`unreadable colour: ${text}`);
  const [, form, body] = match;
  const [channelText, alphaText] = body.replace(/^srgb\s+/, "").split("/");
  const tokens = channelText.split(/[\s,]+/).filter(Boolean);
  const alpha = alphaText !== undefined ? parseFloat(alphaText) : tokens.length === 4 ? parseFloat(tokens[3]) : 1;
  // Lightness may come as a share or a percentage.
  const lightness = tokens[0].endsWith("%") ? parseFloat(tokens[0]) / 100 : parseFloat(tokens[0]);
  const [first, second, third] = tokens.map(parseFloat);
  switch (form) {
    case "rgb":
    case "rgba":
      return [first / 255, second / 255, third / 255, alpha];
    case "oklab":
      return [...oklabToSrgb(lightness, second, third), alpha];
    case "oklch": {
      const hue = (third * Math.PI) / 180;
      return [...oklabToSrgb(lightness, second * Math.cos(hue), second * Math.sin(hue)), alpha];
    }
    default:
      return [first, second, third, alpha];
  }
}

/** `top` painted over the opaque `under` at `alpha`, as browsers blend: in gamma-encoded sRGB. */
function paintOver(under: number[], top: Rgba, alpha: number): number[] {
  return under.map((channel, index) => top[index] * alpha + channel * (1 - alpha));
}

function luminance([red, green, blue]: number[]): number {
  const linear = (channel: number) => (channel <= 0.04045 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

/** The contrast ratio (1 to 21) of text in `color` over the painted `layers`, the document first. */
export function contrastOfLayers({ layers, color }: { layers: PaintedLayer[]; color: string }): number {
  // The window's backdrop is white; each layer's opacity fades it and all it holds.
  let backdrop = [1, 1, 1];
  let opacity = 1;
  for (const layer of layers) {
    opacity *= parseFloat(layer.opacity);
    const background = parseColor(layer.background);
    backdrop = paintOver(backdrop, background, background[3] * opacity);
  }
  const text = parseColor(color);
  const shown = paintOver(backdrop, text, text[3] * opacity);
  const [lighter, darker] = [luminance(backdrop), luminance(shown)].sort((a, b) => b - a);
  return (lighter + 0.05) / (darker + 0.05);
}

/** The contrast ratio (1 to 21) of the first matching element's text against its backdrop. */
export async function contrastOf(locator: Locator): Promise<number> {
  return contrastOfLayers(await locator.first().evaluate(readLayers));
}
