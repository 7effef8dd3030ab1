import type { KeyboardEvent } from "react";

/**
 * The key handler of what a control opened in place: Escape closes it, and
 * `ReturnsFocus` around it gives the focus back to the control. The key goes
 * no further, so it closes only the innermost of what is open.
 */
export function closeOnEscape(close: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    close();
  };
}
