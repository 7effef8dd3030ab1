import { X } from "lucide-react";
import { useEffect, useRef } from "react";
import { Link } from "react-router";
import { forceMonitoringOn } from "../host/bridge";
import { useSetConsent } from "./consent";
import { useLatestReading } from "./latestReading";
import { pauseWatching, resumeWatching } from "./watchPause";
import { formatClockTime, type WatchStatus } from "./watchStatus";
import { LatestReadingLine, popoverButton, WatchSeenList, WindowNamesPrompt } from "./WatchSeenList";

/** The popover's pause length. */
export const POPOVER_PAUSE_MINUTES = 30;

export interface WatchPopoverProps {
  watching: WatchStatus;
  namesBlocked: boolean;
  onClose: () => void;
}

/** What monitoring records, the latest reading, and the controls: pause, resume, off, on, restart. */
export function WatchPopover({ watching, namesBlocked, onClose }: WatchPopoverProps) {
  const setConsent = useSetConsent();
  const reading = useLatestReading(watching.state === "watching").data ?? null;
  const changing = setConsent.isPending;
  // Opening moves the focus into the popover, so the keyboard and screen
  // readers continue there.
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => dialog.current?.focus(), []);

  const changeConsent = (granted: boolean) => {
    setConsent.mutate(granted, { onSuccess: onClose });
  };
  const startAgain = async () => {
    await forceMonitoringOn();
    onClose();
  };
  const turnOff = (
    <button type="button" className={popoverButton.neutral} disabled={changing} onClick={() => changeConsent(false)}>
      Turn off
    </button>
  );

  return (
    <div
      ref={dialog}
      tabIndex={-1}
      role="dialog"
      aria-label="Activity monitoring"
      className="absolute top-full right-0 z-40 mt-2 w-80 space-y-3 rounded-xl border border-border bg-surface-raised p-4 text-sm shadow-lg"
    >
      <button
        type="button"
        aria-label="Close"
        title="Close"
        onClick={onClose}
        className="absolute top-2 right-2 rounded-full p-1 text-text-secondary hover:bg-black/5 hover:text-text-primary"
      >
        <X size={14} aria-hidden="true" />
      </button>

      {watching.state === "watching" && (
        <>
          <h2 className="font-medium text-text-primary">What I can see</h2>
          <WatchSeenList namesBlocked={namesBlocked} />
          {namesBlocked && <WindowNamesPrompt onAsked={onClose} />}
          {reading && <LatestReadingLine reading={reading} namesBlocked={namesBlocked} />}
          <p className="text-text-secondary">Never keystrokes, screenshots or what's on the page. Checked every 30 seconds.</p>
          <div className="flex gap-2">
            <button
              type="button"
              className={popoverButton.neutral}
              onClick={() => {
                pauseWatching(POPOVER_PAUSE_MINUTES);
                onClose();
              }}
            >
              Pause for {POPOVER_PAUSE_MINUTES} min
            </button>
            {turnOff}
          </div>
        </>
      )}

      {watching.state === "paused" && (
        <>
          <h2 className="font-medium text-text-primary">Paused until {formatClockTime(watching.until)}</h2>
          <p className="text-text-secondary">Nothing is being recorded until then, and I won't nudge you about drifting.</p>
          <div className="flex gap-2">
            <button
              type="button"
              className={popoverButton.neutral}
              onClick={() => {
                resumeWatching();
                onClose();
              }}
            >
              Resume now
            </button>
            {turnOff}
          </div>
        </>
      )}

      {watching.state === "off" && (
        <>
          <h2 className="font-medium text-text-primary">Watching is off</h2>
          <p className="text-text-secondary">I can keep your tasks, but I can't keep you on them. If you turn it on, this is what I can see:</p>
          <WatchSeenList />
          <p className="text-text-secondary">Never keystrokes, screenshots or what's on the page.</p>
          <button type="button" className={popoverButton.primary} disabled={changing} onClick={() => changeConsent(true)}>
            Turn on
          </button>
        </>
      )}

      {watching.state === "lost" && (
        <>
          <h2 className="font-medium text-text-primary">Lost sight of your desktop</h2>
          <p className="text-text-secondary">
            Monitoring is on, but the part of Corvane that watches has stopped, so nothing is being recorded. If starting it again doesn't help,
            close Corvane and open it again.
          </p>
          <div className="flex gap-2">
            <button type="button" className={popoverButton.primary} onClick={() => void startAgain()}>
              Start it again
            </button>
            {turnOff}
          </div>
        </>
      )}

      {setConsent.isError && <p className="text-danger">Couldn't save that — try again.</p>}
      <Link to="/profile" onClick={onClose} className="block text-xs text-accent hover:text-accent-hover">
        Full details in Profile
      </Link>
    </div>
  );
}
