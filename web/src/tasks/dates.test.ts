import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { formatLocalDate, isPastDate, readDate, shortMonthDay, toDateInputValue } from "./dates";

const originalZone = process.env.TZ;
afterAll(() => {
  process.env.TZ = originalZone;
});

describe.each(["America/Los_Angeles", "UTC", "Asia/Tokyo"])("dates in %s", (zone) => {
  beforeAll(() => {
    process.env.TZ = zone;
  });

  it("a calendar date shows and edits as that same date", () => {
    expect(toDateInputValue("2026-01-05")).toBe("2026-01-05");
    expect(shortMonthDay("2026-01-05")).toBe("Jan 5");
    expect(readDate("2026-01-05")?.getDate()).toBe(5);
  });

  it("a calendar date is past only once its whole day is over", () => {
    expect(isPastDate("2026-01-05", new Date(2026, 0, 5, 23, 59))).toBe(false);
    expect(isPastDate("2026-01-05", new Date(2026, 0, 6, 0, 0))).toBe(true);
    expect(isPastDate("2026-01-05", new Date(2026, 0, 4, 12, 0))).toBe(false);
  });

  it("nothing, or text that is no date, gives an empty field and never counts as past", () => {
    for (const text of [null, undefined, "", "soon", "2026-13-45", "2026-02-30"]) {
      expect(toDateInputValue(text)).toBe("");
      expect(shortMonthDay(text)).toBe("");
      expect(isPastDate(text, new Date(2100, 0, 1))).toBe(false);
    }
  });
});

describe("a full time is an instant shown on its local day", () => {
  it.each([
    ["America/Los_Angeles", "2026-01-05", "Jan 5"],
    ["Asia/Tokyo", "2026-01-06", "Jan 6"],
  ])("in %s 2026-01-05T20:00:00Z is %s", (zone, field, short) => {
    process.env.TZ = zone;
    expect(toDateInputValue("2026-01-05T20:00:00Z")).toBe(field);
    expect(shortMonthDay("2026-01-05T20:00:00Z")).toBe(short);
  });

  it("is past as soon as the instant has gone by", () => {
    process.env.TZ = "UTC";
    expect(isPastDate("2026-01-05T20:00:00Z", new Date("2026-01-05T20:00:01Z"))).toBe(true);
    expect(isPastDate("2026-01-05T20:00:00Z", new Date("2026-01-05T19:59:59Z"))).toBe(false);
  });
});

describe("local dates written out as the en-US locale writes them", () => {
  // Every month and weekday, a day number of one and of two digits, and a year of fewer digits.
  const dates = [
    ...Array.from({ length: 12 }, (_, month) => new Date(2026, month, 1 + month * 2)),
    new Date(2024, 1, 29),
    new Date(999, 11, 31),
  ];
  it.each(dates)("%s", (date) => {
    const platform = (options: Intl.DateTimeFormatOptions) => date.toLocaleDateString("en-US", options);
    expect(formatLocalDate(date)).toBe(platform({ month: "short", day: "numeric" }));
    expect(formatLocalDate(date, { weekday: true })).toBe(platform({ weekday: "short", month: "short", day: "numeric" }));
    expect(formatLocalDate(date, { weekday: true, year: true })).toBe(
      platform({ weekday: "short", month: "short", day: "numeric", year: "numeric" }),
    );
  });

  it('gives nothing for a date that cannot be read, never "Invalid Date"', () => {
    expect(formatLocalDate(new Date("soon"), { weekday: true })).toBe("");
  });
});
