import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { ApiError } from "../api/errors";
import { getStoredRefreshToken, storeRefreshToken } from "../api/session";
import { queryClient } from "../app/queryClient";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeService, json, type Route } from "../testing/fakeService";
import { renderRoutes } from "../testing/renderRoutes";
import { alice, unverifiedBob } from "../testing/users";
import type { User } from "./AuthProvider";
import { deletionErrorText, deletionSummary, UNREACHABLE_TEXT } from "./deletion";

describe("deletionSummary", () => {
  it.each([
    [{ tasks: 1 }, "Deleted 1 task."],
    [{ tasks: 3, goals: 1, messages: 0, comments: 2, reports: 1 }, "Deleted 3 tasks, 1 goal, 3 other items."],
    [{ activity_events: 1, nudges: 2, messages: 5 }, "Deleted 5 messages, 2 nudges, 1 activity record."],
    [{ comments: 1 }, "Deleted 1 other item."],
    [{ tasks: 0, goals: 0, reports: 0 }, "There was nothing to delete."],
    [{}, "There was nothing to delete."],
  ])("%j gives %j", (counts, sentence) => {
    expect(deletionSummary(counts)).toBe(sentence);
  });
});

describe("deletionErrorText", () => {
  it.each([
    ["a 400", new ApiError(400, "", "Incorrect password"), "That password isn't right."],
    ["a 503 with a text detail", new ApiError(503, "", "Deletion is paused for maintenance."), "Deletion is paused for maintenance."],
    ["a 503 with an object detail", new ApiError(503, "", { reason: "x" }), UNREACHABLE_TEXT],
    ["a 500", new ApiError(500, "", "boom"), UNREACHABLE_TEXT],
    ["a network failure", new TypeError("Failed to fetch"), UNREACHABLE_TEXT],
  ])("%s", (_case, failure, text) => {
    expect(deletionErrorText(failure)).toBe(text);
  });
});

function signedIn(user: User, routes: Record<string, Route>) {
  storeRefreshToken("rt-stored");
  return installFakeService({
    "POST /auth/refresh": json(200, { access_token: "at" }),
    "GET /auth/me": json(200, user),
    ...routes,
  });
}

describe("DeleteAccountControl", () => {
  it("keeps the password after a wrong one, then deletes, signs out and shows the notice on the sign-in screen", async () => {
    let attempts = 0;
    const service = signedIn(unverifiedBob, {
      "POST /account/delete": () => (++attempts === 1 ? json(400, { detail: "Incorrect password" }) : json(204)),
    });
    const host = installFakeHost({
      clear_watcher_refresh_token: () => null,
      set_monitoring_enabled: () => null,
      set_watcher_refresh_token: () => null,
    });
    renderRoutes("/verify-email");

    await userEvent.click(await screen.findByRole("button", { name: "Delete account…" }));
    expect(screen.getByText("Delete your Corvane account?")).toBeInTheDocument();
    expect(
      screen.getByText(
        "Your account (bob@example.com) and everything in it — tasks, goals, conversations, nudges, recorded activity and reports — are permanently deleted, and you're signed out on every device. This can't be undone — export your data first if you want a copy.",
      ),
    ).toBeInTheDocument();
    const confirm = screen.getByRole("button", { name: "Delete my account" });
    expect(confirm).toBeDisabled();

    const password = screen.getByLabelText("Enter your password to confirm");
    expect(password).toHaveFocus();
    await userEvent.type(password, "typo");
    await userEvent.click(confirm);
    expect(await screen.findByText("That password isn't right.")).toBeInTheDocument();
    expect(password).toHaveValue("typo");

    await userEvent.clear(password);
    await userEvent.type(password, "Pa55word!");
    await userEvent.click(screen.getByRole("button", { name: "Delete my account" }));
    expect(await screen.findByText("Your account and everything in it has been deleted.")).toBeInTheDocument();
    expect(screen.getByTestId("location")).toHaveTextContent("/login");
    expect(service.sent("POST /account/delete").map((request) => request.body)).toEqual([{ password: "typo" }, { password: "Pa55word!" }]);
    expect(getStoredRefreshToken()).toBeNull();
    await waitFor(() => expect(host.sent("set_monitoring_enabled")).toEqual([{ enabled: false }]));
  });

  it("cancel closes the confirmation", async () => {
    signedIn(alice, {});
    renderRoutes("/profile");
    await userEvent.click(await screen.findByRole("button", { name: "Delete account…" }));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByText("Delete your Corvane account?")).not.toBeInTheDocument();
  });
});

describe("DeleteDataControl", () => {
  it("deletes with the password, shows the summary, marks every query stale and keeps the user signed in", async () => {
    const service = signedIn(alice, {
      "POST /account/delete-data": json(200, { deleted: { tasks: 3, goals: 1, comments: 2 } }),
    });
    renderRoutes("/profile");
    await userEvent.click(await screen.findByRole("button", { name: "Delete my data…" }));
    for (const paragraph of [
      "Delete everything in your account?",
      "Your tasks, goals, comments, conversations, nudges, recorded activity and reports are permanently deleted. Your account and its settings stay, so you can start fresh. This can't be undone — export your data first if you want a copy.",
      "Activity monitoring stays as it is now. Turn it off first if you don't want new activity recorded.",
    ]) {
      expect(screen.getByText(paragraph)).toBeInTheDocument();
    }
    queryClient.setQueryData(["tasks", "all"], [{ id: "t1" }]);
    await userEvent.type(screen.getByLabelText("Enter your password to confirm"), "Pa55word!");
    await userEvent.click(screen.getByRole("button", { name: "Delete my data" }));

    expect(await screen.findByText("Deleted 3 tasks, 1 goal, 2 other items.")).toBeInTheDocument();
    expect(queryClient.getQueryState(["tasks", "all"])?.isInvalidated).toBe(true);
    expect(service.sent("POST /account/delete-data")[0].body).toEqual({ password: "Pa55word!" });
    expect(screen.getByTestId("location")).toHaveTextContent("/profile");

    // Pressing the button again clears the summary.
    await userEvent.click(screen.getByRole("button", { name: "Delete my data…" }));
    expect(screen.queryByText("Deleted 3 tasks, 1 goal, 2 other items.")).not.toBeInTheDocument();
  });

  it("shows the service's 503 text on failure and lets the user try again", async () => {
    signedIn(alice, { "POST /account/delete-data": json(503, { detail: "Try again in a minute." }) });
    renderRoutes("/profile");
    await userEvent.click(await screen.findByRole("button", { name: "Delete my data…" }));
    await userEvent.type(screen.getByLabelText("Enter your password to confirm"), "pw");
    await userEvent.click(screen.getByRole("button", { name: "Delete my data" }));
    expect(await screen.findByText("Try again in a minute.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Delete my data" })).toBeEnabled();
  });
});
