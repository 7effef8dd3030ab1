/*
 * The update gate's calls to the host: the check, the install, the update
 * events, and quitting for a store installation.
 */
import { invokeCommand, type UpdateInfoReply } from "../host/commands";
import type { UnlistenFn } from "../host/ipc";
import { isDesktopHost, listenHostEvent, loadHostPlugin, openExternal } from "../host/bridge";

/** The host's answer to an update check: channel "self", "microsoft-store" or "mac-app-store". */
export type UpdateInfo = UpdateInfoReply;
/** The channel of an installation that a store updates. */
export type StoreChannel = string;

/** Bytes of the update received so far, and the announced length when there is one. */
export interface UpdateProgress {
  received: number;
  total?: number;
}

export const storeUpdateTexts: Record<"microsoft-store" | "mac-app-store", { subtitle: string; button: string }> = {
  "microsoft-store": {
    subtitle:
      "This version of Corvane is no longer supported. Update it from the Microsoft Store, which can only install the update while Corvane is closed. If the Store is blocked on this PC, contact your IT administrator.",
    button: "Quit and open Microsoft Store",
  },
  "mac-app-store": {
    subtitle: "This version of Corvane is no longer supported. Update it from the App Store; Corvane will close so the update can install.",
    button: "Quit and open App Store",
  },
};

/** Asks the host; none outside the host or when the check is rejected. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  if (!isDesktopHost()) return null;
  try {
    return await invokeCommand("check_for_update");
  } catch (error) {
    console.warn("update check failed; continuing on the current version", error);
    return null;
  }
}

/** Installs the update; the program ends on success. Rejects with the host's text. */
export async function applyUpdate(): Promise<void> {
  await invokeCommand("apply_update");
}

export function onUpdateProgress(handler: (progress: UpdateProgress) => void): Promise<UnlistenFn> {
  return listenHostEvent<{ received: number; total: number | null }>("update-progress", ({ received, total }) =>
    handler(total === null ? { received } : { received, total }),
  );
}

export function onUpdateReady(handler: (version: string) => void): Promise<UnlistenFn> {
  return listenHostEvent<string>("update-ready", handler);
}

/** The store card's texts; a channel this page does not know reads as the Microsoft Store. */
export function storeTexts(channel: StoreChannel): { subtitle: string; button: string } {
  return channel === "mac-app-store" ? storeUpdateTexts["mac-app-store"] : storeUpdateTexts["microsoft-store"];
}

/** The store page that lists updates for an installation channel. */
export function storeUpdatesLink(channel: string): string {
  return channel === "mac-app-store" ? "macappstore://showUpdatesPage" : "ms-windows-store://downloadsandupdates";
}

/** Opens the store's updates page, then quits so the store can replace the program. */
export async function openStoreAndQuit(channel: StoreChannel): Promise<void> {
  await openExternal(storeUpdatesLink(channel));
  const process = await loadHostPlugin("process");
  await process.exit(0);
}
