import { act, fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { storeRefreshToken } from "../api/session";
import { queryClient } from "../app/queryClient";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeService, json, type Route } from "../testing/fakeService";
import { makeTask } from "../tasks/testData";
import { arriveUntil, useQueryNotificationsInMicrotasks } from "../testing/queryTiming";
import { renderWithProviders } from "../testing/renderRoutes";
import { usePinnedTimeZone } from "../testing/timeZone";
import { alice } from "../testing/users";
import { markTourSeen } from "../tour/seenMarker";
import type { ConsentRecord } from "./consent";
import { WatchIndicator } from "./WatchIndicator";
import { WindowNamesHelper } from "./WindowNamesHelper";

useQueryNotificationsInMicrotasks();
usePinnedTimeZone("UTC");

const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const location = () => screen.getByTestId("location").textContent;

const consent = (monitoring_active: boolean): ConsentRecord => ({
  monitoring_active,
  activity_consent: monitoring_active,
  activity_consent_version: 1,
  current_version: 1,
  activity_consent_at: "2026-05-01T10:00:00Z",
  needs_decision: false,
});

function signedIn(routes: Record<string, Route>, host: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  storeRefreshToken("rt");
  const fakeHost = installFakeHost({
    set_monitoring_enabled: () => null,
    set_watcher_refresh_token: () => null,
    get_watcher_running: () => true,
    ...host,
  });
  const service = installFakeService({
    "POST /auth/refresh": json(200, { access_token: "at" }),
    "GET /auth/me": json(200, alice),
    "GET /tasks": json(200, []),
    "GET /activity/recent": json(200, []),
    "POST /nudges/snooze": json(204),
    "DELETE /nudges/snooze": json(204),
    ...routes,
  });
  return { host: fakeHost, service };
}

/** The pill's visible text: the sentence or the status line, whichever is exposed. */
const pillText = () =>
  [...screen.getByTitle("What Corvane can see").querySelectorAll(":scope > span:not([aria-hidden='true'])")]
    .map((element) => element.textContent)
    .join("")
    .replace(/\s/g, " ");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-05-04T09:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("WatchIndicator", () => {
  it("says once per load what it sees for 5 s, naming the task in progress, then shows the status line", async () => {
    signedIn({
      "GET /consent": json(200, consent(true)),
      "GET /tasks": json(200, [makeTask({ title: "Write the launch plan", status: "in_progress", updated_at: "2026-05-04T08:00:00Z" })]),
    });
    const view = renderWithProviders(<WatchIndicator />, "/profile");
    await arriveUntil(() => screen.queryByTitle("What Corvane can see") !== null && pillText().startsWith("I can see"));
    expect(pillText()).toBe("I can see which window you're in, to keep you on Write the launch plan.");
    await pass(4_999);
    expect(pillText()).toContain("to keep you on");
    await pass(1);
    expect(pillText()).toBe("Keeping watch");
    view.unmount();
    renderWithProviders(<WatchIndicator />, "/profile");
    await pass();
    expect(pillText()).toBe("Keeping watch");
  });

  it("holds the sentence back while the tour is about to start on /", async () => {
    signedIn({ "GET /consent": json(200, consent(true)) });
    renderWithProviders(<WatchIndicator />, "/");
    await pass();
    expect(pillText()).toBe("Keeping watch · nothing in progress");
  });

  it("pausing while the sentence shows hides it at once and reads 'Paused until' with the local time", async () => {
    markTourSeen(alice.id);
    signedIn({ "GET /consent": json(200, consent(true)) });
    renderWithProviders(<WatchIndicator />, "/");
    await arriveUntil(() => screen.queryByTitle("What Corvane can see") !== null && pillText().startsWith("I can see"));
    expect(pillText()).toBe("I can see which window you're in, so I can tell when you drift.");
    fireEvent.click(screen.getByTitle("What Corvane can see"));
    await pass();
    fireEvent.click(screen.getByRole("button", { name: "Pause for 30 min" }));
    await pass();
    expect(pillText()).toBe("Paused until 9:30 AM");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("the off sentence and status line; the popover turns monitoring on and closes", async () => {
    const { service } = signedIn({ "GET /consent": json(200, consent(false)), "PUT /consent": json(200, consent(true)) });
    renderWithProviders(<WatchIndicator />, "/profile");
    await pass();
    expect(pillText()).toBe("Watching is off. I can keep your tasks, but I can't keep you on them.");
    await pass(5_000);
    expect(pillText()).toBe("Not watching · Turn on");
    fireEvent.click(screen.getByTitle("What Corvane can see"));
    await pass();
    expect(screen.getByRole("dialog", { name: "Activity monitoring" })).toHaveTextContent("Watching is off");
    fireEvent.click(screen.getByRole("button", { name: "Turn on" }));
    await pass();
    expect(service.sent("PUT /consent").map((request) => request.body)).toEqual([{ granted: true }]);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("a failed turn-off keeps the popover open with its note", async () => {
    markTourSeen(alice.id);
    signedIn({ "GET /consent": json(200, consent(true)), "PUT /consent": json(503, { detail: "down" }) });
    renderWithProviders(<WatchIndicator />, "/");
    await pass();
    fireEvent.click(screen.getByTitle("What Corvane can see"));
    await pass();
    fireEvent.click(screen.getByRole("button", { name: "Turn off" }));
    await pass();
    expect(screen.getByRole("dialog")).toHaveTextContent("Couldn't save that — try again.");
  });

  it("lost: 'Start it again' sends the switch on even though on was the last value sent", async () => {
    const { host } = signedIn({ "GET /consent": json(200, consent(true)) }, { get_watcher_running: () => false });
    renderWithProviders(<WatchIndicator />, "/profile");
    await pass();
    await pass(20_000);
    expect(pillText()).toBe("Lost sight of your desktop · Fix");
    fireEvent.click(screen.getByTitle("What Corvane can see"));
    await pass();
    fireEvent.click(screen.getByRole("button", { name: "Start it again" }));
    await pass();
    expect(host.sent("set_monitoring_enabled")).toEqual([{ enabled: true }, { enabled: true }]);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("shows the latest qualifying reading; Escape, a press outside and the profile link close the popover", async () => {
    signedIn({
      "GET /consent": json(200, consent(true)),
      "GET /activity/recent": json(200, [
        { process_name: "Corvane.exe", window_title: "Corvane", is_locked: false, recorded_at: "2026-05-04T08:59:00Z" },
        { process_name: "chrome.exe", window_title: "", is_locked: false, recorded_at: "2026-05-04T08:51:00Z" },
      ]),
    });
    renderWithProviders(<WatchIndicator />, "/tasks");
    await pass();
    const pill = screen.getByTitle("What Corvane can see");
    fireEvent.click(pill);
    await pass();
    expect(pill).toHaveAttribute("aria-expanded", "true");
    expect(screen.getByText(/Just before this/).textContent).toBe("Just before this: Chrome");
    fireEvent.keyDown(document, { key: "Escape" });
    await pass();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    fireEvent.click(pill);
    await pass();
    fireEvent.mouseDown(document.body);
    await pass();
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    fireEvent.click(pill);
    await pass();
    fireEvent.click(screen.getByRole("link", { name: "Full details in Profile" }));
    await pass();
    expect(location()).toBe("/profile");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("renders nothing while the consent record cannot be had", async () => {
    signedIn({ "GET /consent": json(500, { detail: "down" }) });
    renderWithProviders(<WatchIndicator />, "/profile");
    await pass(5_000);
    expect(screen.queryByTitle("What Corvane can see")).not.toBeInTheDocument();
  });
});

describe("WindowNamesHelper", () => {
  it("waits for the switch, thanks the user and closes its window 2.5 s later", async () => {
    let allowed: unknown = false;
    const host = installFakeHost(
      { window_names_allowed: () => allowed, close_window_names_helper: () => null },
      { label: "window-names", platform: "macos" },
    );
    render(
      <QueryClientProvider client={queryClient}>
        <WindowNamesHelper />
      </QueryClientProvider>,
    );
    await pass();
    expect(document.documentElement).toHaveAttribute("data-shell", "desktop");
    expect(screen.getByText("Waiting for the switch…")).toBeInTheDocument();
    await pass(2_000);
    expect(host.sent("window_names_allowed")).toHaveLength(3);
    allowed = true;
    await pass(1_000);
    expect(screen.getByRole("heading", { name: "Thanks, I can see window names now" })).toBeInTheDocument();
    await pass(2_499);
    expect(host.sent("close_window_names_helper")).toHaveLength(0);
    await pass(1);
    expect(host.sent("close_window_names_helper")).toHaveLength(1);
    await pass(5_000);
    expect(host.sent("window_names_allowed")).toHaveLength(4);
  });
});
