import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { storeRefreshToken } from "../api/session";
import { installFakeService, json } from "../testing/fakeService";
import { renderRoutes } from "../testing/renderRoutes";
import { alice } from "../testing/users";
import { markTourSeen } from "../tour/seenMarker";

// Each area can be made to throw while it renders; otherwise it is the real one.
const faults = vi.hoisted(() => ({ failing: new Set<string>(), mounts: new Map<string, number>() }));
function faulty<P extends object>(name: string, Real: (props: P) => unknown) {
  return function Faulty(props: P) {
    faults.mounts.set(name, (faults.mounts.get(name) ?? 0) + 1);
    if (faults.failing.has(name)) throw new Error(`${name} broke`);
    const Shown = Real as (props: P) => React.ReactNode;
    return <Shown {...props} />;
  };
}
vi.mock("../tasks/TaskBoard", async (importOriginal) => {
  const real = await importOriginal<typeof import("../tasks/TaskBoard")>();
  return { ...real, TaskBoard: faulty("board", real.TaskBoard) };
});
vi.mock("../chat/ChatPanel", async (importOriginal) => {
  const real = await importOriginal<typeof import("../chat/ChatPanel")>();
  return { ...real, ChatPanel: faulty("chat", real.ChatPanel) };
});
vi.mock("../monitoring/WatchIndicator", async (importOriginal) => {
  const real = await importOriginal<typeof import("../monitoring/WatchIndicator")>();
  return { ...real, WatchIndicator: faulty("pill", real.WatchIndicator) };
});
vi.mock("../profile/ProfilePage", async (importOriginal) => {
  const real = await importOriginal<typeof import("../profile/ProfilePage")>();
  return { ...real, ProfilePage: faulty("profile", real.ProfilePage) };
});
vi.mock("../auth/LoginPage", async (importOriginal) => {
  const real = await importOriginal<typeof import("../auth/LoginPage")>();
  return { ...real, LoginPage: faulty("login", real.LoginPage) };
});

afterEach(() => {
  faults.failing.clear();
  faults.mounts.clear();
});

// The tour would open over the board 600 ms after arrival and take the focus
// from whatever a slow run is still typing: these tests are about the areas.
function signedIn() {
  storeRefreshToken("rt");
  markTourSeen(alice.id);
  return installFakeService({
    "POST /auth/refresh": json(200, { access_token: "at" }),
    "GET /auth/me": json(200, alice),
    "GET /tasks": json(200, []),
    "GET /goals": json(200, []),
  });
}

const profileLink = () => screen.getByRole("link", { name: /Alice/ });
const board = () => screen.queryByRole("heading", { name: "Tasks" });
const chatField = () => screen.queryByRole("textbox", { name: "Message" });

describe("a fault in one area of the page", () => {
  it.each([
    ["board", "the tasks", "/", () => expect(board()).toBeInTheDocument()],
    ["chat", "the chat", "/", () => expect(chatField()).toBeInTheDocument()],
    ["pill", "the watch status", "/", () => expect(screen.queryByRole("alert")).not.toBeInTheDocument()],
    ["profile", "your profile", "/profile", () => expect(screen.getByText(alice.email)).toBeInTheDocument()],
  ])("in the %s shows its failure line, leaves the rest working, and Try again mounts it anew", async (area, what, path, showsAgain) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    signedIn();
    faults.failing.add(area);
    renderRoutes(path);

    const failure = await screen.findByRole("alert");
    expect(failure).toHaveTextContent(`Couldn't show ${what}. Try again`);
    // Logged once, with the error itself.
    const logged = error.mock.calls.filter((call) => String(call[0]).startsWith("Couldn't show"));
    expect(logged).toHaveLength(1);
    expect(logged[0][1]).toEqual(new Error(`${area} broke`));

    // The header and the other areas go on working.
    expect(profileLink()).toBeInTheDocument();
    if (path === "/") {
      if (area !== "board") expect(board()).toBeInTheDocument();
      if (area !== "chat") {
        await userEvent.type(chatField()!, "still here");
        expect(chatField()).toHaveValue("still here");
      }
    }

    faults.failing.delete(area);
    const mountsBefore = faults.mounts.get(area) ?? 0;
    await userEvent.click(within(failure).getByRole("button", { name: "Try again" }));
    await waitFor(showsAgain);
    expect(screen.queryByText(/Couldn't show/)).not.toBeInTheDocument();
    expect(faults.mounts.get(area)).toBeGreaterThan(mountsBefore);
  });

  it("a card screen fails on its own: the page stays, and Try again brings the screen back", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeService();
    faults.failing.add("login");
    renderRoutes("/login");
    const failure = await screen.findByRole("alert");
    expect(failure).toHaveTextContent("Couldn't show this screen. Try again");
    faults.failing.delete("login");
    await userEvent.click(within(failure).getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("button", { name: "Sign in" })).toBeInTheDocument();
  });
});
