/*
 * The monitoring screens' calls to the host: whether the watcher runs, and
 * the window-name permission (asking for it, and closing the helper window).
 * Opening the permission setting passes the host's rejection on: the screens
 * show their own words for it, never the host's text.
 */
import { invokeCommand } from "../host/commands";

export async function getWatcherRunning(): Promise<boolean | null> {
  try {
    const running = await invokeCommand("get_watcher_running");
    return typeof running === "boolean" ? running : null;
  } catch {
    return null;
  }
}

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
