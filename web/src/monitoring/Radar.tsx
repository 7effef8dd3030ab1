import { useEffect, useRef } from "react";

import { startRadarSweep, sweepNeedsTimer } from "./radarSweep";

const timed = typeof navigator !== "undefined" && sweepNeedsTimer(navigator.userAgent);

/** The watch radar mark; its sweep layer shows and turns only while `sweeping`. */
export function Radar({ sweeping }: { sweeping: boolean }) {
  const sweep = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!timed || !sweeping || !sweep.current) return;
    return startRadarSweep(sweep.current);
  }, [sweeping]);
  return (
    <span aria-hidden="true" className="radar" data-sweeping={sweeping ? "true" : "false"} data-timed={timed ? "" : undefined}>
      <span ref={sweep} className="radar-sweep" />
    </span>
  );
}
