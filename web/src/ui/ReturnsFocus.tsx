import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

/**
 * Holds what a control opens in place (a form): when it closes while the
 * focus is inside it, or after the focus fell to the page (a disabled
 * button), the focus goes back to the control that opened it, instead of
 * to the page's start.
 */
export function ReturnsFocus({ children }: { children: ReactNode }) {
  // Read while rendering, before anything inside takes the focus.
  const [opener] = useState(() => document.activeElement);
  const holder = useRef<HTMLDivElement>(null);
  useLayoutEffect(
    () => () => {
      // Runs while the contents are still on the page, just before they go.
      if (focusIsLostWith(holder.current) && opener instanceof HTMLElement && opener.isConnected) opener.focus();
    },
    [opener],
  );
  return <div ref={holder}>{children}</div>;
}

/**
 * Whether the focus goes with `holder` when it leaves the page: it is inside,
 * or has already fallen to the page (a disabled button).
 */
export function focusIsLostWith(holder: HTMLElement | null) {
  const focused = document.activeElement;
  return focused === null || focused === document.body || holder?.contains(focused) === true;
}
