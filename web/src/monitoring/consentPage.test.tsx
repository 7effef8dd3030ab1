import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { storeRefreshToken } from "../api/session";
import { installFakeHost } from "../testing/fakeHost";
import { deferred, installFakeService, json, type Reply, type Route } from "../testing/fakeService";
import { arriveUntil, useQueryNotificationsInMicrotasks } from "../testing/queryTiming";
import { renderRoutes } from "../testing/renderRoutes";
import { alice } from "../testing/users";
import type { ConsentRecord } from "./consent";

const location = () => screen.getByTestId("location").textContent;

// The Mac step's last part runs on a fake clock; the page's answers must not wait on it.
useQueryNotificationsInMicrotasks();
afterEach(() => vi.useRealTimers());

const undecided: ConsentRecord = {
  monitoring_active: false,
  activity_consent: null,
  activity_consent_version: null,
  current_version: 1,
  activity_consent_at: null,
  needs_decision: true,
};

function signedIn(routes: Record<string, Route>, platform = "linux", hostCommands: Record<string, () => unknown> = {}) {
  storeRefreshToken("rt");
  const host = installFakeHost(
    {
      set_monitoring_enabled: () => null,
      set_watcher_refresh_token: () => null,
      window_names_allowed: () => false,
      ask_for_window_names: () => null,
      "plugin:os|platform": () => platform,
      ...hostCommands,
    },
    { platform },
  );
  const service = installFakeService({
    "POST /auth/refresh": json(200, { access_token: "at" }),
    "GET /auth/me": json(200, alice),
    ...routes,
  });
  return { host, service };
}

describe("RequireConsentDecision", () => {
  it.each(["/", "/tasks", "/profile"])("sends an undecided user from %s to /consent", async (path) => {
    signedIn({ "GET /consent": json(200, undecided) });
    renderRoutes(path);
    await screen.findByRole("heading", { name: "Before you start" });
    expect(location()).toBe("/consent");
  });

  it("shows 'Loading…' while the record loads, and lets the user through when it cannot be loaded", async () => {
    const answer = deferred<Reply>();
    const { service } = signedIn({ "GET /consent": () => answer.promise });
    renderRoutes("/tasks");
    await screen.findByText("Loading…");
    answer.resolve(json(500, { detail: "down" }));
    service.routes["GET /consent"] = json(500, { detail: "down" });
    await waitFor(() => expect(screen.queryByText("Loading…")).not.toBeInTheDocument()); // after the one retry, 1 s later
    expect(location()).toBe("/tasks");
    expect(service.sent("GET /consent")).toHaveLength(2);
  });
});

describe("ConsentPage", () => {
  it.each([
    ["never answered", undecided, "Before you start"],
    [
      "agreed to an older version",
      { ...undecided, activity_consent: true, current_version: 2, activity_consent_version: 1 },
      "We've updated what's recorded",
    ],
    ["agreed with no version on record", { ...undecided, activity_consent: true }, "We've updated what's recorded"],
    [
      "declined an older version",
      { ...undecided, activity_consent: false, current_version: 2, activity_consent_version: 1 },
      "Before you start",
    ],
  ])("%s: the heading reads as the terms say", async (_case, record, heading) => {
    signedIn({ "GET /consent": json(200, record) });
    renderRoutes("/consent");
    await screen.findByRole("heading", { level: 1, name: heading });
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(heading));
  });

  it.each([
    [true, "Turn on activity monitoring"],
    [false, "No thanks — continue without it"],
  ])("granted %s: saves the choice, tells the host and goes to /", async (granted, button) => {
    const { host, service } = signedIn({
      "GET /consent": json(200, undecided),
      "PUT /consent": json(200, { ...undecided, monitoring_active: granted, activity_consent: granted, needs_decision: false }),
    });
    renderRoutes("/consent");
    await userEvent.click(await screen.findByRole("button", { name: button }));
    await waitFor(() => expect(location()).toBe("/"));
    expect(service.sent("PUT /consent").map((request) => request.body)).toEqual([{ granted }]);
    expect(host.sent("set_monitoring_enabled").at(-1)).toEqual({ enabled: granted });
    // Not on a Mac: the host is never asked about window names.
    expect(host.sent("window_names_allowed")).toEqual([]);
  });

  it("a failed save shows its error, disables nothing for good, and the user can choose again", async () => {
    const { service } = signedIn({ "GET /consent": json(200, undecided), "PUT /consent": json(503, { detail: "down" }) });
    renderRoutes("/consent");
    const turnOn = await screen.findByRole("button", { name: "Turn on activity monitoring" });
    await userEvent.click(turnOn);
    await screen.findByText("Couldn't save your choice. Check your connection and try again.");
    expect(location()).toBe("/consent");
    service.routes["PUT /consent"] = json(200, { ...undecided, monitoring_active: true, activity_consent: true, needs_decision: false });
    await userEvent.click(turnOn);
    await waitFor(() => expect(location()).toBe("/"));
  });

  it("on a Mac with window names blocked, turning on shows the window-name step; 'Not now' goes to /", async () => {
    const { host } = signedIn(
      {
        "GET /consent": json(200, undecided),
        "PUT /consent": json(200, { ...undecided, monitoring_active: true, activity_consent: true, needs_decision: false }),
      },
      "macos",
    );
    renderRoutes("/consent");
    await userEvent.click(await screen.findByRole("button", { name: "Turn on activity monitoring" }));
    await screen.findByRole("heading", { name: "One more switch, so I can see window names" });
    expect(screen.getByText("Takes about 10 seconds.")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: /Open the setting/ }));
    await screen.findByText(/Waiting for the switch next to Corvane/);
    expect(host.sent("ask_for_window_names")).toHaveLength(1);
    await userEvent.click(screen.getByRole("button", { name: "Continue without it" }));
    await waitFor(() => expect(location()).toBe("/"));
  });

  it("on a Mac, once names are allowed the step thanks the user and leaves for / 1.5 s later", async () => {
    let namesAllowed = false;
    signedIn(
      {
        "GET /consent": json(200, undecided),
        "PUT /consent": json(200, { ...undecided, monitoring_active: true, activity_consent: true, needs_decision: false }),
      },
      "macos",
      { window_names_allowed: () => namesAllowed },
    );
    renderRoutes("/consent");
    await userEvent.click(await screen.findByRole("button", { name: "Turn on activity monitoring" }));
    await userEvent.click(await screen.findByRole("button", { name: /Open the setting/ }));
    await screen.findByText(/Waiting for the switch next to Corvane/);
    // The 1.5 s are counted on a fake clock from the moment the names are
    // allowed; the opened setting is still asked again every real second.
    vi.useFakeTimers();
    namesAllowed = true;
    const thanks = () => screen.queryByText("Thanks, I can see window names now.");
    await arriveUntil(() => thanks() !== null);
    expect(thanks()).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Continue without it" })).not.toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1_499));
    expect(location()).toBe("/consent");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(location()).toBe("/");
  });
});
