import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { flashMessage, getStoredRefreshToken, storeRefreshToken } from "../api/session";
import { installFakeService, json, type Reply, type Route } from "../testing/fakeService";
import { renderRoutes } from "../testing/renderRoutes";
import { alice, unverifiedBob } from "../testing/users";
import type { User } from "./AuthProvider";

afterEach(() => vi.useRealTimers());

const location = () => screen.getByTestId("location").textContent;

/** A service where `user` is signed in through a stored refresh token. */
function signedInService(user: User, routes: Record<string, Route> = {}) {
  storeRefreshToken("rt-stored");
  return installFakeService({
    "POST /auth/refresh": json(200, { access_token: "at" }),
    "GET /auth/me": json(200, user),
    ...routes,
  });
}

function session(user: User): Reply {
  return json(200, { access_token: "at", refresh_token: "rt", user });
}

describe("LoginPage", () => {
  it("sends the address trimmed and lower-cased, the password as typed, and goes back where the guard came from", async () => {
    const service = installFakeService({ "POST /auth/login": session(alice) });
    renderRoutes("/profile");
    await screen.findByRole("heading", { name: "Sign in" });
    expect(screen.getByText("Welcome back to Corvane.")).toBeInTheDocument();
    await userEvent.type(screen.getByLabelText("Email"), "  Alice@Example.COM ");
    await userEvent.type(screen.getByLabelText("Password"), " Pa55 word ");
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(location()).toBe("/profile"));
    expect(service.sent("POST /auth/login")[0].body).toEqual({ email: "alice@example.com", password: " Pa55 word " });
  });

  it.each([
    ["a wrong password", json(401, { detail: "Invalid credentials" })],
    ["a server fault", json(500, { detail: "boom" })],
    ["a network failure", null],
  ])("shows one text for %s and keeps the fields", async (_case, reply) => {
    const service = installFakeService(reply ? { "POST /auth/login": reply } : {});
    if (!reply) service.fetch.mockRejectedValue(new TypeError("Failed to fetch"));
    renderRoutes("/login");
    await userEvent.type(await screen.findByLabelText("Email"), "alice@example.com");
    await userEvent.type(screen.getByLabelText("Password"), "wrong-pass");
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(await screen.findByText("Invalid email or password")).toBeInTheDocument();
    expect(screen.getByLabelText("Email")).toHaveValue("alice@example.com");
    expect(screen.getByLabelText("Password")).toHaveValue("wrong-pass");
    expect(screen.getByRole("button", { name: "Sign in" })).toBeEnabled();
  });

  it("reads 'Signing in…' and is disabled while the request runs", async () => {
    installFakeService({ "POST /auth/login": () => new Promise<Reply>(() => undefined) });
    renderRoutes("/login");
    await userEvent.type(await screen.findByLabelText("Email"), "alice@example.com");
    await userEvent.type(screen.getByLabelText("Password"), "Pa55word!");
    await userEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(screen.getByRole("button", { name: "Signing in…" })).toBeDisabled();
  });

  it("shows the flash notice above the form", async () => {
    installFakeService();
    flashMessage.set("Your account and everything in it has been deleted.");
    renderRoutes("/login");
    expect(await screen.findByText("Your account and everything in it has been deleted.")).toBeInTheDocument();
  });

  it("a signed-in user is sent on to /", async () => {
    signedInService(alice);
    renderRoutes("/login");
    await waitFor(() => expect(location()).toBe("/"));
  });
});

describe("SignupPage", () => {
  async function fillSignup(password: string) {
    await userEvent.type(await screen.findByLabelText("Email"), " New@Example.com");
    await userEvent.type(screen.getByLabelText("Password"), password);
    await userEvent.click(screen.getByRole("button", { name: "Create account" }));
  }

  it("creates the account and goes to the verification screen", async () => {
    const service = installFakeService({ "POST /auth/signup": session(unverifiedBob) });
    renderRoutes("/signup");
    expect(await screen.findByText("Start using Corvane.")).toBeInTheDocument();
    await fillSignup("Pa55word!");
    await waitFor(() => expect(location()).toBe("/verify-email"));
    expect(service.sent("POST /auth/signup")[0].body).toEqual({
      email: "new@example.com",
      password: "Pa55word!",
      display_name: null,
    });
  });

  it("a password of 7 characters sends nothing", async () => {
    const service = installFakeService();
    renderRoutes("/signup");
    const password = await screen.findByLabelText("Password");
    expect(password).toHaveAttribute("minlength", "8");
    await fillSignup("1234567");
    // Where the browser's own length check does not stop the form, the screen does.
    fireEvent.submit(password.closest("form")!);
    expect(await screen.findByText("Password must be at least 8 characters")).toBeInTheDocument();
    expect(service.sent("POST /auth/signup")).toHaveLength(0);
  });

  it.each([
    ["a 409 answer", json(409, { detail: "Email already registered" }), "An account with that email already exists"],
    ["another status whose body mentions 409", json(500, { detail: "error 409 in upstream" }), "Sign up failed"],
    ["a 400 answer", json(400, { detail: "invalid email" }), "Sign up failed"],
  ])("decides the text by the status: %s", async (_case, reply, text) => {
    installFakeService({ "POST /auth/signup": reply });
    renderRoutes("/signup");
    await fillSignup("Pa55word!");
    expect(await screen.findByText(text)).toBeInTheDocument();
  });
});

describe("ForgotPasswordPage", () => {
  it.each([
    ["succeeds", json(204)],
    ["fails", json(500, { detail: "mail down" })],
  ])("shows the same confirmation when the request %s", async (_case, reply) => {
    const service = installFakeService({ "POST /auth/forgot-password": reply });
    renderRoutes("/forgot-password");
    await userEvent.type(await screen.findByLabelText("Email"), " Alice@Example.com ");
    await userEvent.click(screen.getByRole("button", { name: "Send reset link" }));
    expect(
      await screen.findByText("If an account exists for that email, a reset link is on its way. Check your inbox (and spam folder)."),
    ).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Back to sign in" })).toHaveAttribute("href", "/login");
    expect(service.sent("POST /auth/forgot-password")[0].body).toEqual({ email: "alice@example.com" });
  });
});

describe("ResetPasswordPage", () => {
  it.each(["/reset-password", "/reset-password?token="])("%s explains that the token is missing", async (path) => {
    installFakeService();
    renderRoutes(path);
    expect(await screen.findByText("Missing reset token.")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "request a new one" })).toHaveAttribute("href", "/forgot-password");
  });

  it.each([
    ["a new password under 8 characters", "1234567", "1234567", "Password must be at least 8 characters"],
    ["a confirmation that differs", "Pa55word!", "Pa55word?", "Passwords don't match"],
  ])("%s sends nothing", async (_case, password, confirmation, text) => {
    const service = installFakeService();
    renderRoutes("/reset-password?token=tok");
    await userEvent.type(await screen.findByLabelText("New password"), password);
    await userEvent.type(screen.getByLabelText("Confirm password"), confirmation);
    await act(async () => {
      screen.getByRole("button", { name: "Update password" }).closest("form")!.requestSubmit();
    });
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(service.sent("POST /auth/reset-password")).toHaveLength(0);
  });

  it("a successful reset while signed in signs out locally and shows 'Password updated'", async () => {
    const service = signedInService(alice, { "POST /auth/reset-password": json(204) });
    renderRoutes("/reset-password?token=reset-1");
    await userEvent.type(await screen.findByLabelText("New password"), "N3wPassword");
    await userEvent.type(screen.getByLabelText("Confirm password"), "N3wPassword");
    await userEvent.click(screen.getByRole("button", { name: "Update password" }));
    expect(await screen.findByRole("heading", { name: "Password updated" })).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Sign in" })).toHaveAttribute("href", "/login");
    expect(service.sent("POST /auth/reset-password")[0].body).toEqual({ token: "reset-1", new_password: "N3wPassword" });
    expect(getStoredRefreshToken()).toBeNull();
  });

  it("posts the single-use token once, however quickly the form is sent twice", async () => {
    const service = installFakeService({ "POST /auth/reset-password": json(204) });
    renderRoutes("/reset-password?token=reset-2");
    await userEvent.type(await screen.findByLabelText("New password"), "N3wPassword");
    await userEvent.type(screen.getByLabelText("Confirm password"), "N3wPassword");
    const form = screen.getByRole("button", { name: "Update password" }).closest("form")!;
    // Both before the busy state reaches the button.
    act(() => {
      form.requestSubmit();
      form.requestSubmit();
    });
    expect(await screen.findByRole("heading", { name: "Password updated" })).toBeInTheDocument();
    expect(service.sent("POST /auth/reset-password")).toHaveLength(1);
  });

  it("a refused token shows the expired-link text", async () => {
    installFakeService({ "POST /auth/reset-password": json(400, { detail: "Invalid or expired token" }) });
    renderRoutes("/reset-password?token=used");
    await userEvent.type(await screen.findByLabelText("New password"), "N3wPassword");
    await userEvent.type(screen.getByLabelText("Confirm password"), "N3wPassword");
    await userEvent.click(screen.getByRole("button", { name: "Update password" }));
    expect(await screen.findByText("This reset link is invalid or has expired. Request a new one.")).toBeInTheDocument();
  });
});

describe("VerifyEmailPage", () => {
  it("posts the token once per screen, even with development double effects", async () => {
    const service = installFakeService({ "POST /auth/verify-email": json(204) });
    renderRoutes("/verify-email?token=v-1", { strict: true });
    expect(await screen.findByRole("heading", { name: "Email verified" })).toBeInTheDocument();
    expect(screen.getByText("Your address is confirmed — you're all set.")).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Sign in to continue" })).toHaveAttribute("href", "/login");
    expect(service.sent("POST /auth/verify-email")).toEqual([expect.objectContaining({ body: { token: "v-1" } })]);
  });

  it("while signed in, fetches the user again after the check and continues to the app", async () => {
    let verified = false;
    const service = signedInService(unverifiedBob, {
      "GET /auth/me": () => json(200, { ...unverifiedBob, is_verified: verified }),
      "POST /auth/verify-email": () => {
        verified = true;
        return json(204);
      },
    });
    renderRoutes("/verify-email?token=v-2");
    await userEvent.click(await screen.findByRole("button", { name: "Continue to Corvane" }));
    await waitFor(() => expect(location()).toBe("/"));
    expect(service.sent("GET /auth/me")).toHaveLength(2);
  });

  it("a bad link shows the prompt with the bad-link text", async () => {
    installFakeService({ "POST /auth/verify-email": json(400, { detail: "Invalid token" }) });
    renderRoutes("/verify-email?token=stale");
    expect(await screen.findByText("That verification link is invalid or has expired. Request a fresh one below.")).toBeInTheDocument();
  });

  it("without a token, polls the user every 4 seconds and moves on once the address is confirmed", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let verified = false;
    const service = signedInService(unverifiedBob, {
      "GET /auth/me": () => json(200, { ...unverifiedBob, is_verified: verified }),
    });
    renderRoutes("/verify-email");
    // The field fills in once the restored session knows the address.
    await waitFor(() => expect(screen.getByLabelText("Email")).toHaveValue(unverifiedBob.email));
    expect(
      screen.getByText("Open the link we emailed you to confirm your address. This page will continue on its own once you do."),
    ).toBeInTheDocument();
    const fetchesAfterBoot = service.sent("GET /auth/me").length;

    await act(() => vi.advanceTimersByTimeAsync(3_999));
    expect(service.sent("GET /auth/me")).toHaveLength(fetchesAfterBoot);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(service.sent("GET /auth/me")).toHaveLength(fetchesAfterBoot + 1);
    expect(location()).toBe("/verify-email");

    verified = true;
    await act(() => vi.advanceTimersByTimeAsync(4_000));
    await waitFor(() => expect(location()).toBe("/"));
  });

  it("the prompt resends to the normalised address and then offers another account", async () => {
    const service = signedInService(unverifiedBob, { "POST /auth/resend-verification": json(500) });
    renderRoutes("/verify-email");
    await waitFor(() => expect(screen.getByLabelText("Email")).toHaveValue(unverifiedBob.email));
    const email = screen.getByLabelText("Email");
    await userEvent.clear(email);
    await userEvent.type(email, " Bob@Example.COM ");
    await userEvent.click(screen.getByRole("button", { name: "Resend verification email" }));
    expect(
      await screen.findByText("If that account still needs verification, a new link is on its way. Check your inbox (and spam folder)."),
    ).toBeInTheDocument();
    expect(service.sent("POST /auth/resend-verification")[0].body).toEqual({ email: "bob@example.com" });
    await userEvent.click(screen.getByRole("button", { name: "Use a different account" }));
    await waitFor(() => expect(location()).toBe("/login"));
    expect(getStoredRefreshToken()).toBeNull();
  });
});
