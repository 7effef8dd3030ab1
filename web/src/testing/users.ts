import type { User } from "../auth/AuthProvider";

export const alice: User = {
  id: "u1",
  email: "alice@example.com",
  display_name: "Alice",
  is_verified: true,
  created_at: "2025-01-02T03:04:05Z",
};

export const unverifiedBob: User = {
  id: "u2",
  email: "bob@example.com",
  display_name: null,
  is_verified: false,
  created_at: "2025-02-03T04:05:06Z",
};
