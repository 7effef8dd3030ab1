import type { ReactNode } from "react";
import { formatClockTime, type WatchStatus } from "./watchStatus";

/** A word that reads as the action; the whole pill is what acts. */
export function ActionWord({ children }: { children: ReactNode }) {
  return <span className="font-medium text-success-ink">{children}</span>;
}

/** The short line of the watch pill. */
export function WatchStatusLine({ watching, idle }: { watching: WatchStatus; idle: boolean }) {
  switch (watching.state) {
    case "watching":
      return (
        <span>
          <span className="font-medium">Keeping watch</span>
          {idle && <span className="text-text-secondary"> · nothing in progress</span>}
        </span>
      );
    case "paused":
      return <span>Paused until {formatClockTime(watching.until)}</span>;
    case "off":
      return (
        <span>
          Not watching · <ActionWord>Turn on</ActionWord>
        </span>
      );
    case "lost":
      return (
        <span>
          Lost sight of your desktop · <ActionWord>Fix</ActionWord>
        </span>
      );
  }
}
