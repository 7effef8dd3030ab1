import { useEffect, useLayoutEffect, useState } from "react";
import { getPlatform, isMobilePlatform } from "./bridge";

/** The frame the screens are drawn in. */
export type Shell = "desktop" | "mobile";

export const NARROW_WINDOW_QUERY = "(max-width: 768px)";

function narrowWindowQuery(): MediaQueryList | null {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return null;
  return window.matchMedia(NARROW_WINDOW_QUERY);
}

/** The current shell: "mobile" in a narrow window or on a phone platform. */
export function useShell(): Shell {
  const [shell, setShell] = useState<Shell>(() => (narrowWindowQuery()?.matches ? "mobile" : "desktop"));

  useEffect(() => {
    const query = narrowWindowQuery();
    if (!query) return;
    const follow = (change: MediaQueryListEvent) => setShell(change.matches ? "mobile" : "desktop");
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);

  useEffect(() => {
    let mounted = true;
    void getPlatform().then((platform) => {
      if (mounted && isMobilePlatform(platform)) setShell("mobile");
    });
    return () => {
      mounted = false;
    };
  }, []);

  return shell;
}

/**
 * Keeps `data-shell` on the root element equal to the shell; the style sheet
 * keys on it. Written before paint so the first frame has the right sizes.
 */
export function useShellAttribute(): Shell {
  const shell = useShell();
  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-shell", shell);
  }, [shell]);
  return shell;
}
