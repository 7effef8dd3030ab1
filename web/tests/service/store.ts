/*
 * Everything the stand-in service holds, in memory: accounts, sessions,
 * single-use tokens, the mail it "sent", and each account's data. The task,
 * goal, comment and nudge records are the ones the pages read (their types
 * only: nothing of the pages runs here), so the two cannot drift apart.
 */
import { randomBytes, randomUUID } from "node:crypto";
import type { PendingNudge } from "../../src/nudges/records";
import type { Goal as GoalRecord, TaskComment, Task as TaskRecord } from "../../src/tasks/records";
import { HttpError } from "./http";

export interface Account {
  id: string;
  email: string;
  password: string;
  display_name: string | null;
  is_verified: boolean;
  created_at: string;
}

export type PublicUser = Omit<Account, "password">;

/** A task as the service keeps it: the record the pages read, and when it was made. */
export interface Task extends TaskRecord {
  created_at: string;
}

export type Goal = GoalRecord;

export interface Comment extends TaskComment {
  task_id: string;
}

export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  content: string;
  created_at: string;
}

export type Nudge = PendingNudge;

export interface ActivityReading {
  process_name: string;
  window_title: string;
  is_locked: boolean;
  recorded_at: string;
}

export interface Consent {
  monitoring_active: boolean;
  activity_consent: boolean | null;
  activity_consent_version: number | null;
  activity_consent_at: string | null;
}

export interface Report {
  id: string;
  source: string;
  source_id: string | null;
  content: string;
  reason: string | null;
  created_at: string;
}

/** One account's data. */
export interface AccountData {
  tasks: Task[];
  goals: Goal[];
  comments: Comment[];
  messages: ChatMessage[];
  nudges: Nudge[];
  activity: ActivityReading[];
  reports: Report[];
  consent: Consent;
  snoozedUntil: string | null;
}

/** A mail the service would have sent. */
export interface Mail {
  to: string;
  kind: "verify-email" | "reset-password";
  token: string;
  /** The page route the mail's link opens. */
  path: string;
  /** The same link as a program deep link. */
  deepLink: string;
}

/** The version of the recording terms the service currently asks consent for. */
export const CURRENT_CONSENT_VERSION = 1;

const newToken = () => randomBytes(24).toString("base64url");
export const now = () => new Date().toISOString();

function emptyData(): AccountData {
  return {
    tasks: [],
    goals: [],
    comments: [],
    messages: [],
    nudges: [],
    activity: [],
    reports: [],
    consent: {
      monitoring_active: false,
      activity_consent: null,
      activity_consent_version: null,
      activity_consent_at: null,
    },
    snoozedUntil: null,
  };
}

export class Store {
  readonly accounts = new Map<string, Account>();
  readonly data = new Map<string, AccountData>();
  /** access token → account id; a token in `expiredAccess` is refused. */
  readonly accessTokens = new Map<string, string>();
  readonly expiredAccess = new Set<string>();
  readonly refreshTokens = new Map<string, string>();
  /** Single-use tokens: verification and reset, token → account id. */
  readonly verificationTokens = new Map<string, string>();
  readonly resetTokens = new Map<string, string>();
  readonly outbox: Mail[] = [];
  /** Told of every mail as it is "sent" (the try-out mode prints it). */
  onMail?: (mail: Mail) => void;

  reset(): void {
    this.accounts.clear();
    this.data.clear();
    this.accessTokens.clear();
    this.expiredAccess.clear();
    this.refreshTokens.clear();
    this.verificationTokens.clear();
    this.resetTokens.clear();
    this.outbox.length = 0;
  }

  // -- accounts ---------------------------------------------------------------

  findByEmail(email: string): Account | undefined {
    const wanted = email.trim().toLowerCase();
    for (const account of this.accounts.values()) if (account.email === wanted) return account;
    return undefined;
  }

  createAccount(email: string, password: string, displayName: string | null, id: string = randomUUID()): Account {
    const account: Account = {
      id,
      email: email.trim().toLowerCase(),
      password,
      display_name: displayName,
      is_verified: false,
      created_at: now(),
    };
    this.accounts.set(account.id, account);
    this.data.set(account.id, emptyData());
    return account;
  }

  deleteAccount(account: Account): void {
    this.endSessions(account);
    for (const tokens of [this.verificationTokens, this.resetTokens]) {
      for (const [token, id] of tokens) if (id === account.id) tokens.delete(token);
    }
    this.accounts.delete(account.id);
    this.data.delete(account.id);
  }

  dataOf(account: Account): AccountData {
    const data = this.data.get(account.id);
    if (!data) throw new HttpError(404, "Account not found");
    return data;
  }

  // -- sessions ---------------------------------------------------------------

  startSession(account: Account): { access_token: string; refresh_token: string; token_type: string } {
    const refreshToken = newToken();
    this.refreshTokens.set(refreshToken, account.id);
    return { access_token: this.issueAccessToken(account), refresh_token: refreshToken, token_type: "bearer" };
  }

  issueAccessToken(account: Account): string {
    const token = newToken();
    this.accessTokens.set(token, account.id);
    return token;
  }

  issueRefreshToken(account: Account): string {
    const token = newToken();
    this.refreshTokens.set(token, account.id);
    return token;
  }

  /** The account behind a bearer header; 401 when it is missing, unknown or expired. */
  authenticate(authorization: string | undefined): Account {
    const match = /^Bearer (.+)$/.exec(authorization ?? "");
    if (!match) throw new HttpError(401, "Not authenticated");
    const token = match[1];
    const accountId = this.accessTokens.get(token);
    const account = accountId ? this.accounts.get(accountId) : undefined;
    if (!account || this.expiredAccess.has(token)) throw new HttpError(401, "Invalid or expired token");
    return account;
  }

  accountOfRefreshToken(token: string): Account | undefined {
    const accountId = this.refreshTokens.get(token);
    return accountId ? this.accounts.get(accountId) : undefined;
  }

  /** Every access token issued so far stops working; refresh tokens stay valid. */
  expireAccessTokens(): number {
    for (const token of this.accessTokens.keys()) this.expiredAccess.add(token);
    return this.accessTokens.size;
  }

  /** Ends every session of the account, except an access token to keep. */
  endSessions(account: Account, keepAccessToken?: string): void {
    for (const [token, id] of this.refreshTokens) if (id === account.id) this.refreshTokens.delete(token);
    for (const [token, id] of this.accessTokens) {
      if (id === account.id && token !== keepAccessToken) this.accessTokens.delete(token);
    }
  }

  // -- mail and single-use tokens --------------------------------------------

  sendVerificationMail(account: Account): void {
    const token = newToken();
    this.verificationTokens.set(token, account.id);
    this.post(mail(account.email, "verify-email", token));
  }

  sendResetMail(account: Account): void {
    const token = newToken();
    this.resetTokens.set(token, account.id);
    this.post(mail(account.email, "reset-password", token));
  }

  private post(sent: Mail): void {
    this.outbox.push(sent);
    this.onMail?.(sent);
  }

  /** Takes a single-use token: it works once, then never again. */
  consume(tokens: Map<string, string>, token: string): Account | undefined {
    const accountId = tokens.get(token);
    if (!accountId) return undefined;
    tokens.delete(token);
    return this.accounts.get(accountId);
  }
}

function mail(to: string, kind: Mail["kind"], token: string): Mail {
  const query = `?token=${encodeURIComponent(token)}`;
  return { to, kind, token, path: `/${kind}${query}`, deepLink: `tallowin://${kind}${query}` };
}

export function publicUser(account: Account): PublicUser {
  const { password: _password, ...user } = account;
  return user;
}
