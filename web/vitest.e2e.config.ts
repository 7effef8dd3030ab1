import { defineConfig } from "vitest/config";

// End-to-end tests: the built pages in Debian's chromium against the
// in-memory service. `npm run test:e2e` builds web/dist first.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/e2e/**/*.test.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
