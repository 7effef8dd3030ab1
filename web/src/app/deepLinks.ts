import { useEffect, useRef } from "react";
import { useNavigate } from "react-router";
import { isDesktopHost, loadHostPlugin } from "../host/bridge";
import { useMountedRef } from "../ui/useMountedRef";

/** Deep-link keys and the routes they open. */
export const deepLinkRoutes: Readonly<Record<string, string>> = Object.freeze({
  "reset-password": "/reset-password",
  reset_password: "/reset-password",
  "verify-email": "/verify-email",
  verify_email: "/verify-email",
});

/**
 * Turns a program link ("tallowin://verify-email?token=...", or the path form
 * "tallowin:verify-email?token=...") into a navigation. Links that do not
 * parse, or whose key is unknown, are ignored.
 */
export function openDeepLink(urlText: string, navigate: (to: string) => void): void {
  let url: URL;
  try {
    url = new URL(urlText);
  } catch {
    return;
  }
  // The host decides the key when there is one; otherwise the path does.
  const key = (url.hostname || url.pathname.replace(/^\/+/, "")).toLowerCase();
  if (!Object.hasOwn(deepLinkRoutes, key)) return;
  const route = deepLinkRoutes[key];
  const token = url.searchParams.get("token");
  navigate(token ? `${route}?token=${encodeURIComponent(token)}` : route);
}

// Launch links are asked for once per page load, whatever remounts.
let launchLinksAsked = false;

export function resetDeepLinksForTests(): void {
  launchLinksAsked = false;
}

/** Opens the program's launch links, then every link a later start hands over. */
export function useDeepLinks(): void {
  const navigate = useNavigate();
  const latestNavigate = useRef(navigate);
  useEffect(() => {
    latestNavigate.current = navigate;
  }, [navigate]);

  const shown = useMountedRef();

  useEffect(() => {
    if (!isDesktopHost()) return;
    let subscribed = true;
    let unlisten: (() => void) | null = null;
    const open = (url: string) => openDeepLink(url, (to) => latestNavigate.current(to));

    void (async () => {
      try {
        const deepLink = await loadHostPlugin("deep-link");
        if (!launchLinksAsked) {
          launchLinksAsked = true;
          const launchLinks = await deepLink.getCurrent();
          if (shown.current && Array.isArray(launchLinks)) launchLinks.forEach(open);
        }
        if (!subscribed) return;
        const stop = await deepLink.onOpenUrl((urls) => {
          if (Array.isArray(urls)) urls.forEach(open);
        });
        if (subscribed) unlisten = stop;
        else stop();
      } catch {
        // No deep-link plugin or a failing call: deep links do nothing.
      }
    })();

    return () => {
      subscribed = false;
      unlisten?.();
    };
  }, []);
}
