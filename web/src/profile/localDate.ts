import { readDate } from "../tasks/dates";

/**
 * A time as a date in the user's locale and time zone; empty for a time that
 * cannot be read, which the page then leaves out rather than showing
 * "Invalid Date".
 */
export function localDateText(time: string | null | undefined): string {
  return readDate(time)?.toLocaleDateString() ?? "";
}
