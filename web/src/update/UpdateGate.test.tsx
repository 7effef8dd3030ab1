import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { downloadPageUrl } from "../host/addresses";
import { installFakeHost, type CommandHandler } from "../testing/fakeHost";
import { progressLine, progressPercentage } from "./progress";
import { CHECK_INTERVAL_MS, UpdateGate, useUpdateGate } from "./UpdateGate";

/** Stands for the app: shows the ready version and offers the header's apply. */
function App() {
  const gate = useUpdateGate();
  return (
    <div>
      <p>app shown, ready: {gate.version ?? "none"}</p>
      <button type="button" onClick={gate.apply}>
        Restart to update
      </button>
    </div>
  );
}

function info(required: boolean, ready: string | null = null, channel = "self") {
  return { channel, required, ready };
}

/** A host whose check answers from a queue (the last answer repeats) and whose install rejects on request. */
function fakeHost(answers: unknown[], handlers: Record<string, CommandHandler> = {}) {
  const queue = [...answers];
  let rejectApply: (text: string) => void = () => undefined;
  const host = installFakeHost({
    check_for_update: () => (queue.length > 1 ? queue.shift() : queue[0]),
    apply_update: () => new Promise((_, reject) => (rejectApply = reject)),
    "plugin:shell|open": () => null,
    "plugin:process|exit": () => null,
    ...handlers,
  });
  return { ...host, rejectApply: (text: string) => act(() => rejectApply(text)) };
}

function renderGate() {
  return render(
    <UpdateGate>
      <App />
    </UpdateGate>,
  );
}

afterEach(() => vi.useRealTimers());

describe("progress texts", () => {
  it.each([
    [null, null, "Preparing…"],
    [{ received: 10 }, null, "Preparing…"],
    [{ received: 10, total: 0 }, null, "Preparing…"],
    [{ received: 0, total: 200 }, 0, "Downloading… 0%"],
    [{ received: 49, total: 200 }, 25, "Downloading… 25%"],
    [{ received: 1989, total: 2000 }, 99, "Downloading… 99%"],
    [{ received: 1999, total: 2000 }, 100, "Installing…"],
    [{ received: 300, total: 200 }, 100, "Installing…"],
  ])("%j gives %s and %s", (progress, percentage, line) => {
    expect(progressPercentage(progress)).toBe(percentage);
    expect(progressLine(progressPercentage(progress))).toBe(line);
  });
});

describe("UpdateGate", () => {
  it("outside the desktop host shows the app at once and asks nothing", () => {
    renderGate();
    expect(screen.getByText("app shown, ready: none")).toBeInTheDocument();
  });

  it("checks at mount and every hour, never two at a time", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let finish: (value: unknown) => void = () => undefined;
    const host = installFakeHost({ check_for_update: () => new Promise((resolve) => (finish = resolve)) });
    renderGate();
    await waitFor(() => expect(host.sent("check_for_update")).toHaveLength(1));
    act(() => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    expect(host.sent("check_for_update")).toHaveLength(1); // the first is still in flight: skipped
    await act(async () => finish(info(false)));
    act(() => vi.advanceTimersByTime(CHECK_INTERVAL_MS - 1));
    expect(host.sent("check_for_update")).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(host.sent("check_for_update")).toHaveLength(2);
  });

  it("offers a ready version and keeps it when a later check reports none", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const host = fakeHost([info(false, "2.5.0"), info(false, null)]);
    renderGate();
    expect(await screen.findByText("app shown, ready: 2.5.0")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    await waitFor(() => expect(host.sent("check_for_update")).toHaveLength(2));
    expect(screen.getByText("app shown, ready: 2.5.0")).toBeInTheDocument();
    act(() => host.emit("update-ready", "2.5.1"));
    expect(screen.getByText("app shown, ready: 2.5.1")).toBeInTheDocument();
  });

  it("a rejected check is logged and changes nothing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    installFakeHost({ check_for_update: () => Promise.reject("offline") });
    renderGate();
    await waitFor(() => expect(warn).toHaveBeenCalledWith("update check failed; continuing on the current version", "offline"));
    expect(screen.getByText("app shown, ready: none")).toBeInTheDocument();
    warn.mockRestore();
  });

  it("a forced update holds the window and shows the install's progress", async () => {
    const host = fakeHost([info(true)]);
    renderGate();
    expect(await screen.findByRole("heading", { name: "Update required" })).toBeInTheDocument();
    expect(
      screen.getByText("This version of Corvane is no longer supported. Update now to keep using it; the app restarts when it's done."),
    ).toBeInTheDocument();
    expect(screen.queryByText(/app shown/)).not.toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Update now" }));
    expect(screen.getByRole("heading", { name: "Updating Corvane" })).toBeInTheDocument();
    expect(screen.getByText("The app restarts when it's done.")).toBeInTheDocument();
    const bar = screen.getByRole("progressbar");
    expect(bar).not.toHaveAttribute("aria-valuenow");
    expect(screen.getByText("Preparing…")).toBeInTheDocument();
    await waitFor(() => expect(host.sent("apply_update")).toHaveLength(1));

    const steps: [unknown, string, string | null][] = [
      [{ received: 512, total: null }, "Preparing…", null],
      [{ received: 480, total: 960 }, "Downloading… 50%", "50"],
      [{ received: 960, total: 960 }, "Installing…", "100"],
    ];
    for (const [payload, line, value] of steps) {
      act(() => host.emit("update-progress", payload));
      expect(screen.getByText(line)).toBeInTheDocument();
      if (value === null) expect(screen.getByRole("progressbar")).not.toHaveAttribute("aria-valuenow");
      else expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", value);
    }
  });

  it("a failed forced update offers to try again but not to skip it", async () => {
    const host = fakeHost([info(true)]);
    renderGate();
    await userEvent.click(await screen.findByRole("button", { name: "Update now" }));
    await waitFor(() => expect(host.sent("apply_update")).toHaveLength(1));
    host.rejectApply("`Download request failed with status: 404 Not Found`");

    expect(await screen.findByRole("heading", { name: "Update required" })).toBeInTheDocument();
    expect(screen.getByText("The update couldn't be installed automatically. Try again, or download it from the website.")).toBeInTheDocument();
    expect(screen.getByText("`Download request failed with status: 404 Not Found`")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Not now" })).not.toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Download manually" }));
    await waitFor(() => expect(host.sent("plugin:shell|open")).toEqual([{ path: downloadPageUrl }]));
    expect(screen.getByRole("button", { name: "Try again" })).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByRole("heading", { name: "Updating Corvane" })).toBeInTheDocument();
    await waitFor(() => expect(host.sent("apply_update")).toHaveLength(2));
  });

  it("an optional update from the header can fail and be put off, and a later forced check leaves the failure", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const host = fakeHost([info(false, "2.5.0"), info(true, "2.5.0")]);
    renderGate();
    await userEvent.click(await screen.findByRole("button", { name: "Restart to update" }));
    await waitFor(() => expect(host.sent("apply_update")).toHaveLength(1));
    host.rejectApply("no update is available");
    expect(await screen.findByRole("heading", { name: "Update failed" })).toBeInTheDocument();
    expect(screen.getByText("no update is available")).toBeInTheDocument();

    act(() => vi.advanceTimersByTime(CHECK_INTERVAL_MS));
    await waitFor(() => expect(host.sent("check_for_update")).toHaveLength(2));
    expect(screen.getByRole("heading", { name: "Update failed" })).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Not now" }));
    expect(screen.getByText("app shown, ready: 2.5.0")).toBeInTheDocument();
  });

  it("progress during a background download leaves the app as it is", async () => {
    const host = fakeHost([info(false)]);
    renderGate();
    await waitFor(() => expect(host.sent("check_for_update")).toHaveLength(1));
    act(() => host.emit("update-progress", { received: 10, total: 20 }));
    expect(screen.getByText("app shown, ready: none")).toBeInTheDocument();
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();
  });

  it.each([
    [
      "microsoft-store",
      "This version of Corvane is no longer supported. Update it from the Microsoft Store, which can only install the update while Corvane is closed. If the Store is blocked on this PC, contact your IT administrator.",
      "Quit and open Microsoft Store",
      "ms-windows-store://downloadsandupdates",
    ],
    [
      "mac-app-store",
      "This version of Corvane is no longer supported. Update it from the App Store; Corvane will close so the update can install.",
      "Quit and open App Store",
      "macappstore://showUpdatesPage",
    ],
  ])("a forced update of a %s installation opens the store, then quits", async (channel, subtitle, button, link) => {
    let opened: (value: null) => void = () => undefined;
    const host = fakeHost([info(true, null, channel)], {
      "plugin:shell|open": () => new Promise((resolve) => (opened = resolve)),
    });
    renderGate();
    expect(await screen.findByRole("heading", { name: "Update required" })).toBeInTheDocument();
    expect(screen.getByText(subtitle)).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: button }));
    await waitFor(() => expect(host.sent("plugin:shell|open")).toEqual([{ path: link }]));
    expect(host.sent("plugin:process|exit")).toEqual([]); // not before the store page was asked to open
    opened(null);
    await waitFor(() => expect(host.sent("plugin:process|exit")).toEqual([{ code: 0 }]));
  });
});
