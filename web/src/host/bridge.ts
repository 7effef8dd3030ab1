/*
 * Wrappers of the host's commands and plugin calls that several screens
 * share. None of them ever fails: a failed call becomes null, "web", a
 * forgotten value or nothing, so screens work the same in a plain browser.
 */
import { invokeCommand } from "./commands";
import { hostTransport } from "./ipc";

export type Platform = "macos" | "windows" | "linux" | "ios" | "android" | "web";

const KNOWN_PLATFORMS: readonly Platform[] = ["macos", "windows", "linux", "ios", "android"];

// The four plugin bindings are separate script files, loaded when first used.
// The build keeps one file per entry of this table: the host's embedded-file
// table and script policy count on exactly these four.
const hostPlugins = {
  os: () => import("./plugins/os"),
  "deep-link": () => import("./plugins/deepLink"),
  shell: () => import("./plugins/shell"),
  process: () => import("./plugins/process"),
};
export type HostPluginName = keyof typeof hostPlugins;

/** Loads a plugin's script binding (a module import: later calls reuse it). */
export function loadHostPlugin<Name extends HostPluginName>(
  name: Name,
): ReturnType<(typeof hostPlugins)[Name]> {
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

export async function getWatcherRunning(): Promise<boolean | null> {
  try {
    const running = await invokeCommand("get_watcher_running");
    return typeof running === "boolean" ? running : null;
  } catch {
    return null;
  }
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

/** The store page that lists updates for an installation channel. */
export function storeUpdatesLink(channel: string): string {
  return channel === "mac-app-store"
    ? "macappstore://showUpdatesPage"
    : "ms-windows-store://downloadsandupdates";
}

export function resetBridgeForTests(): void {
  cachedPlatform = null;
  lastMonitoringSent = null;
}

// ---------------------------------------------------------------------------
// Window names, stay-awake and export. Unlike the wrappers above, the ones
// whose failure a screen reports (opening the permission setting, changing
// stay-awake, saving an export) pass the host's rejection on; the screens
// show their own words for it, never the host's text.

/** Whether the watcher may read window titles; null when the call fails. */
export async function windowNamesAllowed(): Promise<boolean | null> {
  try {
    const allowed: unknown = await invokeCommand("window_names_allowed");
    return typeof allowed === "boolean" ? allowed : null;
  } catch {
    return null;
  }
}

/** Opens the system's permission setting for window names; rejects with the host's text. */
export async function askForWindowNames(): Promise<void> {
  await invokeCommand("ask_for_window_names");
}

/** Closes the helper window and brings the main window back; never fails. */
export async function closeWindowNamesHelper(): Promise<void> {
  try {
    await invokeCommand("close_window_names_helper");
  } catch {
    // The helper page stays on its thanks text.
  }
}

/** Whether the host offers stay-awake; false when the call fails (always outside the host). */
export async function stayAwakeSupported(): Promise<boolean> {
  try {
    return (await invokeCommand("stay_awake_supported")) === true;
  } catch {
    return false;
  }
}

/** The host's stay-awake setting; rejects when the host cannot answer. */
export async function getStayAwakeEnabled(): Promise<boolean> {
  return (await invokeCommand("get_stay_awake_enabled")) === true;
}

/** Stores the stay-awake setting; rejects with the host's text. */
export async function setStayAwakeEnabled(enabled: boolean): Promise<void> {
  await invokeCommand("set_stay_awake_enabled", { enabled });
}

/** Saves an export into the Downloads folder; gives the file's full path or rejects. */
export async function saveExport(fileName: string, contents: string): Promise<string> {
  const path: unknown = await invokeCommand("save_export", { fileName, contents });
  if (typeof path !== "string") throw new Error("the host gave no path for the export");
  return path;
}
