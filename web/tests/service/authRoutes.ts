/*
 * /auth/* and /account/*: accounts, sessions, e-mail verification, password
 * reset and deletion.
 */
import { created, HttpError, noContent, ok, optionalString, requireString, type RequestContext, type Router } from "./http";
import { publicUser, type Account, type Store } from "./store";

const MIN_PASSWORD_LENGTH = 8;

function requirePassword(body: Record<string, unknown>, key: string): string {
  const password = requireString(body, key);
  if (password.length < MIN_PASSWORD_LENGTH) throw new HttpError(422, "Password must be at least 8 characters");
  return password;
}

function requireEmail(body: Record<string, unknown>): string {
  const email = requireString(body, "email").trim().toLowerCase();
  if (!/^[^@\s]+@[^@\s]+$/.test(email)) throw new HttpError(422, "A valid email address is required");
  return email;
}

/**
 * A password-confirmed call: a wrong password is 400, never 401, so the page
 * does not take it for a lost session.
 */
function confirmPassword(account: Account, body: Record<string, unknown>, key = "password"): void {
  if (requireString(body, key) !== account.password) throw new HttpError(400, "Incorrect password");
}

function bearerToken(context: RequestContext): string {
  return (context.headers.authorization ?? "").replace(/^Bearer /, "");
}

export function addAuthRoutes(router: Router, store: Store): void {
  const signedIn = (context: RequestContext) => store.authenticate(context.headers.authorization);

  router.add("POST", "/auth/signup", (context) => {
    const body = context.json();
    const email = requireEmail(body);
    const password = requirePassword(body, "password");
    const displayName = optionalString(body, "display_name")?.trim() || null;
    if (store.findByEmail(email)) throw new HttpError(409, "An account with this email already exists");
    const account = store.createAccount(email, password, displayName);
    store.sendVerificationMail(account);
    return created({ ...store.startSession(account), user: publicUser(account) });
  });

  router.add("POST", "/auth/login", (context) => {
    const body = context.json();
    const account = store.findByEmail(requireString(body, "email"));
    if (!account || account.password !== requireString(body, "password")) {
      throw new HttpError(401, "Invalid email or password");
    }
    return ok({ ...store.startSession(account), user: publicUser(account) });
  });

  router.add("POST", "/auth/refresh", (context) => {
    const account = store.accountOfRefreshToken(requireString(context.json(), "refresh_token"));
    if (!account) throw new HttpError(401, "Invalid refresh token");
    return ok({ access_token: store.issueAccessToken(account), token_type: "bearer" });
  });

  router.add("GET", "/auth/me", (context) => ok(publicUser(signedIn(context))));

  router.add("PATCH", "/auth/me", (context) => {
    const account = signedIn(context);
    const displayName = optionalString(context.json(), "display_name");
    if (displayName !== undefined) account.display_name = displayName?.trim() || null;
    return ok(publicUser(account));
  });

  router.add("POST", "/auth/me/password", (context) => {
    const account = signedIn(context);
    const body = context.json();
    confirmPassword(account, body, "current_password");
    account.password = requirePassword(body, "new_password");
    // Other devices are signed out; this one keeps going with a new refresh token.
    store.endSessions(account, bearerToken(context));
    return ok({ refresh_token: store.issueRefreshToken(account) });
  });

  router.add("POST", "/auth/logout-all", (context) => {
    store.endSessions(signedIn(context));
    return noContent();
  });

  router.add("POST", "/auth/forgot-password", (context) => {
    const account = store.findByEmail(requireEmail(context.json()));
    // The same answer whether or not the account exists.
    if (account) store.sendResetMail(account);
    return noContent();
  });

  router.add("POST", "/auth/reset-password", (context) => {
    const body = context.json();
    const token = requireString(body, "token");
    const password = requirePassword(body, "new_password");
    const account = store.consume(store.resetTokens, token);
    if (!account) throw new HttpError(400, "Invalid or expired reset token");
    account.password = password;
    store.endSessions(account);
    return noContent();
  });

  router.add("POST", "/auth/verify-email", (context) => {
    const account = store.consume(store.verificationTokens, requireString(context.json(), "token"));
    if (!account) throw new HttpError(400, "Invalid or expired verification token");
    account.is_verified = true;
    return noContent();
  });

  router.add("POST", "/auth/resend-verification", (context) => {
    const account = store.findByEmail(requireEmail(context.json()));
    if (account && !account.is_verified) store.sendVerificationMail(account);
    return noContent();
  });

  router.add("POST", "/account/delete-data", (context) => {
    const account = signedIn(context);
    confirmPassword(account, context.json());
    const data = store.dataOf(account);
    const deleted = {
      tasks: data.tasks.length,
      goals: data.goals.length,
      comments: data.comments.length,
      messages: data.messages.length,
      nudges: data.nudges.length,
      activity_events: data.activity.length,
      reports: data.reports.length,
    };
    data.tasks = [];
    data.goals = [];
    data.comments = [];
    data.messages = [];
    data.nudges = [];
    data.activity = [];
    data.reports = [];
    return ok({ deleted });
  });

  router.add("POST", "/account/delete", (context) => {
    const account = signedIn(context);
    confirmPassword(account, context.json());
    store.deleteAccount(account);
    return noContent();
  });
}
