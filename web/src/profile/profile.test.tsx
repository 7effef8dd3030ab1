import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { getStoredRefreshToken, storeRefreshToken } from "../api/session";
import { getPausedUntil, pauseWatching } from "../monitoring/watchPause";
import { installFakeHost, type CommandHandler } from "../testing/fakeHost";
import { deferred, installFakeService, json, type Reply, type Route } from "../testing/fakeService";
import { renderRoutes } from "../testing/renderRoutes";
import { usePinnedTimeZone } from "../testing/timeZone";
import { alice } from "../testing/users";
import { markTourSeen } from "../tour/seenMarker";
import { exportFileName } from "./exportData";

// Two hours ahead of UTC all year.
usePinnedTimeZone("Etc/GMT-2");

const location = () => screen.getByTestId("location").textContent;

const consentOn = {
  monitoring_active: true,
  activity_consent: true,
  activity_consent_version: 1,
  current_version: 1,
  activity_consent_at: "2026-05-01T10:00:00Z",
  needs_decision: false,
};

function openProfile(routes: Record<string, Route> = {}, host: Record<string, CommandHandler> | false = {}) {
  storeRefreshToken("rt");
  markTourSeen(alice.id);
  const service = installFakeService({
    "POST /auth/refresh": json(200, { access_token: "at" }),
    "GET /auth/me": json(200, alice),
    "GET /consent": json(200, consentOn),
    ...routes,
  });
  const fakeHost =
    host === false
      ? null
      : installFakeHost({
          set_monitoring_enabled: () => null,
          set_watcher_refresh_token: () => null,
          clear_watcher_refresh_token: () => null,
          get_watcher_running: () => true,
          stay_awake_supported: () => true,
          get_stay_awake_enabled: () => true,
          set_stay_awake_enabled: () => null,
          ...host,
        });
  renderRoutes("/profile");
  return { service, host: fakeHost };
}

const section = async (title: string) => (await screen.findByRole("heading", { name: title })).closest("section") as HTMLElement;

describe("export", () => {
  it.each([
    ["00:30 local, two hours ahead of UTC, is the day before in UTC", [2026, 4, 4, 0, 30], "corvane-export-2026-05-03.json"],
    ["02:00 local is the same day in UTC", [2026, 4, 4, 2, 0], "corvane-export-2026-05-04.json"],
    ["01:59 local on New Year's Day is still the old year", [2027, 0, 1, 1, 59], "corvane-export-2026-12-31.json"],
  ] as const)("file name: %s", (_case, [year, month, day, hour, minute], expected) => {
    expect(exportFileName(new Date(year, month, day, hour, minute))).toBe(expected);
    expect(expected).toHaveLength(30);
  });

  it("inside the host saves through save_export, shows the returned path, and a refusal as a failure", async () => {
    const exported = { tasks: [{ id: "t1" }], user: { email: alice.email } };
    let saved = 0;
    const { host } = openProfile(
      { "GET /export": json(200, exported) },
      {
        save_export: (args) => {
          saved++;
          if (saved === 3) throw "too many exports with this name in the Downloads folder";
          return `/home/alice/Downloads/${saved === 1 ? args.fileName : "corvane-export-x (1).json"}`;
        },
      },
    );
    const data = await section("Your data");
    await userEvent.click(within(data).getByRole("button", { name: "Export my data" }));
    const name = exportFileName(new Date());
    await within(data).findByText(`Saved to /home/alice/Downloads/${name}`);
    expect(host!.sent("save_export")).toEqual([{ fileName: name, contents: JSON.stringify(exported, null, 2) }]);
    await userEvent.click(within(data).getByRole("button", { name: "Export my data" }));
    await within(data).findByText("Saved to /home/alice/Downloads/corvane-export-x (1).json");

    await userEvent.click(within(data).getByRole("button", { name: "Export my data" }));
    await within(data).findByText("Export failed — try again");
  });

  it("outside the host downloads a JSON file in the browser", async () => {
    const createObjectURL = vi.fn((_blob: Blob) => "blob:export");
    const revokeObjectURL = vi.fn();
    vi.stubGlobal("URL", Object.assign(URL, { createObjectURL, revokeObjectURL }));
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    openProfile({ "GET /export": json(200, { a: 1 }) }, false);
    const data = await section("Your data");
    await userEvent.click(within(data).getByRole("button", { name: "Export my data" }));
    await within(data).findByText("Export downloaded");
    expect(clicked[0].download).toBe(exportFileName(new Date()));
    expect(clicked[0].isConnected).toBe(false);
    expect(createObjectURL.mock.calls[0][0].type).toBe("application/json");
    await waitFor(() => expect(revokeObjectURL).toHaveBeenCalledWith("blob:export"));
  });

  it("a failing service shows the failure, not its text", async () => {
    openProfile({ "GET /export": json(500, { detail: "database on fire" }) });
    const data = await section("Your data");
    await userEvent.click(within(data).getByRole("button", { name: "Export my data" }));
    await within(data).findByText("Export failed — try again");
    expect(screen.queryByText(/database on fire/)).not.toBeInTheDocument();
  });
});

describe("dates", () => {
  it.each([
    ["readable times show as local dates", "2025-01-02T23:30:00Z", "2026-05-01T10:00:00Z", "1/3/2025", "Last changed 5/1/2026"],
    ["unreadable times show no date", "not a time", "soon", "", null],
  ])("%s: Joined and Last changed", async (_case, createdAt, changedAt, joined, lastChanged) => {
    openProfile({
      "GET /auth/me": json(200, { ...alice, created_at: createdAt }),
      "GET /consent": json(200, { ...consentOn, activity_consent_at: changedAt }),
    });
    const account = await section("Account");
    const monitoring = await section("Activity monitoring");
    await within(monitoring).findByText("On — your active window is being recorded");
    expect(within(account).getByText("Joined").nextElementSibling?.textContent).toBe(joined);
    expect(within(monitoring).queryByText(/^Last changed/)?.textContent ?? null).toBe(lastChanged);
    expect(document.body.textContent).not.toContain("Invalid Date");
  });
});

describe("display name and password", () => {
  it("a name of only spaces is sent as null; the answer becomes the user", async () => {
    const { service } = openProfile({ "PATCH /auth/me": json(200, { ...alice, display_name: null }) });
    const field = await screen.findByPlaceholderText("Your name");
    await userEvent.clear(field);
    await userEvent.type(field, "   ");
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Profile updated");
    expect(service.sent("PATCH /auth/me").map((request) => request.body)).toEqual([{ display_name: null }]);
    expect(field).toHaveValue("   ");
    service.routes["PATCH /auth/me"] = json(500, {});
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Failed to update profile");
  });

  async function changePassword(current: string, next: string, confirm: string) {
    const form = await section("Change password");
    await userEvent.type(within(form).getByLabelText("Current password"), current);
    await userEvent.type(within(form).getByLabelText("New password"), next);
    await userEvent.type(within(form).getByLabelText("Confirm new password"), confirm);
    await userEvent.click(within(form).getByRole("button", { name: "Update password" }));
    return form;
  }

  it.each([
    ["too short", "short77", "short77", "New password must be at least 8 characters"],
    ["not matching", "longenough1", "longenough2", "New passwords don't match"],
  ])("a new password %s is refused without a request", async (_case, next, confirm, error) => {
    const { service } = openProfile();
    const form = await changePassword("old-password", next, confirm);
    await within(form).findByText(error);
    expect(service.sent("POST /auth/me/password")).toHaveLength(0);
  });

  it.each<[string, Reply, string]>([
    ["a wrong current password", json(400, { detail: "Incorrect password" }), "Current password is incorrect"],
    ["any other failure", json(503, { detail: "down" }), "Failed to change password"],
  ])("%s", async (_case, reply, error) => {
    openProfile({ "POST /auth/me/password": reply });
    const form = await changePassword("old-password", "new-password", "new-password");
    await within(form).findByText(error);
  });

  it("success without a new token keeps the stored one; with one, stores it and hands it to the watcher", async () => {
    const { service, host } = openProfile({ "POST /auth/me/password": json(200, {}) });
    let form = await changePassword("old-password", "new-password", "new-password");
    await within(form).findByText("Password updated");
    expect(getStoredRefreshToken()).toBe("rt");
    expect(within(form).getByLabelText("Current password")).toHaveValue("");
    expect(service.sent("POST /auth/me/password")[0].body).toEqual({ current_password: "old-password", new_password: "new-password" });

    service.routes["POST /auth/me/password"] = json(200, { refresh_token: "rt-2" });
    form = await changePassword("new-password", "newer-password", "newer-password");
    await waitFor(() => expect(getStoredRefreshToken()).toBe("rt-2"));
    await waitFor(() => expect(host!.sent("set_watcher_refresh_token").at(-1)).toEqual({ token: "rt-2" }));
  });
});

describe("activity monitoring", () => {
  it("without the consent record it cannot tell, and says so; the user can retry", async () => {
    // The guard lets the user through once the load has failed after its retry.
    const { service } = openProfile({ "GET /consent": json(500, { detail: "down" }) });
    const monitoring = await section("Activity monitoring");
    expect(within(monitoring).getByText(/Couldn't check whether monitoring is on/)).toBeInTheDocument();
    expect(within(monitoring).queryByText("Off — nothing is being recorded")).not.toBeInTheDocument();
    expect(within(monitoring).getByRole("button", { name: "Turn on" })).toBeDisabled();
    const answer = deferred<Reply>();
    service.routes["GET /consent"] = () => answer.promise;
    await userEvent.click(within(monitoring).getByRole("button", { name: "Try again" }));
    await within(monitoring).findByText("Checking whether monitoring is on…");
    answer.resolve(json(200, consentOn));
    await within(monitoring).findByText("On — your active window is being recorded");
    expect(within(monitoring).getAllByRole("button", { name: "Turn off" })[0]).toBeEnabled();
  });

  it("a pause reads 'Paused until' with the local time; turning off ends it", async () => {
    const { service } = openProfile({
      "POST /nudges/snooze": json(204),
      "DELETE /nudges/snooze": json(204),
      "PUT /consent": json(200, { ...consentOn, monitoring_active: false, activity_consent: false }),
    });
    const monitoring = await section("Activity monitoring");
    await within(monitoring).findByText("On — your active window is being recorded");
    expect(within(monitoring).getByText("Last changed 5/1/2026")).toBeInTheDocument();
    pauseWatching(30);
    await within(monitoring).findByText(/^Paused until \d+:\d\d\s[AP]M — nothing is being recorded$/);
    await userEvent.click(within(monitoring).getAllByRole("button", { name: "Turn off" })[0]);
    await within(monitoring).findByText("Off — nothing is being recorded");
    expect(getPausedUntil()).toBeNull();
    expect(service.sent("PUT /consent").map((request) => request.body)).toEqual([{ granted: false }]);
    expect(service.sent("DELETE /nudges/snooze")).toHaveLength(1);
  });

  it("the stay-awake switch calls the host and follows it; a refusal shows the note", async () => {
    let refuse = false;
    const { host } = openProfile(
      {},
      {
        set_stay_awake_enabled: () => {
          if (refuse) throw "could not write stay_awake.json";
          return null;
        },
      },
    );
    const monitoring = await section("Activity monitoring");
    const row = (await within(monitoring).findByText("Keep this computer awake for nudges")).parentElement!.parentElement!;
    await userEvent.click(within(row).getByRole("button", { name: "Turn off" }));
    await within(row).findByRole("button", { name: "Turn on" });
    expect(host!.sent("set_stay_awake_enabled")).toEqual([{ enabled: false }]);
    refuse = true;
    await userEvent.click(within(row).getByRole("button", { name: "Turn on" }));
    await within(monitoring).findByText("Couldn't save that — try again.");
    expect(within(row).getByRole("button", { name: "Turn on" })).toBeEnabled();
  });

  it.each<[string, Record<string, CommandHandler> | false]>([
    ["a failing stay_awake_supported", { stay_awake_supported: () => Promise.reject("broken") }],
    ["outside the host", false],
  ])("%s hides the stay-awake row without a message", async (_case, host) => {
    openProfile({}, host);
    const monitoring = await section("Activity monitoring");
    await within(monitoring).findByText("On — your active window is being recorded");
    expect(within(monitoring).queryByText("Keep this computer awake for nudges")).not.toBeInTheDocument();
    expect(within(monitoring).queryByText(/Couldn't/)).not.toBeInTheDocument();
  });
});

describe("signing out everywhere", () => {
  it("a failure says so and lets the user retry; success signs out here", async () => {
    const { service } = openProfile({ "POST /auth/logout-all": json(503, {}) });
    await userEvent.click(await screen.findByRole("button", { name: "Sign out everywhere" }));
    await screen.findByText("Couldn't sign out everywhere — try again.");
    service.routes["POST /auth/logout-all"] = json(204);
    await userEvent.click(screen.getByRole("button", { name: "Sign out everywhere" }));
    await waitFor(() => expect(location()).toBe("/login"));
    expect(getStoredRefreshToken()).toBeNull();
  });
});
