import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { storeRefreshToken } from "../api/session";
import type { User } from "../auth/AuthProvider";
import { useShellAttribute } from "../host/useShell";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeService, json, type Reply } from "../testing/fakeService";
import { renderRoutes } from "../testing/renderRoutes";
import { alice, unverifiedBob } from "../testing/users";
import { profileLabel } from "./AppHeader";
import { isWindowNamesWindow } from "./windowKind";

const location = () => screen.getByTestId("location").textContent;

function signedInAs(user: User | null) {
  if (!user) return installFakeService();
  storeRefreshToken("rt");
  return installFakeService({
    "POST /auth/refresh": json(200, { access_token: "at" }),
    "GET /auth/me": json(200, user),
  });
}

/** A narrow or wide window for the shell's media query; `resize` flips it. */
function stubWindowWidth(narrow: boolean) {
  const listeners = new Set<(event: MediaQueryListEvent) => void>();
  const query = {
    matches: narrow,
    media: "(max-width: 768px)",
    addEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", () => query);
  return {
    resize(toNarrow: boolean) {
      query.matches = toNarrow;
      listeners.forEach((listener) => listener({ matches: toNarrow } as MediaQueryListEvent));
    },
  };
}

describe("route table and guards", () => {
  it.each([
    ["signed out", null, "/profile", "/login"],
    ["signed out", null, "/", "/login"],
    ["signed out", null, "/nowhere", "/login"],
    ["signed out", null, "/signup", "/signup"],
    ["unverified", unverifiedBob, "/", "/verify-email"],
    ["unverified", unverifiedBob, "/consent", "/verify-email"],
    ["verified", alice, "/goals", "/tasks"],
    ["verified", alice, "/nowhere", "/"],
    ["verified", alice, "/consent", "/consent"],
    ["verified", alice, "/profile", "/profile"],
    ["verified", alice, "/forgot-password", "/forgot-password"],
  ])("%s on %s lands on %s", async (_state, user, path, expected) => {
    signedInAs(user);
    renderRoutes(path);
    await waitFor(() => expect(location()).toBe(expected));
  });

  it("shows 'Loading…' while the session is being restored", async () => {
    storeRefreshToken("rt");
    installFakeService({ "POST /auth/refresh": () => new Promise<Reply>(() => undefined) });
    renderRoutes("/tasks");
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    expect(location()).toBe("/tasks");
  });

  it("the sign-in screen brings a signed-out user back to the page asked for, without its query", async () => {
    installFakeService({ "POST /auth/login": json(200, { access_token: "at", refresh_token: "rt", user: alice }) });
    renderRoutes("/profile?tab=1");
    await userEvent.type(await screen.findByLabelText("Email"), "alice@example.com");
    await userEvent.type(screen.getByLabelText("Password"), "Pa55word!");
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(location()).toBe("/profile"));
  });
});

describe("shells", () => {
  it("a wide window shows the header with the board beside the chat on / and /tasks", async () => {
    stubWindowWidth(false);
    signedInAs(alice);
    renderRoutes("/tasks");
    expect(await screen.findByRole("banner")).toBeInTheDocument();
    const board = screen.getByRole("heading", { name: "Tasks" }).closest("section")!;
    expect(board).toBeVisible();
    expect(board).toHaveAttribute("data-tour", "plan");
    expect(screen.getByTestId("chat-column")).toBeVisible();
    expect(screen.queryByRole("tablist")).not.toBeInTheDocument();
  });

  it.each([
    ["/", false, true],
    ["/tasks", true, false],
  ])("a narrow window on %s shows the board: %s, the chat: %s", async (path, boardShown, chatShown) => {
    stubWindowWidth(true);
    signedInAs(alice);
    renderRoutes(path);
    const tabs = await screen.findByRole("tablist", { name: "Primary" });
    expect(
      within(tabs)
        .getAllByRole("link")
        .map((link) => link.textContent),
    ).toEqual(["Tasks", "Voice", "Profile"]);
    expect(within(tabs).getByRole("link", { name: "Tasks" })).toHaveAttribute("data-tour", "plan");
    expect(screen.queryByRole("banner")).not.toBeInTheDocument();
    const board = screen.getByRole("heading", { name: "Tasks", hidden: true }).closest("section")!;
    expect(board.hidden).toBe(!boardShown);
    expect(board).not.toHaveAttribute("data-tour");
    expect(screen.getByTestId("chat-column").hidden).toBe(!chatShown);
  });

  it("crossing the narrow-window limit swaps the frame around the same route", async () => {
    const window = stubWindowWidth(false);
    signedInAs(alice);
    renderRoutes("/profile");
    expect(await screen.findByRole("banner")).toBeInTheDocument();
    act(() => window.resize(true));
    expect(screen.getByRole("tablist")).toBeInTheDocument();
    expect(screen.queryByRole("banner")).not.toBeInTheDocument();
    expect(location()).toBe("/profile");
  });
});

describe("header", () => {
  it.each([
    [{ display_name: "  Ada Lovelace ", email: "ada@example.com" }, "Ada Lovelace"],
    [{ display_name: "   ", email: "grace@example.com" }, "grace"],
    [{ display_name: null, email: "@example.com" }, "Profile"],
    [{ display_name: "   ", email: "" }, "Profile"],
  ])("profile label of %j is %j", (fields, label) => {
    expect(profileLabel({ ...alice, ...fields })).toBe(label);
  });

  it("shows the version inside the host, the profile pill with its initial, and no update button", async () => {
    stubWindowWidth(false);
    signedInAs({ ...alice, display_name: " ", email: "@example.com" });
    installFakeHost({ "plugin:app|version": () => "2.4.1", set_watcher_refresh_token: () => null });
    renderRoutes("/");
    expect(await screen.findByText("v2.4.1")).toBeInTheDocument();
    const pill = screen.getByTitle("Profile and settings");
    expect(pill).toHaveAttribute("href", "/profile");
    expect(pill).toHaveTextContent("PProfile");
    expect(screen.queryByText("Restart to update")).not.toBeInTheDocument();
  });

  it.each([
    ["the call fails", true],
    ["outside the host", false],
  ])("shows no version when %s", async (_case, inHost) => {
    stubWindowWidth(false);
    signedInAs(alice);
    if (inHost) installFakeHost({ "plugin:app|version": () => Promise.reject("denied"), set_watcher_refresh_token: () => null });
    renderRoutes("/");
    expect(await screen.findByText("Corvane")).toBeInTheDocument();
    expect(screen.queryByText(/^v\d/)).not.toBeInTheDocument();
  });
});

describe("page-wide decisions", () => {
  function ShellAttribute() {
    return <span>{useShellAttribute()}</span>;
  }

  it("writes data-shell on the root element and turns to mobile on a phone platform", async () => {
    stubWindowWidth(false);
    installFakeHost({}, { platform: "ios" });
    render(<ShellAttribute />);
    expect(document.documentElement).toHaveAttribute("data-shell", "desktop");
    await waitFor(() => expect(document.documentElement).toHaveAttribute("data-shell", "mobile"));
  });

  it.each([
    ["no host", null, false],
    ["the main window", "main", false],
    ["the helper window", "window-names", true],
  ])("isWindowNamesWindow in %s is %s", (_case, label, expected) => {
    if (label) installFakeHost({}, { label });
    expect(isWindowNamesWindow()).toBe(expected);
  });
});
