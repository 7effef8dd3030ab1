import { act, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeService } from "../testing/fakeService";
import { renderRoutes } from "../testing/renderRoutes";
import { openDeepLink } from "./deepLinks";

describe("openDeepLink", () => {
  it.each([
    ["tallowin://reset-password?token=abc", "/reset-password?token=abc"],
    ["tallowin://RESET_PASSWORD?token=abc", "/reset-password?token=abc"],
    ["tallowin://verify_email?token=t1", "/verify-email?token=t1"],
    ["tallowin:verify-email", "/verify-email"],
    ["tallowin:///verify-email", "/verify-email"],
    ["tallowin:////Verify-Email?token=", "/verify-email"],
    ["tallowin://verify-email?token=a%2Fb%3D", "/verify-email?token=a%2Fb%3D"],
    ["tallowin://reset-password?token=a+b", "/reset-password?token=a%20b"],
    ["tallowin://reset-password/?token=x&other=1", "/reset-password?token=x"],
    ["tallowin://other/reset-password?token=abc", null],
    ["tallowin://profile", null],
    ["tallowin://constructor", null],
    ["not a url", null],
    ["", null],
  ])("%j opens %j", (link, route) => {
    const navigate = vi.fn();
    openDeepLink(link, navigate);
    if (route === null) expect(navigate).not.toHaveBeenCalled();
    else expect(navigate).toHaveBeenCalledExactlyOnceWith(route);
  });
});

describe("useDeepLinks", () => {
  const location = () => screen.getByTestId("location").textContent;

  it("opens the launch links once per page load, then follows links handed over later", async () => {
    installFakeService();
    const host = installFakeHost({
      "plugin:deep-link|get_current": () => ["tallowin://reset-password?token=launch"],
    });
    const first = renderRoutes("/login", { strict: true });
    await waitFor(() => expect(location()).toBe("/reset-password?token=launch"));
    await waitFor(() => expect(host.subscriptions.size).toBe(1));

    act(() => host.emit("deep-link://new-url", ["tallowin://bogus", "tallowin://verify-email?token=later"]));
    await waitFor(() => expect(location()).toBe("/verify-email?token=later"));

    // Gone with the routes: the subscription ends.
    first.unmount();
    await waitFor(() => expect(host.subscriptions.size).toBe(0));

    renderRoutes("/login");
    await waitFor(() => expect(host.subscriptions.size).toBe(1));
    expect(host.sent("plugin:deep-link|get_current")).toHaveLength(1);
    expect(location()).toBe("/login");
  });

  it("does nothing when the plugin call fails", async () => {
    installFakeService();
    const host = installFakeHost({ "plugin:deep-link|get_current": () => Promise.reject("not allowed") });
    renderRoutes("/login");
    await waitFor(() => expect(host.sent("plugin:deep-link|get_current")).toHaveLength(1));
    expect(location()).toBe("/login");
  });
});
