import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import { invoke, listen, NOT_IN_HOST } from "./ipc";

describe("invoke", () => {
  it("hands the command and its arguments to the transport and resolves with the result", async () => {
    const host = installFakeHost({ get_api_config: () => ({ base_url: "http://localhost:8000", api_key: "" }) });
    await expect(invoke("get_api_config")).resolves.toEqual({ base_url: "http://localhost:8000", api_key: "" });
    expect(host.calls).toEqual([{ cmd: "get_api_config", args: {} }]);
  });

  it("rejects with the host's failure text", async () => {
    installFakeHost({ save_export: () => Promise.reject("unknown path") });
    await expect(invoke("save_export", { fileName: "x", contents: "" })).rejects.toBe("unknown path");
  });

  it("rejects outside the host without throwing", async () => {
    await expect(invoke("get_watcher_running")).rejects.toBe(NOT_IN_HOST);
  });

  it("turns a transport that throws into a rejection", async () => {
    const host = installFakeHost();
    window.__CORVANE_IPC__ = {
      ...host.transport,
      invoke: () => {
        throw "broken";
      },
    };
    await expect(invoke("anything")).rejects.toBe("broken");
  });
});

describe("listen", () => {
  it("subscribes with a callback number and delivers the host's events to the handler", async () => {
    const host = installFakeHost();
    const received: unknown[] = [];
    await listen<string>("update-ready", (message) => received.push(message.payload));

    const [subscribe] = host.sent("plugin:event|listen");
    expect(subscribe).toEqual({ event: "update-ready", target: { kind: "Any" }, handler: expect.any(Number) });

    host.emit("update-ready", "2.5.0");
    host.emit("update-progress", { received: 1, total: null });
    expect(received).toEqual(["2.5.0"]);
  });

  it("unlisten sends the event id once and drops the callback at once", async () => {
    const host = installFakeHost();
    const handler = vi.fn();
    const unlisten = await listen("power:resume", handler);
    const eventId = [...host.subscriptions.keys()][0];
    const handlerNumber = host.subscriptions.get(eventId)!.handler;

    unlisten();
    unlisten();
    expect(host.sent("plugin:event|unlisten")).toEqual([{ event: "power:resume", eventId }]);

    // A delivery already on its way when the page unlistened reaches nothing.
    host.transport.deliver(handlerNumber, { event: "power:resume", id: eventId, payload: null });
    expect(handler).not.toHaveBeenCalled();
  });

  it("gives each subscription its own callback number", async () => {
    const host = installFakeHost();
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await listen("power:resume", first);
    await listen("power:resume", second);
    stopFirst();
    host.emit("power:resume", null);
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("a refused subscription rejects and leaves no callback behind", async () => {
    const host = installFakeHost({ "plugin:event|listen": () => Promise.reject("not allowed") });
    const handler = vi.fn();
    await expect(listen("update-ready", handler)).rejects.toBe("not allowed");
    const [{ handler: handlerNumber }] = host.sent("plugin:event|listen") as [{ handler: number }];
    host.transport.deliver(handlerNumber, { event: "update-ready", id: 1, payload: "x" });
    expect(handler).not.toHaveBeenCalled();
  });

  it("a listener that throws does not stop delivery to the others", async () => {
    const host = installFakeHost();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const healthy = vi.fn();
    await listen("power:resume", () => {
      throw new Error("boom");
    });
    await listen("power:resume", healthy);
    host.emit("power:resume", null);
    expect(healthy).toHaveBeenCalledTimes(1);
  });

  it("rejects outside the host", async () => {
    await expect(listen("power:resume", vi.fn())).rejects.toBe(NOT_IN_HOST);
  });
});
