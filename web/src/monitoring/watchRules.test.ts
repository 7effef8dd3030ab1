import { afterEach, describe, expect, it, vi } from "vitest";
import { appDisplayName, pickLatestReading, type ActivityReading } from "./latestReading";
import { currentTask } from "./currentTask";
import { claimSentence, OFF_SENTENCE_EVERY_MS, type SentenceInputs } from "./watchSentence";
import { readingTimeLabel } from "./WatchSeenList";
import { formatClockTime } from "./watchStatus";
import { usePinnedTimeZone } from "../testing/timeZone";

usePinnedTimeZone("UTC");

const reading = (overrides: Partial<ActivityReading>): ActivityReading => ({
  process_name: "code.exe",
  window_title: "plan.md",
  is_locked: false,
  recorded_at: "2026-05-04T09:00:00Z",
  ...overrides,
});

describe("appDisplayName", () => {
  it.each([
    ["chrome.exe", "Chrome"],
    ["Code.EXE", "Code"],
    ["firefox", "Firefox"],
    ["my.exe.exe", "My.exe"],
    ["élan.exe", "Élan"],
    ["", ""],
  ])("%s reads %s", (processName, expected) => {
    expect(appDisplayName(processName)).toBe(expected);
  });
});

describe("pickLatestReading", () => {
  it.each<[string, ActivityReading[], string | null]>([
    ["the first reading as listed", [reading({ process_name: "a.exe" }), reading({ process_name: "b.exe" })], "a.exe"],
    ["skips a locked screen", [reading({ process_name: "a.exe", is_locked: true }), reading({ process_name: "b.exe" })], "b.exe"],
    ["skips an empty program name", [reading({ process_name: "" }), reading({ process_name: "b.exe" })], "b.exe"],
    [
      "skips the window titled Corvane",
      [reading({ process_name: "a.exe", window_title: "Corvane" }), reading({ process_name: "b.exe" })],
      "b.exe",
    ],
    ["skips Corvane.exe", [reading({ process_name: "Corvane.exe" }), reading({ process_name: "b.exe" })], "b.exe"],
    ["skips tallowin.EXE", [reading({ process_name: "tallowin.EXE" }), reading({ process_name: "b.exe" })], "b.exe"],
    ["keeps a title that only contains Corvane", [reading({ process_name: "a.exe", window_title: "Corvane notes" })], "a.exe"],
    ["none qualifies", [reading({ is_locked: true }), reading({ process_name: "corvane" })], null],
    ["an empty list", [], null],
  ])("%s", (_case, readings, expected) => {
    expect(pickLatestReading(readings)?.process_name ?? null).toBe(expected);
  });
});

describe("reading time label and clock time", () => {
  it.each([
    [9 * 60_000, "Just before this"],
    [600_000 - 1, "Just before this"],
    [600_000, "At 8:50 AM"],
    [11 * 60_000, "At 8:49 AM"],
  ])("a reading %i ms old reads %s", (age, expected) => {
    const now = Date.parse("2026-05-04T09:00:00Z");
    expect(readingTimeLabel(new Date(now - age).toISOString(), now).replace(/\s/g, " ")).toBe(expected);
  });

  it("formats the local time with a plain hour and two-digit minutes", () => {
    expect(formatClockTime(Date.parse("2026-05-04T15:05:00Z")).replace(/\s/g, " ")).toBe("3:05 PM");
  });
});

describe("current task", () => {
  it("is the task in progress changed last, compared as text", () => {
    const tasks = [
      { title: "old", status: "in_progress", updated_at: "2026-05-01T10:00:00Z" },
      { title: "done", status: "done", updated_at: "2026-05-03T10:00:00Z" },
      { title: "new", status: "in_progress", updated_at: "2026-05-02T10:00:00Z" },
    ];
    expect(currentTask(tasks)?.title).toBe("new");
    expect(currentTask(tasks.filter((task) => task.status !== "in_progress"))).toBeNull();
  });
});

describe("sentence rules", () => {
  const now = Date.parse("2026-05-04T09:00:00Z");
  const inputs = (overrides: Partial<SentenceInputs>): SentenceInputs => ({
    userId: "u1",
    kind: "on",
    tourHolds: false,
    onSentenceReady: true,
    ...overrides,
  });
  afterEach(() => vi.restoreAllMocks());

  it("shows each kind once per page load, for every user of the page", () => {
    expect(claimSentence(inputs({}), now)).toBe("on");
    expect(claimSentence(inputs({}), now)).toBeNull();
    expect(claimSentence(inputs({ userId: "u2" }), now)).toBeNull();
    expect(claimSentence(inputs({ kind: "off", userId: "u2" }), now)).toBe("off");
  });

  it.each<[string, Partial<SentenceInputs>]>([
    ["nobody signed in", { userId: null }],
    ["no kind (paused, lost or not loaded)", { kind: null }],
    ["the tour is open or about to start", { tourHolds: true }],
    ["the tasks or the names answer have not arrived", { onSentenceReady: false }],
  ])("holds back without marking the kind: %s", (_case, overrides) => {
    expect(claimSentence(inputs(overrides), now)).toBeNull();
    expect(claimSentence(inputs({}), now)).toBe("on");
  });

  it.each<[string, string | null, "off" | null]>([
    ["never shown", null, "off"],
    ["a stored value that is not a number", "soon", "off"],
    ["shown exactly 7 days ago", String(now - OFF_SENTENCE_EVERY_MS), null],
    ["shown 7 days and 1 ms ago", String(now - OFF_SENTENCE_EVERY_MS - 1), "off"],
    ["shown an hour ago", String(now - 3_600_000), null],
  ])("the off sentence, %s", (_case, stored, expected) => {
    if (stored !== null) localStorage.setItem("corvane_watch_off_line_at:u1", stored);
    expect(claimSentence(inputs({ kind: "off" }), now)).toBe(expected);
    if (expected) expect(localStorage.getItem("corvane_watch_off_line_at:u1")).toBe(String(now));
    // Due or not, it is not tried again in this page load.
    expect(claimSentence(inputs({ kind: "off" }), now + 2 * OFF_SENTENCE_EVERY_MS)).toBeNull();
  });

  it("storage that cannot be read shows no off sentence; the on sentence is unaffected", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(claimSentence(inputs({ kind: "off" }), now)).toBeNull();
    expect(claimSentence(inputs({ kind: "on" }), now)).toBe("on");
  });
});
