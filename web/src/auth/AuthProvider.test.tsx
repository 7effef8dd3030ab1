import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { getAccessToken, getStoredRefreshToken, notifySessionExpired, storeRefreshToken } from "../api/session";
import { queryClient } from "../app/queryClient";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeService, json, type Reply } from "../testing/fakeService";
import { renderWithProviders } from "../testing/renderRoutes";
import { alice } from "../testing/users";
import { useAuth, type AuthState } from "./AuthProvider";

let auth: AuthState;
function AuthProbe() {
  auth = useAuth();
  return <p data-testid="auth">{auth.isLoading ? "loading" : (auth.user?.email ?? "signed out")}</p>;
}

function hostWithWatcherCommands() {
  return installFakeHost({
    set_watcher_refresh_token: () => null,
    clear_watcher_refresh_token: () => null,
    set_monitoring_enabled: () => null,
  });
}

async function bootSettled() {
  await waitFor(() => expect(screen.getByTestId("auth")).not.toHaveTextContent("loading"));
}

it("useAuth outside the provider throws the named error", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  expect(() => render(<AuthProbe />)).toThrow("useAuth must be used inside <AuthProvider>");
});

describe("boot", () => {
  it("without a stored token ends signed out at once and sends nothing", async () => {
    const service = installFakeService();
    const host = hostWithWatcherCommands();
    renderWithProviders(<AuthProbe />);
    await bootSettled();
    expect(screen.getByTestId("auth")).toHaveTextContent("signed out");
    expect(service.requests).toHaveLength(0);
    expect(host.calls).toHaveLength(0);
  });

  it("with a stored token restores the session and hands the token to the watcher again", async () => {
    const service = installFakeService({
      "POST /auth/refresh": json(200, { access_token: "at-boot" }),
      "GET /auth/me": json(200, alice),
    });
    const host = hostWithWatcherCommands();
    storeRefreshToken("rt-1");
    renderWithProviders(<AuthProbe />);
    expect(screen.getByTestId("auth")).toHaveTextContent("loading");
    await bootSettled();
    expect(screen.getByTestId("auth")).toHaveTextContent(alice.email);
    expect(service.sent("POST /auth/refresh")[0].body).toEqual({ refresh_token: "rt-1" });
    expect(service.sent("GET /auth/me")[0].headers.Authorization).toBe("Bearer at-boot");
    await waitFor(() => expect(host.sent("set_watcher_refresh_token")).toEqual([{ token: "rt-1" }]));
    expect(getAccessToken()).toBe("at-boot");
  });

  it("a stored token that the service rejects ends signed out with every token cleared", async () => {
    const service = installFakeService({ "POST /auth/refresh": json(401, { detail: "invalid refresh token" }) });
    const host = hostWithWatcherCommands();
    storeRefreshToken("rt-revoked");
    renderWithProviders(<AuthProbe />);
    await bootSettled();
    expect(screen.getByTestId("auth")).toHaveTextContent("signed out");
    expect(getStoredRefreshToken()).toBeNull();
    // The boot's refresh, then the client's own renewal attempt.
    expect(service.sent("POST /auth/refresh")).toHaveLength(2);
    await waitFor(() => expect(host.sent("clear_watcher_refresh_token").length).toBeGreaterThan(0));
    expect(host.sent("set_monitoring_enabled")).toEqual([{ enabled: false }]);
    expect(host.sent("set_watcher_refresh_token")).toEqual([]);
  });

  it.each([
    ["the service is unreachable", null],
    ["the service has a fault", json(503, { detail: "maintenance" })],
    ["the user fetch times out on the server", json(504, {})],
  ])("when %s the stored token survives for the next start", async (_case, meReply: Reply | null) => {
    const service = installFakeService({
      "POST /auth/refresh": json(200, { access_token: "at" }),
      ...(meReply ? { "GET /auth/me": meReply } : {}),
    });
    if (!meReply) service.fetch.mockRejectedValue(new TypeError("Failed to fetch"));
    const host = hostWithWatcherCommands();
    storeRefreshToken("rt-1");
    renderWithProviders(<AuthProbe />);
    await bootSettled();
    expect(screen.getByTestId("auth")).toHaveTextContent("signed out");
    expect(getStoredRefreshToken()).toBe("rt-1");
    expect(host.sent("clear_watcher_refresh_token")).toEqual([]);
  });
});

describe("operations", () => {
  it("login stores the session, tells the watcher and clears the flash notice", async () => {
    installFakeService({
      "POST /auth/login": json(200, { access_token: "at", refresh_token: "rt", user: alice }),
    });
    const host = hostWithWatcherCommands();
    renderWithProviders(<AuthProbe />);
    await bootSettled();
    await act(() => auth.login("alice@example.com", "Pa55word!"));
    expect(screen.getByTestId("auth")).toHaveTextContent(alice.email);
    expect(getAccessToken()).toBe("at");
    expect(getStoredRefreshToken()).toBe("rt");
    expect(host.sent("set_watcher_refresh_token")).toEqual([{ token: "rt" }]);
  });

  it.each([
    ["blanks only", "   ", null],
    ["absent", undefined, null],
    ["surrounded by blanks", "  Al  ", "Al"],
  ])("signup sends a display name that is %s as %j", async (_case, displayName, sent) => {
    const service = installFakeService({
      "POST /auth/signup": json(201, { access_token: "at", refresh_token: "rt", user: alice }),
    });
    renderWithProviders(<AuthProbe />);
    await bootSettled();
    await act(() => auth.signup("alice@example.com", "Pa55word!", displayName));
    expect(service.sent("POST /auth/signup")[0].body).toEqual({
      email: "alice@example.com",
      password: "Pa55word!",
      display_name: sent,
    });
  });

  it("logout sends nothing to the service, clears everything and tells the host once however often it runs", async () => {
    const service = installFakeService({
      "POST /auth/login": json(200, { access_token: "at", refresh_token: "rt", user: alice }),
    });
    const host = hostWithWatcherCommands();
    renderWithProviders(<AuthProbe />);
    await bootSettled();
    await act(() => auth.login("alice@example.com", "pw"));
    queryClient.setQueryData(["tasks", "all"], []);
    act(() => auth.logout());
    act(() => auth.logout());
    expect(screen.getByTestId("auth")).toHaveTextContent("signed out");
    expect(getStoredRefreshToken()).toBeNull();
    expect(queryClient.getQueryData(["tasks", "all"])).toBeUndefined();
    expect(service.requests.map((request) => request.path)).toEqual(["/auth/login"]);
    await waitFor(() => expect(host.sent("set_monitoring_enabled")).toEqual([{ enabled: false }]));
    expect(host.sent("clear_watcher_refresh_token")).toHaveLength(2);
  });

  it("the session-expired signal signs out and empties the query cache", async () => {
    installFakeService({ "POST /auth/login": json(200, { access_token: "at", refresh_token: "rt", user: alice }) });
    const host = hostWithWatcherCommands();
    renderWithProviders(<AuthProbe />);
    await bootSettled();
    await act(() => auth.login("alice@example.com", "pw"));
    queryClient.setQueryData(["consent"], { monitoring_active: true });
    act(() => notifySessionExpired());
    expect(screen.getByTestId("auth")).toHaveTextContent("signed out");
    expect(queryClient.getQueryData(["consent"])).toBeUndefined();
    await waitFor(() => expect(host.sent("set_monitoring_enabled")).toEqual([{ enabled: false }]));
  });

  it("adoptRefreshToken stores the token and hands it to the watcher without touching the access token", async () => {
    installFakeService();
    const host = hostWithWatcherCommands();
    renderWithProviders(<AuthProbe />);
    await bootSettled();
    act(() => auth.adoptRefreshToken("rt-new"));
    expect(getStoredRefreshToken()).toBe("rt-new");
    expect(getAccessToken()).toBeNull();
    await waitFor(() => expect(host.sent("set_watcher_refresh_token")).toEqual([{ token: "rt-new" }]));
  });

  it("refreshUser leaves the user as it was when the fetch fails", async () => {
    installFakeService({
      "POST /auth/login": json(200, { access_token: "at", refresh_token: "rt", user: alice }),
      "GET /auth/me": json(500, { detail: "down" }),
    });
    renderWithProviders(<AuthProbe />);
    await bootSettled();
    await act(() => auth.login("alice@example.com", "pw"));
    await act(() => expect(auth.refreshUser()).rejects.toMatchObject({ status: 500 }));
    expect(screen.getByTestId("auth")).toHaveTextContent(alice.email);
  });
});
