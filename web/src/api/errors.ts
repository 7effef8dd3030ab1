import * as v from "valibot";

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

const existingItemShape = v.looseObject({ id: v.string(), title: v.string(), status: v.string() });
const duplicateDetailShape = v.looseObject({
  code: v.picklist(["duplicate_title", "similar_title"]),
  existing: v.array(existingItemShape),
});

/** An item that clashes with one being created. */
export type ExistingItem = v.InferOutput<typeof existingItemShape>;

/** The `detail` of a 409 answer to creating a task or a goal. */
export type DuplicateDetail = v.InferOutput<typeof duplicateDetailShape>;

/**
 * The duplicate detail of a failed create, or null. The whole shape is
 * checked, the list of clashing items included: the forms draw every item,
 * and anything else is a plain failure to them.
 */
export function duplicateDetail(error: unknown): DuplicateDetail | null {
  if (!(error instanceof ApiError) || error.status !== 409) return null;
  const read = v.safeParse(duplicateDetailShape, error.detail);
  return read.success ? read.output : null;
}

/**
 * Whether an answer status to a token refresh means the service refused the
 * session (a 4xx other than time-out and rate limit), as opposed to not being
 * reachable for the moment (408, 429, 5xx). Only a refusal ends a session.
 */
export function refusesSession(status: number): boolean {
  return status >= 400 && status < 500 && status !== 408 && status !== 429;
}
