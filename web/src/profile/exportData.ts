/*
 * The data export: everything the service holds for the account, as one
 * JSON file, saved by the host into Downloads or downloaded by the browser.
 */
import { ApiClient } from "../api/client";
import { isDesktopHost } from "../host/bridge";
import { saveExport } from "./profileHost";

const pad = (value: number) => String(value).padStart(2, "0");

/** "corvane-export-" with the UTC date of `at` and ".json". */
export function exportFileName(at: Date): string {
  return `corvane-export-${at.getUTCFullYear()}-${pad(at.getUTCMonth() + 1)}-${pad(at.getUTCDate())}.json`;
}

function downloadInBrowser(fileName: string, contents: string): void {
  const address = URL.createObjectURL(new Blob([contents], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = address;
  link.download = fileName;
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), 0);
  }
}

/** Exports the account's data; gives the saved file's path inside the host, else null. */
export async function exportData(): Promise<string | null> {
  const data = await ApiClient.get<unknown>("/export");
  const contents = JSON.stringify(data ?? null, null, 2);
  const fileName = exportFileName(new Date());
  if (isDesktopHost()) return saveExport(fileName, contents);
  downloadInBrowser(fileName, contents);
  return null;
}
