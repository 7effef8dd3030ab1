import { useState } from "react";
import { askForWindowNames } from "./monitoringHost";
import { formatClockTime } from "./watchStatus";
import { appDisplayName, type ActivityReading } from "./latestReading";

/** A reading this recent is "Just before this". */
const RECENT_READING_MS = 600_000;

/** What the watcher records. */
export function WatchSeenList({ namesBlocked = false }: { namesBlocked?: boolean }) {
  return (
    <ul className="list-disc space-y-1 pl-5 text-text-secondary">
      {namesBlocked ? (
        <li>
          The app you're in. <span className="text-text-primary">Not its window's name yet: macOS needs your OK.</span>
        </li>
      ) : (
        <li>The window you're in: its title and the app's name</li>
      )}
      <li>How long since you last typed or moved the mouse</li>
      <li>Whether your screen is locked</li>
    </ul>
  );
}

export function readingTimeLabel(recordedAt: string, now: number): string {
  const at = Date.parse(recordedAt);
  return now - at < RECENT_READING_MS ? "Just before this" : `At ${formatClockTime(at)}`;
}

/** One line about the latest reading. */
export function LatestReadingLine({ reading, namesBlocked }: { reading: ActivityReading; namesBlocked: boolean }) {
  const windowPart = reading.window_title !== "" ? ` · ${reading.window_title}` : namesBlocked ? " · window name hidden" : "";
  return (
    <p className="line-clamp-3 rounded-md border border-border bg-surface p-2 break-words text-text-secondary">
      {readingTimeLabel(reading.recorded_at, Date.now())}:{" "}
      <span className="font-medium text-text-primary">{appDisplayName(reading.process_name)}</span>
      {windowPart}
    </p>
  );
}

/** The macOS prompt to allow window names. */
export function WindowNamesPrompt({ onAsked }: { onAsked: () => void }) {
  const [failed, setFailed] = useState(false);
  const ask = async () => {
    setFailed(false);
    try {
      await askForWindowNames();
      onAsked();
    } catch {
      setFailed(true);
    }
  };
  return (
    <div className="space-y-2 rounded-md border border-border bg-surface p-3">
      <p>Without window names I can't tell your plan from a video in the same browser, so I stay quiet about most drifts.</p>
      {failed && (
        <p className="text-text-secondary">Couldn't open System Settings. Go to Privacy &amp; Security → Accessibility and turn on Corvane.</p>
      )}
      <button type="button" onClick={() => void ask()} className={popoverButton.primary}>
        Turn on window names
      </button>
    </div>
  );
}

const popoverButtonBase = "rounded-full px-3 py-1 text-xs font-medium disabled:opacity-50";
/** The popover's small rounded buttons; a neutral one's text turns primary on its darker hover tint, for contrast. */
export const popoverButton = {
  primary: `${popoverButtonBase} bg-accent text-white hover:bg-accent-hover`,
  neutral: `${popoverButtonBase} bg-black/5 text-text-secondary hover:bg-black/10 hover:text-text-primary`,
};
