/*
 * Due and target dates. The service may send a calendar date alone
 * ("YYYY-MM-DD") or a full time. A calendar date stays that date in every
 * time zone (the platform's parser would take it as midnight UTC, which west
 * of UTC is the evening before) and is past only once its day is over. A full
 * time is an instant, shown on its local calendar day.
 */

const CALENDAR_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Local midnight of a calendar date; null for anything else. */
function calendarDate(text: string): Date | null {
  const match = CALENDAR_DATE.exec(text);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]) - 1, Number(match[3])];
  const date = new Date(year, month, day);
  // The constructor rolls a day that does not exist ("2026-13-45") over into another.
  return date.getMonth() === month && date.getDate() === day ? date : null;
}

/** The moment a date text stands for (local midnight for a calendar date), or null when unreadable. */
export function readDate(text: string | null | undefined): Date | null {
  if (!text) return null;
  // A calendar date that names no day is unreadable, not read some other way.
  if (CALENDAR_DATE.test(text)) return calendarDate(text);
  const instant = new Date(text);
  return Number.isNaN(instant.getTime()) ? null : instant;
}

/** Whether the date lies before `now`; a calendar date only once its whole day has passed. */
export function isPastDate(text: string | null | undefined, now: Date = new Date()): boolean {
  if (!text) return false;
  const calendar = calendarDate(text);
  if (calendar) {
    const nextDay = new Date(calendar.getFullYear(), calendar.getMonth(), calendar.getDate() + 1);
    return nextDay.getTime() <= now.getTime();
  }
  const instant = readDate(text);
  return instant !== null && instant.getTime() < now.getTime();
}

const pad = (value: number) => String(value).padStart(2, "0");

/** The local calendar day as "YYYY-MM-DD". */
export function localDayKey(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, "0")}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The value of a date field for a stored date: its local calendar date, or "" for none. */
export function toDateInputValue(text: string | null | undefined): string {
  const date = readDate(text);
  return date ? localDayKey(date) : "";
}

// The "en-US" short names. Written out rather than asked of the platform:
// each formatting with options builds a new formatter, which a board of a
// thousand cards felt, and a formatter kept for later would keep the time
// zone it was built in.
const shortMonths = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const shortWeekdays = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

/**
 * A local date as "Jan 5" in "en-US", with the short weekday ("Mon, Jan 5")
 * and the year ("Mon, Jan 5, 2024") when asked; empty for a date that cannot
 * be read, which the screens then leave out.
 */
export function formatLocalDate(date: Date, { weekday = false, year = false } = {}): string {
  if (Number.isNaN(date.getTime())) return "";
  const monthDay = `${shortMonths[date.getMonth()]} ${date.getDate()}`;
  const withWeekday = weekday ? `${shortWeekdays[date.getDay()]}, ${monthDay}` : monthDay;
  return year ? `${withWeekday}, ${date.getFullYear()}` : withWeekday;
}

/** Short month name and day number, as "Jan 5". */
export function shortMonthDay(text: string | null | undefined): string {
  const date = readDate(text);
  return date ? formatLocalDate(date) : "";
}
