import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { storeRefreshToken } from "../api/session";
import { supportEmail } from "../host/addresses";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeService, json } from "../testing/fakeService";
import { renderRoutes } from "../testing/renderRoutes";
import { alice } from "../testing/users";

// The update gate with an optional update ready to install.
const gate = vi.hoisted(() => ({ version: "2.5.0" as string | null, apply: vi.fn() }));
vi.mock("../update/UpdateGate", () => ({
  UpdateGate: ({ children }: { children: ReactNode }) => children,
  useUpdateGate: () => gate,
}));

function signedInOnDesktop() {
  storeRefreshToken("rt");
  installFakeService({
    "POST /auth/refresh": json(200, { access_token: "at" }),
    "GET /auth/me": json(200, alice),
  });
  return installFakeHost({
    "plugin:app|version": () => "2.4.1",
    "plugin:shell|open": () => null,
    set_watcher_refresh_token: () => null,
  });
}

describe("header", () => {
  it("offers a ready update: the tooltip names the version and pressing it installs", async () => {
    signedInOnDesktop();
    renderRoutes("/");
    const restart = await screen.findByRole("button", { name: "Restart to update" });
    expect(restart).toHaveAttribute("title", "Corvane 2.5.0 is ready");
    await userEvent.click(restart);
    expect(gate.apply).toHaveBeenCalledTimes(1);
  });

  it("opens the support address as a mailto link outside the app", async () => {
    const host = signedInOnDesktop();
    renderRoutes("/");
    expect(await screen.findByText(/^Feedback or bugs\?/)).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: supportEmail }));
    await waitFor(() => expect(host.sent("plugin:shell|open")).toEqual([{ path: `mailto:${supportEmail}` }]));
  });
});
