import { useEffect, useRef } from "react";

import { startRadarSweep, sweepNeedsTimer } from "./radarSweep";

const timed = typeof navigator !== "undefined" && sweepNeedsTimer(navigator.userAgent);

/** The watch radar mark; its sweep turns only while `sweeping`. */
export function Radar({ sweeping }: { sweeping: boolean }) {
  const mark = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!timed || !sweeping || !mark.current) return;
    return startRadarSweep(mark.current);
  }, [sweeping]);
  return (
    <span
      ref={mark}
      aria-hidden="true"
      className="radar"
      data-sweeping={sweeping ? "true" : "false"}
      data-timed={timed ? "" : undefined}
    />
  );
}
