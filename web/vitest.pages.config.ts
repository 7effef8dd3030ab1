import { defineConfig } from "vitest/config";

// The page suite: the built pages in Debian's chromium against the in-memory
// service. `npm run test:pages` builds web/dist first.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/pages/**/*.test.ts"],
    // Limits no test is about: far above what a test takes on a busy two-core
    // machine; every wait still ends on what it waits for.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 30_000 } },
  },
});
