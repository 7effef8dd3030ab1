/*
 * Where the keyboard starts on a screen, for a layer that closes after what
 * had the focus before it went away (or when nothing had it): the focus then
 * goes there instead of to the page, where the next Tab would start over
 * from the top.
 */

/** Marks a screen's main control, which takes the focus ahead of the screen's first control. */
const SCREEN_START = "[data-screen-start]";

const controls = "button, a[href], input, select, textarea, [tabindex]:not([tabindex='-1'])";

/**
 * Focuses the screen's marked main control, else the first control of the
 * main area that can take the focus (a control of a hidden or set-aside area
 * cannot, and is passed over).
 */
export function focusScreenStart(): void {
  const marked = document.querySelectorAll<HTMLElement>(SCREEN_START);
  const inMain = document.querySelectorAll<HTMLElement>(`main :is(${controls})`);
  for (const candidate of [...marked, ...inMain]) {
    candidate.focus();
    if (document.activeElement === candidate) return;
  }
}

/**
 * Gives the focus back to `element`, or to the screen's start when it cannot
 * take it (gone, or the page's body). Called while the closing layer still
 * holds the focus, so whether the focus fell cannot be asked of the page yet.
 */
export function returnFocusOrStart(element: HTMLElement | null): void {
  if (element && element !== document.body && element.isConnected) {
    element.focus();
    if (document.activeElement === element) return;
  }
  focusScreenStart();
}
