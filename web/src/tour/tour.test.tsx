import { act, fireEvent, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { storeRefreshToken } from "../api/session";
import { AppRoutes } from "../app/AppRoutes";
import { queryClient } from "../app/queryClient";
import { AuthProvider } from "../auth/AuthProvider";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeService, json } from "../testing/fakeService";
import { alice, unverifiedBob } from "../testing/users";
import { MemoryRouter, useLocation, useNavigate } from "react-router";
import { hasSeenTour, markTourSeen } from "./seenMarker";

const SEEN_KEY = `corvane_tour_v2_seen:${alice.id}`;
const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

let goTo: (path: string) => void = () => undefined;
function Probe() {
  const location = useLocation();
  const navigate = useNavigate();
  goTo = (path) => void navigate(path);
  return <output data-testid="location">{location.pathname}</output>;
}

/** A narrow or wide window for the shell's media query; `resize` flips it. */
function stubWindowWidth(narrow: boolean) {
  const listeners = new Set<(event: MediaQueryListEvent) => void>();
  const query = {
    matches: narrow,
    addEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: (event: MediaQueryListEvent) => void) => listeners.delete(listener),
  };
  vi.stubGlobal("matchMedia", () => query);
  return (toNarrow: boolean) => {
    query.matches = toNarrow;
    listeners.forEach((listener) => listener({ matches: toNarrow } as MediaQueryListEvent));
  };
}

/** The app on a memory router, rendered into an element "root" as the page does. */
async function openApp(path: string, { narrow = false, user = alice } = {}) {
  const resize = stubWindowWidth(narrow);
  storeRefreshToken("rt");
  installFakeHost({ set_monitoring_enabled: () => null, set_watcher_refresh_token: () => null, get_watcher_running: () => true });
  installFakeService({
    "POST /auth/refresh": json(200, { access_token: "at" }),
    "GET /auth/me": json(200, user),
    "GET /tasks": json(200, []),
  });
  const root = document.createElement("div");
  root.id = "root";
  document.body.append(root);
  render(
    <QueryClientProvider client={queryClient}>
      <MemoryRouter initialEntries={[path]}>
        <AuthProvider>
          <AppRoutes />
          <Probe />
        </AuthProvider>
      </MemoryRouter>
    </QueryClientProvider>,
    { container: root },
  );
  await pass();
  return { root, resize };
}

const card = () => screen.queryByRole("dialog", { name: /./, hidden: true });
const title = () => card()?.querySelector("#tour-title")?.textContent ?? null;
const counter = () => card()?.querySelector("span.uppercase")?.textContent ?? null;
const key = (name: string) => fireEvent.keyDown(window, { key: name });
// Targets are never laid out in this document: each step gives up looking after 61 frames.
const settle = () => pass(61 * 16 + 50);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-05-04T09:00:00Z"));
});
afterEach(() => vi.useRealTimers());

describe("auto start", () => {
  it("opens 600 ms after a first arrival at /, never for a user who has seen it; another user gets it once", async () => {
    await openApp("/");
    await pass(599);
    expect(card()).toBeNull();
    await pass(1);
    await settle();
    expect(title()).toBe("Welcome to Corvane");
    fireEvent.click(screen.getByRole("button", { name: "Skip", hidden: true }));
    await pass();
    expect(card()).toBeNull();
    expect(localStorage.getItem(SEEN_KEY)).toBe(new Date().toISOString());
    expect(hasSeenTour(alice.id)).toBe(true);
    expect(hasSeenTour("someone-else")).toBe(false);
  });

  it("a user who has seen it on this device does not get it", async () => {
    markTourSeen(alice.id);
    await openApp("/");
    await pass(5_000);
    expect(card()).toBeNull();
  });

  it("leaving / within 600 ms starts nothing; leaving while open closes it without the marker; it comes back 600 ms after the next arrival", async () => {
    await openApp("/");
    await pass(500);
    act(() => goTo("/profile"));
    await pass(1_000);
    expect(card()).toBeNull();
    act(() => goTo("/"));
    await pass(600);
    await settle();
    expect(title()).toBe("Welcome to Corvane");
    act(() => goTo("/tasks"));
    await pass();
    expect(card()).toBeNull();
    expect(localStorage.getItem(SEEN_KEY)).toBeNull();
    act(() => goTo("/"));
    await pass(599);
    expect(card()).toBeNull();
    await pass(1);
    expect(card()).not.toBeNull();
  });

  it("does not run for a user who is not verified", async () => {
    await openApp("/", { user: unverifiedBob });
    await pass(2_000);
    expect(card()).toBeNull();
  });
});

describe("walking the steps", () => {
  it.each([
    [
      "desktop",
      false,
      ["Just say it", "Nudges come to you", "Keeping watch, in plain sight", "Your plan, beside the chat", "Focus on one goal"],
    ],
    ["mobile", true, ["Just say it", "Nudges come to you", "Your plan, in one place"]],
  ])("on the %s shell the counter runs 1 to n of the feature steps", async (_shell, narrow, titles) => {
    await openApp("/", { narrow });
    await pass(600);
    await settle();
    key("ArrowRight"); // acts as "Show me"
    const seen: Array<[string | null, string | null]> = [];
    for (let step = 0; step < titles.length; step++) {
      await settle();
      seen.push([counter(), title()]);
      key("ArrowRight");
    }
    await pass();
    expect(seen).toEqual(titles.map((name, position) => [`${position + 1} of ${titles.length}`, name]));
    expect(card()).toBeNull(); // the right arrow on the last step finishes
    expect(localStorage.getItem(SEEN_KEY)).not.toBeNull();
  });

  it("Back never returns to the welcome; the left arrow does nothing on the first feature step; Escape finishes", async () => {
    await openApp("/");
    await pass(600);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Show me", hidden: true }));
    await settle();
    expect(screen.queryByRole("button", { name: "Back", hidden: true })).toBeNull();
    key("ArrowLeft");
    await settle();
    expect(title()).toBe("Just say it");
    fireEvent.click(screen.getByRole("button", { name: "Next", hidden: true }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Back", hidden: true }));
    await settle();
    expect(title()).toBe("Just say it");
    key("Escape");
    await pass();
    expect(card()).toBeNull();
    expect(localStorage.getItem(SEEN_KEY)).not.toBeNull();
  });

  it("narrowing the window while the desktop's last step is open shows the mobile list's last step", async () => {
    const { resize } = await openApp("/");
    await pass(600);
    for (let step = 0; step < 5; step++) {
      await settle();
      key("ArrowRight");
    }
    await settle();
    expect(title()).toBe("Focus on one goal");
    act(() => resize(true));
    await settle();
    expect(title()).toBe("Your plan, in one place");
    expect(counter()).toBe("3 of 3");
  });

  it("sets the app aside while shown: the root is inert, the accent button has the focus, and the focus returns after", async () => {
    const { root } = await openApp("/");
    const before = document.createElement("button");
    root.append(before);
    before.focus();
    await pass(600);
    await settle();
    expect(root).toHaveAttribute("inert");
    expect(document.activeElement).toHaveTextContent("Show me");
    const dialog = card()!;
    expect(dialog).toHaveAttribute("aria-modal", "true");
    expect(dialog).toHaveAttribute("aria-labelledby", "tour-title");
    expect(dialog).toHaveAttribute("aria-describedby", "tour-body");
    expect(root.contains(dialog)).toBe(false);
    key("Escape");
    await pass();
    expect(root).not.toHaveAttribute("inert");
    expect(document.activeElement).toBe(before);
  });
});

describe("replay from the profile", () => {
  it("goes to / and shows the welcome even when seen; finishing writes the marker with the new time", async () => {
    markTourSeen(alice.id);
    await openApp("/profile");
    await pass();
    vi.setSystemTime(new Date("2026-06-01T12:00:00Z"));
    fireEvent.click(screen.getByRole("button", { name: "Replay the app tour" }));
    await pass();
    expect(screen.getByTestId("location")).toHaveTextContent(/^\/$/);
    await settle();
    expect(title()).toBe("Welcome to Corvane");
    await pass(5_000);
    expect(title()).toBe("Welcome to Corvane");
    fireEvent.click(screen.getByRole("button", { name: "Skip", hidden: true }));
    expect(localStorage.getItem(SEEN_KEY)).toBe(new Date().toISOString());
    expect(localStorage.getItem(SEEN_KEY)).toMatch(/^2026-06-01T12:00:/);
  });
});
