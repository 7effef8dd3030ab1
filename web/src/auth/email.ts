/** Addresses are sent trimmed and lower-cased; passwords exactly as typed. */
export function normalizeEmail(typed: string): string {
  return typed.trim().toLowerCase();
}

export const MIN_PASSWORD_LENGTH = 8;
export const PASSWORD_TOO_SHORT = "Password must be at least 8 characters";
