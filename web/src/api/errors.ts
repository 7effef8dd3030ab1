/** The remote service answered with a status outside 2xx. */
export class ApiError extends Error {
  override readonly name = "ApiError";
  readonly status: number;
  /** The body's `detail` member, of whatever JSON type; absent when the body is not JSON or has none. */
  declare readonly detail?: unknown;

  constructor(status: number, body: string, detail?: unknown) {
    super(`API ${status}: ${body}`);
    this.status = status;
    if (detail !== undefined) this.detail = detail;
  }
}

/** An item that clashes with one being created. */
export interface ExistingItem {
  id: string;
  title: string;
  status: string;
}

/** The `detail` of a 409 answer to creating a task or a goal. */
export interface DuplicateDetail {
  code: "duplicate_title" | "similar_title";
  existing: ExistingItem[];
}

export function duplicateDetail(error: unknown): DuplicateDetail | null {
  if (!(error instanceof ApiError) || error.status !== 409) return null;
  const detail = error.detail;
  if (typeof detail !== "object" || detail === null) return null;
  const code = (detail as { code?: unknown }).code;
  return code === "duplicate_title" || code === "similar_title" ? (detail as DuplicateDetail) : null;
}

/**
 * Whether an answer status to a token refresh means the service refused the
 * session (a 4xx other than time-out and rate limit), as opposed to not being
 * reachable for the moment (408, 429, 5xx). Only a refusal ends a session.
 */
export function refusesSession(status: number): boolean {
  return status >= 400 && status < 500 && status !== 408 && status !== 429;
}
