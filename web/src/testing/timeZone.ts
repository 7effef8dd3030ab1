import { afterAll, beforeAll } from "vitest";

/** Runs a test file's dates in one time zone (Node reads TZ anew when it is set). */
export function usePinnedTimeZone(zone: string): void {
  let before: string | undefined;
  beforeAll(() => {
    before = process.env.TZ;
    process.env.TZ = zone;
  });
  afterAll(() => {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  });
}
