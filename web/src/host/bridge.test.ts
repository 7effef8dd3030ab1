import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SERVICE_URL, loadApiConfig } from "../api/config";
import { installFakeHost } from "../testing/fakeHost";
import { forceMonitoringOn, getPlatform, isDesktopHost, openExternal, setMonitoringEnabled, syncWatcherToken } from "./bridge";

const fail = () => Promise.reject("command failed");

describe("outside the desktop host", () => {
  it("every wrapper answers without failing", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    expect(isDesktopHost()).toBe(false);
    await expect(getPlatform()).resolves.toBe("web");
    await expect(setMonitoringEnabled(true)).resolves.toBeUndefined();
    await expect(syncWatcherToken("token")).resolves.toBeUndefined();
    await expect(loadApiConfig()).resolves.toEqual({ baseUrl: DEFAULT_SERVICE_URL });
    await openExternal("https://corvane.app/privacy");
    expect(open).toHaveBeenCalledWith("https://corvane.app/privacy", "_blank", "noopener,noreferrer");
  });
});

describe("getPlatform", () => {
  it.each([
    ["windows", "windows"],
    ["linux", "linux"],
    ["macos", "macos"],
    ["android", "android"],
    ["freebsd", "web"],
    ["", "web"],
  ])("reads %j from the OS plugin as %j and keeps it", async (reported, expected) => {
    const host = installFakeHost({}, { platform: reported });
    await expect(getPlatform()).resolves.toBe(expected);
    window.__CORVANE_IPC__ = { ...host.transport, platform: "ios" };
    await expect(getPlatform()).resolves.toBe(expected);
  });
});

describe("setMonitoringEnabled", () => {
  it("sends a value once while it stays the last one sent, also while the call is pending", async () => {
    const host = installFakeHost({ set_monitoring_enabled: () => null });
    await Promise.all([setMonitoringEnabled(false), setMonitoringEnabled(false)]);
    await setMonitoringEnabled(false);
    await setMonitoringEnabled(true);
    expect(host.sent("set_monitoring_enabled")).toEqual([{ enabled: false }, { enabled: true }]);
  });

  it("forgets the value after a failed call, so the same value is sent again", async () => {
    let healthy = false;
    const host = installFakeHost({ set_monitoring_enabled: () => (healthy ? null : fail()) });
    await setMonitoringEnabled(true);
    healthy = true;
    await setMonitoringEnabled(true);
    await setMonitoringEnabled(true);
    expect(host.sent("set_monitoring_enabled")).toEqual([{ enabled: true }, { enabled: true }]);
  });

  it("forceMonitoringOn sends true even when true was the last value sent", async () => {
    const host = installFakeHost({ set_monitoring_enabled: () => null });
    await setMonitoringEnabled(true);
    await forceMonitoringOn();
    expect(host.sent("set_monitoring_enabled")).toEqual([{ enabled: true }, { enabled: true }]);
  });
});

describe("watcher wrappers", () => {
  it.each([
    ["a token", "rt-1", "set_watcher_refresh_token", { token: "rt-1" }],
    ["an empty text", "", "clear_watcher_refresh_token", {}],
    ["none", null, "clear_watcher_refresh_token", {}],
  ])("syncWatcherToken with %s sends %s", async (_case, token, command, args) => {
    const host = installFakeHost({ set_watcher_refresh_token: () => null, clear_watcher_refresh_token: () => null });
    await syncWatcherToken(token);
    expect(host.calls).toEqual([{ cmd: command, args }]);
  });

  it("syncWatcherToken swallows a failed call", async () => {
    installFakeHost({ set_watcher_refresh_token: fail });
    await expect(syncWatcherToken("rt")).resolves.toBeUndefined();
  });
});

describe("openExternal", () => {
  afterEach(() => vi.restoreAllMocks());

  it("asks the shell plugin inside the host and opens no browser window", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const host = installFakeHost({ "plugin:shell|open": () => null });
    await openExternal("mailto:support@corvane.app");
    expect(host.sent("plugin:shell|open")).toEqual([{ path: "mailto:support@corvane.app" }]);
    expect(open).not.toHaveBeenCalled();
  });

  it.each([
    ["https://corvane.app/download", true],
    ["http://localhost:8000/", true],
    ["mailto:support@corvane.app", true],
    ["tel:+15551234", true],
    ["ms-windows-store://downloadsandupdates", false],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["not a link", false],
  ])("when the shell refuses %s, a browser window opens: %s", async (url, opensWindow) => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    installFakeHost({ "plugin:shell|open": () => Promise.reject("not allowed by the open pattern") });
    await openExternal(url);
    if (opensWindow) expect(open).toHaveBeenCalledWith(url, "_blank", "noopener,noreferrer");
    else expect(open).not.toHaveBeenCalled();
  });
});

describe("loadApiConfig", () => {
  it("asks the host once, shares the answer with concurrent and later callers, and ignores the key", async () => {
    const host = installFakeHost({ get_api_config: () => ({ base_url: "http://localhost:8000", api_key: "k" }) });
    const answers = await Promise.all([loadApiConfig(), loadApiConfig()]);
    await loadApiConfig();
    expect(answers).toEqual([{ baseUrl: "http://localhost:8000" }, { baseUrl: "http://localhost:8000" }]);
    expect(host.sent("get_api_config")).toHaveLength(1);
  });

  it("keeps the built-in default for the page's life after a failed call", async () => {
    let healthy = false;
    const host = installFakeHost({
      get_api_config: () => (healthy ? { base_url: "http://localhost:8000", api_key: "" } : fail()),
    });
    await expect(loadApiConfig()).resolves.toEqual({ baseUrl: DEFAULT_SERVICE_URL });
    healthy = true;
    await expect(loadApiConfig()).resolves.toEqual({ baseUrl: DEFAULT_SERVICE_URL });
    expect(host.sent("get_api_config")).toHaveLength(1);
  });

  it("the default address is the build setting shared with the host", async () => {
    const { readFileSync } = await import("node:fs");
    const { resolve } = await import("node:path");
    // Tests run from web/.
    const settings = JSON.parse(readFileSync(resolve(process.cwd(), "../manifest/settings.json"), "utf8"));
    expect(DEFAULT_SERVICE_URL).toBe(settings.default_service_url);
  });
});
