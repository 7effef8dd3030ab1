/*
 * Wrappers of the host's commands and plugin calls that several features
 * share, and the loader of the plugin bindings under them. None of the
 * wrappers ever fails: a failed call becomes "web", a forgotten value or
 * nothing, so screens work the same in a plain browser. A call that one
 * feature alone makes lives in that feature (`update/updateHost.ts`,
 * `monitoring/monitoringHost.ts`, `profile/profileHost.ts`).
 */
import { invokeCommand } from "./commands";
import { hostTransport, listen, type UnlistenFn } from "./ipc";

export type Platform = "macos" | "windows" | "linux" | "ios" | "android" | "web";

const KNOWN_PLATFORMS: readonly Platform[] = ["macos", "windows", "linux", "ios", "android"];

// The plugin bindings are separate script files, loaded when first used.
// The build keeps one file per entry of this table: the host's embedded-file
// table and script policy count on exactly these files.
const hostPlugins = {
  os: () => import("./plugins/os"),
  "deep-link": () => import("./plugins/deepLink"),
  shell: () => import("./plugins/shell"),
  process: () => import("./plugins/process"),
};
export type HostPluginName = keyof typeof hostPlugins;

/** Loads a plugin's script binding (a module import: later calls reuse it). */
export function loadHostPlugin<Name extends HostPluginName>(name: Name): ReturnType<(typeof hostPlugins)[Name]> {
  return hostPlugins[name]() as ReturnType<(typeof hostPlugins)[Name]>;
}

/** True inside the desktop program, whose host injects the IPC transport. */
export function isDesktopHost(): boolean {
  return hostTransport() !== null;
}

let cachedPlatform: Platform | null = null;

export async function getPlatform(): Promise<Platform> {
  if (cachedPlatform) return cachedPlatform;
  let platform: Platform = "web";
  if (isDesktopHost()) {
    try {
      const name = (await loadHostPlugin("os")).platform();
      platform = KNOWN_PLATFORMS.find((known) => known === name) ?? "web";
    } catch {
      platform = "web";
    }
  }
  cachedPlatform = platform;
  return platform;
}

export function isMobilePlatform(platform: Platform): boolean {
  return platform === "ios" || platform === "android";
}

// The value last handed to the host; none until the first call.
let lastMonitoringSent: boolean | null = null;

/**
 * Tells the host whether monitoring is on. The value is recorded before the
 * call, so an equal request made while this one is pending is skipped too.
 */
export async function setMonitoringEnabled(enabled: boolean): Promise<void> {
  if (lastMonitoringSent === enabled) return;
  lastMonitoringSent = enabled;
  try {
    await invokeCommand("set_monitoring_enabled", { enabled });
  } catch {
    // Forget it, so the next request of either value reaches the host.
    lastMonitoringSent = null;
  }
}

/** Sends true even when true was the last value sent (restarts a lost watcher). */
export function forceMonitoringOn(): Promise<void> {
  lastMonitoringSent = null;
  return setMonitoringEnabled(true);
}

/** Hands the refresh token to the host's watcher, or clears it for none or "". */
export async function syncWatcherToken(token: string | null): Promise<void> {
  try {
    if (token) await invokeCommand("set_watcher_refresh_token", { token });
    else await invokeCommand("clear_watcher_refresh_token");
  } catch {
    // The watcher keeps what it had; nothing on the page depends on it.
  }
}

// Schemes a new browser window may be asked to open: a link of any other
// scheme (file:, javascript:, a custom handler) stays closed.
const BROWSER_SAFE_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

function isBrowserSafe(url: string): boolean {
  try {
    return BROWSER_SAFE_SCHEMES.has(new URL(url).protocol);
  } catch {
    return false;
  }
}

/** Opens a link outside the app: the system's handler, else a new browser window. */
export async function openExternal(url: string): Promise<void> {
  try {
    await (await loadHostPlugin("shell")).open(url);
  } catch {
    if (isBrowserSafe(url)) window.open(url, "_blank", "noopener,noreferrer");
  }
}

/**
 * Subscribes to a host event. Outside the desktop host, or when the host
 * refuses the subscription, it gives a subscription that does nothing.
 */
export async function listenHostEvent<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  if (!isDesktopHost()) return () => undefined;
  try {
    return await listen<T>(event, (message) => handler(message.payload));
  } catch {
    return () => undefined;
  }
}

export function resetBridgeForTests(): void {
  cachedPlatform = null;
  lastMonitoringSent = null;
}
