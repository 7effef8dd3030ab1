import { act, render, screen, waitFor } from "@testing-library/react";
import { notifyManager, QueryClientProvider } from "@tanstack/react-query";
import { useQueryNotificationsInMicrotasks } from "../testing/queryTiming";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { storeRefreshToken } from "../api/session";
import { queryClient } from "../app/queryClient";
import { useAuth } from "../auth/AuthProvider";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeService, json, type Route } from "../testing/fakeService";
import { renderWithProviders } from "../testing/renderRoutes";
import { alice } from "../testing/users";
import { useConsent, useSetConsent, type ConsentRecord } from "./consent";
import { getPausedUntil, loadPauseForTests, PAUSE_KEY, pauseWatching, resumeWatching, useEndPauseOnSignOut } from "./watchPause";
import { useWatchStatus } from "./watchStatus";

export function consentRecord(overrides: Partial<ConsentRecord> = {}): ConsentRecord {
  return {
    monitoring_active: true,
    activity_consent: true,
    activity_consent_version: 1,
    current_version: 1,
    activity_consent_at: "2025-03-01T10:00:00Z",
    needs_decision: false,
    ...overrides,
  };
}

/** Lets `ms` pass and the answers due by then arrive. */
const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

let setConsent: ((granted: boolean) => Promise<unknown>) | null = null;

function ConsentUser() {
  useConsent();
  const change = useSetConsent();
  setConsent = change.mutateAsync;
  const status = useWatchStatus();
  return <output data-testid="status">{JSON.stringify(status ?? null)}</output>;
}

const status = () => JSON.parse(screen.getByTestId("status").textContent!) as unknown;

function renderConsentUser() {
  return render(
    <QueryClientProvider client={queryClient}>
      <ConsentUser />
    </QueryClientProvider>,
  );
}

function setUp(routes: Record<string, Route>, running: () => unknown = () => true) {
  const host = installFakeHost({ set_monitoring_enabled: () => null, get_watcher_running: () => running() });
  const service = installFakeService(routes);
  const switchCalls = () => host.sent("set_monitoring_enabled").map((args) => args.enabled);
  return { host, service, switchCalls };
}

useQueryNotificationsInMicrotasks();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-05-04T09:00:00Z"));
});
afterEach(() => {
  vi.useRealTimers();
  setConsent = null;
});

describe("host switch", () => {
  it.each([
    ["active, no pause", consentRecord(), null, [true]],
    ["not active", consentRecord({ monitoring_active: false }), null, [false]],
    ["active, a pause stored for later", consentRecord(), 60_000, [false]],
    ["active, a stored pause that has passed", consentRecord(), -1, [true]],
  ])("%s", async (_case, record, storedPauseOffset, expected) => {
    if (storedPauseOffset !== null) localStorage.setItem(PAUSE_KEY, String(Date.now() + storedPauseOffset));
    loadPauseForTests();
    const { switchCalls } = setUp({ "GET /consent": json(200, record) });
    renderConsentUser();
    await pass();
    expect(switchCalls()).toEqual(expected);
  });

  it("a stored pause that has passed stays in storage until the next change", async () => {
    localStorage.setItem(PAUSE_KEY, String(Date.now() - 1));
    loadPauseForTests();
    expect(getPausedUntil()).toBeNull();
    expect(localStorage.getItem(PAUSE_KEY)).not.toBeNull();
  });

  it("pausing for 30 minutes switches off at once and on again when it runs out, with no snooze request then", async () => {
    const { switchCalls, service } = setUp({
      "GET /consent": json(200, consentRecord()),
      "POST /nudges/snooze": json(204),
      "DELETE /nudges/snooze": json(204),
    });
    renderConsentUser();
    await pass();
    act(() => pauseWatching(30));
    await pass();
    expect(switchCalls()).toEqual([true, false]);
    expect(service.sent("POST /nudges/snooze").map((request) => request.body)).toEqual([{ minutes: 30 }]);
    expect(localStorage.getItem(PAUSE_KEY)).toBe(String(Date.now() + 30 * 60_000));
    expect(status()).toEqual({ state: "paused", until: Date.now() + 30 * 60_000 });

    await pass(30 * 60_000 - 1);
    expect(switchCalls()).toEqual([true, false]);
    await pass(1);
    expect(switchCalls()).toEqual([true, false, true]);
    expect(localStorage.getItem(PAUSE_KEY)).toBeNull();
    expect(service.sent("DELETE /nudges/snooze")).toHaveLength(0);
    expect(service.sent("POST /nudges/snooze")).toHaveLength(1);
  });

  it("resuming ends the pause and tells the service; without a pause it does nothing", async () => {
    const { switchCalls, service } = setUp({
      "GET /consent": json(200, consentRecord()),
      "POST /nudges/snooze": json(500, { detail: "down" }),
      "DELETE /nudges/snooze": json(204),
    });
    renderConsentUser();
    await pass();
    act(() => resumeWatching());
    expect(service.sent("DELETE /nudges/snooze")).toHaveLength(0);
    act(() => pauseWatching(30)); // its failing snooze request changes nothing
    await pass();
    expect(getPausedUntil()).not.toBeNull();
    act(() => resumeWatching());
    await pass();
    expect(switchCalls()).toEqual([true, false, true]);
    expect(service.sent("DELETE /nudges/snooze")).toHaveLength(1);
  });

  it("turning consent off during a pause ends it and never switches the watcher on", async () => {
    const { switchCalls, service } = setUp({
      "GET /consent": json(200, consentRecord()),
      "PUT /consent": json(200, consentRecord({ monitoring_active: false, activity_consent: false })),
      "POST /nudges/snooze": json(204),
      "DELETE /nudges/snooze": json(204),
    });
    renderConsentUser();
    await pass();
    act(() => pauseWatching(30));
    await pass();
    // Outside act() and on real timers React renders as in the page, where
    // the pause store's change can render before the query cache tells its
    // observers of the new record.
    vi.useRealTimers();
    notifyManager.setScheduler((callback) => setTimeout(callback, 0));
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      await setConsent!(false);
      await waitFor(() => expect(status()).toEqual({ state: "off" }));
    } finally {
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = true;
    }
    expect(switchCalls()).toEqual([true, false]);
    expect(getPausedUntil()).toBeNull();
    expect(service.sent("PUT /consent").map((request) => request.body)).toEqual([{ granted: false }]);
    expect(service.sent("DELETE /nudges/snooze")).toHaveLength(1);
  });

  it("turning consent on stores the new record, switches on and reloads pending nudges", async () => {
    const { switchCalls } = setUp({
      "GET /consent": json(200, consentRecord({ monitoring_active: false, needs_decision: true })),
      "PUT /consent": json(200, consentRecord()),
    });
    renderConsentUser();
    await pass();
    queryClient.setQueryData(["nudges", "pending"], []);
    await act(async () => {
      await setConsent!(true);
    });
    expect(switchCalls()).toEqual([false, true]);
    expect(queryClient.getQueryData(["consent"])).toEqual(consentRecord());
    expect(queryClient.getQueryState(["nudges", "pending"])?.isInvalidated).toBe(true);
  });

  it("a failed consent change keeps the record, the pause and the switch", async () => {
    const { switchCalls } = setUp({
      "GET /consent": json(200, consentRecord()),
      "PUT /consent": json(503, { detail: "down" }),
      "POST /nudges/snooze": json(204),
    });
    renderConsentUser();
    await pass();
    act(() => pauseWatching(30));
    await pass();
    await act(async () => {
      await expect(setConsent!(false)).rejects.toThrow("503");
    });
    expect(getPausedUntil()).not.toBeNull();
    expect(switchCalls()).toEqual([true, false]);
    expect(queryClient.getQueryData(["consent"])).toEqual(consentRecord());
  });

  it("a consent record that cannot be loaded leaves the switch alone and gives no watch state", async () => {
    const { switchCalls, service } = setUp({ "GET /consent": json(500, { detail: "down" }) });
    renderConsentUser();
    await pass(5_000);
    // The load and its retry, then the load of its own 2 s later and its retry.
    expect(service.sent("GET /consent")).toHaveLength(4);
    expect(switchCalls()).toEqual([]);
    expect(status()).toBeNull();
  });

  it("signing out ends the pause of the user who set it", async () => {
    installFakeHost({ set_monitoring_enabled: () => null, set_watcher_refresh_token: () => null, clear_watcher_refresh_token: () => null });
    storeRefreshToken("rt");
    installFakeService({
      "POST /auth/refresh": json(200, { access_token: "at" }),
      "GET /auth/me": json(200, alice),
      "POST /nudges/snooze": json(204),
    });
    let logout: (() => void) | null = null;
    function SignedIn() {
      useEndPauseOnSignOut();
      const auth = useAuth();
      logout = auth.logout;
      return <span>{auth.user?.id ?? "nobody"}</span>;
    }
    renderWithProviders(<SignedIn />);
    await pass();
    expect(screen.getByText(alice.id)).toBeInTheDocument();
    act(() => pauseWatching(30));
    act(() => logout!());
    await pass();
    expect(getPausedUntil()).toBeNull();
    expect(localStorage.getItem(PAUSE_KEY)).toBeNull();
  });
});

describe("watch state", () => {
  it("reads watching, not running, before the first answer of the watcher poll", async () => {
    setUp({ "GET /consent": json(200, consentRecord()) }, () => new Promise(() => undefined));
    renderConsentUser();
    await pass(1_000);
    expect(status()).toEqual({ state: "watching", running: false });
  });

  it("polls at once, then every 2 s while the watcher is stopped and every 15 s while it runs or the call fails", async () => {
    let answer: unknown = false;
    const { host } = setUp({ "GET /consent": json(200, consentRecord()) }, () => answer);
    const polls = () => host.sent("get_watcher_running").length;
    renderConsentUser();
    await pass();
    expect(polls()).toBe(1);
    await pass(2_000);
    expect(polls()).toBe(2);
    answer = true;
    await pass(2_000);
    expect(polls()).toBe(3);
    expect(status()).toEqual({ state: "watching", running: true });
    await pass(14_999);
    expect(polls()).toBe(3);
    await pass(1);
    expect(polls()).toBe(4);
  });

  it("turns lost after 20 s of stopped answers without a break; a failed call in between restarts the count", async () => {
    let answer: unknown = false;
    setUp({ "GET /consent": json(200, consentRecord()) }, () => answer);
    renderConsentUser();
    await pass();
    await pass(19_999);
    expect(status()).toEqual({ state: "watching", running: false });
    answer = null; // a failed call counts as running
    await pass(1);
    expect(status()).toEqual({ state: "watching", running: true });
    answer = false;
    await pass(15_000);
    expect(status()).toEqual({ state: "watching", running: false });
    await pass(19_999);
    expect(status()).toEqual({ state: "watching", running: false });
    await pass(1);
    expect(status()).toEqual({ state: "lost" });
  });

  it("a pause stops the poll and clears lost; monitoring off reads off", async () => {
    const { host } = setUp(
      { "GET /consent": json(200, consentRecord()), "POST /nudges/snooze": json(204), "DELETE /nudges/snooze": json(204) },
      () => false,
    );
    renderConsentUser();
    await pass();
    await pass(20_000);
    expect(status()).toEqual({ state: "lost" });
    act(() => pauseWatching(30));
    await pass();
    const pollsWhilePaused = host.sent("get_watcher_running").length;
    await pass(60_000);
    expect(host.sent("get_watcher_running")).toHaveLength(pollsWhilePaused);
    expect(status()).toMatchObject({ state: "paused" });
    act(() => resumeWatching());
    await pass();
    expect(status()).toEqual({ state: "watching", running: false });
  });
});
