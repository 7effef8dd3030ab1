/*
 * The profile page's calls to the host: the stay-awake setting and saving an
 * export. Changing stay-awake and saving an export pass the host's rejection
 * on: the page shows its own words for it, never the host's text.
 */
import { invokeCommand } from "../host/commands";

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
