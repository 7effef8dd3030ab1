// Runs the board's page benchmark with Vitest's transform (plain `tsx` wraps
// functions in a helper that the page scripts handed to the browser lack).
export default {
  test: {
    root: new URL(".", import.meta.url).pathname,
    include: [process.env.BENCH_FILE ?? "board_page.bench.ts"],
    globals: true,
    environment: "node",
    testTimeout: 3_600_000,
    hookTimeout: 120_000,
  },
};
