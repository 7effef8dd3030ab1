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
      const focused = document.activeElement;
      const lost = focused === null || focused === document.body || holder.current?.contains(focused);
      // Runs while the contents are still on the page, just before they go.
      if (lost && opener instanceof HTMLElement && opener.isConnected) opener.focus();
    },
    [opener],
  );
  return <div ref={holder}>{children}</div>;
}
