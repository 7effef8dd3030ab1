import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { storeRefreshToken } from "../api/session";
import { queryClient } from "../app/queryClient";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeService, json, type Reply } from "../testing/fakeService";
import { arriveUntil, useQueryNotificationsInMicrotasks } from "../testing/queryTiming";
import { renderRoutes } from "../testing/renderRoutes";
import { alice } from "../testing/users";
import { markTourSeen } from "../tour/seenMarker";
import { consentRetryIn, consentRetryOnMountDue, type ConsentRecord } from "./consent";

useQueryNotificationsInMicrotasks();

const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const location = () => screen.getByTestId("location").textContent;
const pill = () => screen.queryByTitle("What Corvane can see");
const monitoringSection = () => screen.getByRole("heading", { name: "Activity monitoring" }).closest("section")!;

/** Signed in on the desktop shell; GET /consent gives the answers in turn, then keeps the last. */
function signedIn(consentAnswers: Reply[]) {
  storeRefreshToken("rt");
  markTourSeen(alice.id);
  const host = installFakeHost({
    set_monitoring_enabled: () => null,
    set_watcher_refresh_token: () => null,
    get_watcher_running: () => true,
  });
  let answered = 0;
  const service = installFakeService({
    "POST /auth/refresh": json(200, { access_token: "at" }),
    "GET /auth/me": json(200, alice),
    "GET /tasks": json(200, []),
    "GET /goals": json(200, []),
    "GET /consent": () => consentAnswers[Math.min(answered++, consentAnswers.length - 1)],
  });
  return { consentLoads: () => service.sent("GET /consent").length, switchSent: () => host.sent("set_monitoring_enabled") };
}

const down = json(500, { detail: "down" });
const monitoringOn: ConsentRecord = {
  monitoring_active: true,
  activity_consent: true,
  activity_consent_version: 1,
  current_version: 1,
  activity_consent_at: "2026-05-01T10:00:00Z",
  needs_decision: false,
};

const consentFailed = () => queryClient.getQueryState(["consent"])?.status === "error";

/** Waits for load number `load` to be sent, lets its one retry come a second later, and waits for that to fail. */
async function loadAndRetryFail(consentLoads: () => number, load: number) {
  await arriveUntil(() => consentLoads() >= load);
  await pass(1_000);
  await arriveUntil(() => consentLoads() >= load + 1 && consentFailed());
}

/** Follows the header's profile link or the profile's way back. */
async function goTo(link: "Profile and settings" | "Back to tasks", path: string) {
  fireEvent.click(link === "Back to tasks" ? screen.getByRole("link", { name: link }) : screen.getByTitle(link));
  await pass();
  expect(location()).toBe(path);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-05-04T09:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("a failed consent load", () => {
  it.each([
    ["no failure yet", 0, 0, true],
    ["1.999 s after the first failure", 1, 1_999, false],
    ["2 s after the first failure", 1, 2_000, true],
    ["3.999 s after the second", 2, 3_999, false],
    ["4 s after the second", 2, 4_000, true],
    ["59.999 s after the tenth", 10, 59_999, false],
    ["60 s after the tenth: the wait stops growing", 10, 60_000, true],
  ])("a mounting screen loads again when due: %s", (_case, failedLoads, since, due) => {
    expect(consentRetryOnMountDue(failedLoads, 1_000_000, 1_000_000 + since)).toBe(due);
  });

  it("is loaded again when a screen that needs it mounts, and the pill comes back", async () => {
    const { consentLoads } = signedIn([down, down, json(200, monitoringOn)]);
    renderRoutes("/");
    // The load and its one retry a second later fail; the header's pill mounts right after.
    await loadAndRetryFail(consentLoads, 1);
    expect(consentLoads()).toBe(2);
    expect(screen.getByTitle("Profile and settings")).toBeInTheDocument();
    expect(pill()).not.toBeInTheDocument();

    await pass(2_000);
    await goTo("Profile and settings", "/profile");
    await arriveUntil(() => pill() !== null);
    expect(consentLoads()).toBe(3);
    expect(pill()).toBeInTheDocument();
    expect(within(monitoringSection()).getByText("On — your active window is being recorded")).toBeInTheDocument();
    expect(within(monitoringSection()).getAllByRole("button", { name: "Turn off" })[0]).toBeEnabled();
  });

  it("keeps what is shown while another load runs, backs off between them, and 'Try again' always loads", async () => {
    const { consentLoads } = signedIn([down]);
    renderRoutes("/profile");
    await loadAndRetryFail(consentLoads, 1);
    expect(consentLoads()).toBe(2);
    const failure = () => within(monitoringSection()).queryByText(/Couldn't check whether monitoring is on/);
    expect(failure()).toBeInTheDocument();

    // Too soon after the failure: moving between screens asks nothing.
    await goTo("Back to tasks", "/");
    await goTo("Profile and settings", "/profile");
    expect(consentLoads()).toBe(2);

    // Two seconds on, the profile mounting loads again; the page stays as it was meanwhile.
    await pass(2_000);
    await goTo("Back to tasks", "/");
    await goTo("Profile and settings", "/profile");
    await arriveUntil(() => consentLoads() === 3);
    expect(failure()).toBeInTheDocument();
    expect(screen.queryByText("Loading…")).not.toBeInTheDocument();
    await loadAndRetryFail(consentLoads, 3);
    expect(consentLoads()).toBe(4);

    // The second failed load doubles the wait to 4 s.
    await pass(3_999);
    await goTo("Back to tasks", "/");
    await goTo("Profile and settings", "/profile");
    expect(consentLoads()).toBe(4);

    // The user's own retry does not wait, and shows the check running.
    fireEvent.click(within(monitoringSection()).getByRole("button", { name: "Try again" }));
    await arriveUntil(() => consentLoads() === 5);
    expect(within(monitoringSection()).getByText("Checking whether monitoring is on…")).toBeInTheDocument();
    await loadAndRetryFail(consentLoads, 5);
    expect(consentLoads()).toBe(6);
    expect(failure()).toBeInTheDocument();
    expect(within(monitoringSection()).getByRole("button", { name: "Try again" })).toBeEnabled();
  });
});

describe("a consent record that never loaded is loaded again by itself", () => {
  const failedAt = 1_000_000;
  const failed = (errorUpdateCount: number) =>
    ({ status: "error", data: undefined, fetchStatus: "idle", errorUpdateCount, errorUpdatedAt: failedAt }) as const;
  it.each([
    ["right after the first failure", failed(1), 0, 2_000],
    ["1.5 s after the first failure: the rest of the wait", failed(1), 1_500, 500],
    ["past the wait (the page was hidden): at once", failed(1), 9_000, 1],
    ["right after the third failure", failed(3), 0, 8_000],
    ["right after the tenth failure: the wait stops growing", failed(10), 0, 60_000],
    ["while a load runs: nothing to time", { ...failed(1), fetchStatus: "fetching" }, 0, false],
    ["once loaded: never", { ...failed(0), status: "success", data: monitoringOn }, 0, false],
    ["a later failure with the record in hand: never", { ...failed(2), status: "error", data: monitoringOn, errorUpdateCount: 2 }, 0, false],
  ] as const)("%s", (_case, state, since, retryIn) => {
    expect(consentRetryIn(state, failedAt + since)).toBe(retryIn);
  });

  it("a user who stays on the board gets the pill and the host switch after the back-off", async () => {
    const { consentLoads, switchSent } = signedIn([down, down, json(200, monitoringOn)]);
    renderRoutes("/");
    await loadAndRetryFail(consentLoads, 1);
    expect(consentLoads()).toBe(2);
    expect(pill()).not.toBeInTheDocument();
    expect(switchSent()).toEqual([]);

    await pass(1_999);
    expect(consentLoads()).toBe(2);
    await pass(1);
    await arriveUntil(() => pill() !== null);
    expect(consentLoads()).toBe(3);
    expect(location()).toBe("/");
    expect(switchSent()).toEqual([{ enabled: true }]);
  });

  it("on the profile, retries 2 s doubling to 60 s apart, keeping the failure shown meanwhile", async () => {
    const { consentLoads } = signedIn([down]);
    renderRoutes("/profile");
    await loadAndRetryFail(consentLoads, 1);
    const status = () => within(monitoringSection()).getByText(/monitoring is on/).textContent;
    expect(status()).toMatch(/^Couldn't check whether monitoring is on\./);

    let loads = consentLoads();
    for (const wait of [2_000, 4_000, 8_000, 16_000, 32_000, 60_000, 60_000]) {
      await pass(wait - 1);
      expect([wait, consentLoads()]).toEqual([wait, loads]);
      await pass(1);
      await arriveUntil(() => consentLoads() === loads + 1);
      // The automatic load runs behind the failure: no "Checking…" in its place.
      expect(status()).toMatch(/^Couldn't check whether monitoring is on\./);
      await loadAndRetryFail(consentLoads, loads + 1);
      loads = consentLoads();
    }
    expect(loads).toBe(16);
  });

  it("is not retried while no screen that needs it is open", async () => {
    const { consentLoads } = signedIn([down]);
    const { unmount } = renderRoutes("/");
    await loadAndRetryFail(consentLoads, 1);
    unmount();
    await pass(300_000);
    expect(consentLoads()).toBe(2);
  });
});
