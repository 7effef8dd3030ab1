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
import { consentRetryOnMountDue, type ConsentRecord } from "./consent";

useQueryNotificationsInMicrotasks();

const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const location = () => screen.getByTestId("location").textContent;
const pill = () => screen.queryByTitle("What Corvane can see");
const monitoringSection = () => screen.getByRole("heading", { name: "Activity monitoring" }).closest("section")!;

/** Signed in on the desktop shell; GET /consent gives the answers in turn, then keeps the last. */
function signedIn(consentAnswers: Reply[]) {
  storeRefreshToken("rt");
  markTourSeen(alice.id);
  installFakeHost({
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
  return { consentLoads: () => service.sent("GET /consent").length };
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
