import { defineConfig } from "vitest/config";

// The page suite: the built pages in Debian's chromium against the in-memory
// service. `npm run test:pages` builds web/dist first.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/pages/**/*.test.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
