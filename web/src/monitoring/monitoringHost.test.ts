import { describe, expect, it } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import { getWatcherRunning } from "./monitoringHost";

const fail = () => Promise.reject("command failed");

describe("watcher wrappers", () => {
  it("outside the desktop host, getWatcherRunning answers without failing", async () => {
    await expect(getWatcherRunning()).resolves.toBeNull();
  });

  it("getWatcherRunning gives the host's answer, or null when the call fails", async () => {
    installFakeHost({ get_watcher_running: () => true });
    await expect(getWatcherRunning()).resolves.toBe(true);
    installFakeHost({ get_watcher_running: fail });
    await expect(getWatcherRunning()).resolves.toBeNull();
  });
});
