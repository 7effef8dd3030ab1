import { QueryClientProvider } from "@tanstack/react-query";
import { renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setAccessToken } from "../api/session";
import { queryClient } from "../app/queryClient";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeMedia } from "../testing/fakeMedia";
import { installFakeService, json } from "../testing/fakeService";
import { usePendingNudges, type PendingNudge } from "./usePendingNudges";
import { recordAnswer } from "./voiceAnswer";

vi.mock("./voiceAnswer", () => ({ recordAnswer: vi.fn(), abortAnswer: vi.fn() }));

const NOW = new Date("2026-03-02T10:00:00Z").getTime();
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const nudge = (id: string, overrides: Partial<PendingNudge> = {}): PendingNudge => ({
  id,
  nudge_type: "distraction_alert",
  content: "**Back** to the [report](https://x.example)",
  created_at: ago(60_000),
  task_id: null,
  responded_at: null,
  ...overrides,
});

class FakeNotification {
  static permission: NotificationPermission = "granted";
  static requestPermission = vi.fn(async () => "granted" as NotificationPermission);
  static shown: Array<{ title: string; options: NotificationOptions }> = [];
  constructor(title: string, options: NotificationOptions) {
    FakeNotification.shown.push({ title, options });
  }
}

let media: ReturnType<typeof installFakeMedia>;
const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;

function servePending(list: PendingNudge[]) {
  return installFakeService({
    "GET /nudges/pending": () => json(200, list),
    "GET /voice/messages": json(200, { messages: [], has_more: false }),
    "POST /nudges/n1/speak": json(200, { audio_base64: btoa("x"), audio_format: "mpeg" }),
    "POST /nudges/n2/speak": json(200, { audio_base64: btoa("x"), audio_format: "mpeg" }),
  });
}
const speakRequests = (service: ReturnType<typeof installFakeService>) =>
  service.requests.filter((request) => request.path.endsWith("/speak")).map((request) => request.path);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  media = installFakeMedia();
  FakeNotification.permission = "granted";
  FakeNotification.shown = [];
  FakeNotification.requestPermission.mockClear();
  vi.stubGlobal("Notification", FakeNotification);
  setAccessToken("at");
  vi.mocked(recordAnswer).mockReset();
});
afterEach(() => vi.useRealTimers());

describe("usePendingNudges", () => {
  it("delivers only the head: one notification, one speech, however often it is polled", async () => {
    const service = servePending([nudge("n1"), nudge("n2"), nudge("n3")]);
    renderHook(() => usePendingNudges(), { wrapper });
    await waitFor(() => expect(media.audioElements).toHaveLength(1));
    expect(FakeNotification.shown).toEqual([{ title: "Corvane — Drifted", options: { body: "Back to the report", icon: "/favicon.ico" } }]);
    await queryClient.refetchQueries({ queryKey: ["nudges", "pending"] });
    await queryClient.refetchQueries({ queryKey: ["nudges", "pending"] });
    expect(speakRequests(service)).toEqual(["/nudges/n1/speak"]);
    expect(service.sent("GET /nudges/pending").length).toBeGreaterThanOrEqual(3);
  });

  it.each([
    ["2 hours and 1 second old is skipped", 7_200_001, 0],
    ["exactly 2 hours old is delivered", 7_200_000, 1],
  ])("a head %s", async (_case, age, spoken) => {
    const service = servePending([nudge("n1", { created_at: ago(age) })]);
    renderHook(() => usePendingNudges(), { wrapper });
    await waitFor(() => expect(service.sent("GET /nudges/pending")).toHaveLength(1));
    await waitFor(() => expect(speakRequests(service)).toHaveLength(spoken));
  });

  it.each([
    ["9 minutes", 9 * 60_000, 1],
    ["11 minutes", 11 * 60_000, 0],
  ])("a side task whose speech ends %s after it was made is answered %s time(s)", async (_case, age, answers) => {
    vi.mocked(recordAnswer).mockResolvedValue({ moved: false });
    servePending([nudge("n1", { nudge_type: "side_task", task_id: "t1", created_at: ago(age) })]);
    renderHook(() => usePendingNudges(), { wrapper });
    await waitFor(() => expect(media.audioElements).toHaveLength(1));
    media.audioElements[0].fire("ended");
    await waitFor(() => expect(media.audioElements[0].released).toBe(true));
    await Promise.resolve();
    expect(recordAnswer).toHaveBeenCalledTimes(answers);
  });

  it.each([
    ["task_id null", { task_id: null }],
    ["responded_at set", { task_id: "t1", responded_at: ago(1) }],
  ])("a side task with %s is only spoken", async (_case, overrides) => {
    servePending([nudge("n1", { nudge_type: "side_task", ...overrides })]);
    renderHook(() => usePendingNudges(), { wrapper });
    await waitFor(() => expect(media.audioElements).toHaveLength(1));
    media.audioElements[0].fire("ended");
    await waitFor(() => expect(media.audioElements[0].released).toBe(true));
    expect(recordAnswer).not.toHaveBeenCalled();
  });

  it.each([
    [true, ["nudges", "tasks", "voice-messages"]],
    [false, ["nudges"]],
  ])("an answer with moved %s refetches %j", async (moved, refetched) => {
    vi.mocked(recordAnswer).mockResolvedValue({ moved });
    servePending([nudge("n1", { nudge_type: "side_task", task_id: "t1" })]);
    renderHook(() => usePendingNudges(), { wrapper });
    await waitFor(() => expect(media.audioElements).toHaveLength(1));
    const refetch = vi.spyOn(queryClient, "refetchQueries");
    const invalidate = vi.spyOn(queryClient, "invalidateQueries");
    media.audioElements[0].fire("ended");
    await waitFor(() => expect(refetch).toHaveBeenCalledWith({ queryKey: ["nudges", "pending"] }));
    const keys = [...refetch.mock.calls, ...invalidate.mock.calls].map(([filters]) => filters?.queryKey?.[0]);
    expect([...new Set(keys)].sort()).toEqual([...refetched].sort());
  });

  it("asks for notification permission once when it is undecided, and shows nothing meanwhile", async () => {
    FakeNotification.permission = "default";
    servePending([nudge("n1")]);
    renderHook(() => usePendingNudges(), { wrapper });
    await waitFor(() => expect(media.audioElements).toHaveLength(1));
    expect(FakeNotification.requestPermission).toHaveBeenCalledTimes(1);
    expect(FakeNotification.shown).toEqual([]);
  });

  it("inside the host a resume refetches the pending list at once; the listener goes with the poller", async () => {
    const host = installFakeHost();
    const service = servePending([]);
    const { unmount } = renderHook(() => usePendingNudges(), { wrapper });
    await waitFor(() => expect(host.sent("plugin:event|listen")).toHaveLength(1));
    expect(host.sent("plugin:event|listen")[0]).toMatchObject({ event: "power:resume" });
    const polls = service.sent("GET /nudges/pending").length;
    host.emit("power:resume", null);
    await waitFor(() => expect(service.sent("GET /nudges/pending")).toHaveLength(polls + 1));
    unmount();
    await waitFor(() => expect(host.subscriptions.size).toBe(0));
  });
});
