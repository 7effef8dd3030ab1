import { useEffect, useRef } from "react";

import { startRadarSweep } from "./radarSweep";

/** The watch radar mark; its sweep turns only while `sweeping`. */
export function Radar({ sweeping }: { sweeping: boolean }) {
  const mark = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!sweeping || !mark.current) return;
    return startRadarSweep(mark.current);
  }, [sweeping]);
  return <span ref={mark} aria-hidden="true" className="radar" data-sweeping={sweeping ? "true" : "false"} />;
}
