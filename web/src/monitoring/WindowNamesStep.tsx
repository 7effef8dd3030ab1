import { AppWindow, Check, ExternalLink, Info } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { askForWindowNames } from "./monitoringHost";
import { Radar } from "./Radar";
import { useWindowNamesBlocked } from "./windowNames";

const LEAVE_AFTER_ALLOWED_MS = 1_500;

const checks = [
  "Only the name of the window in front, checked every 30 seconds.",
  "Never keystrokes, screenshots or what's on the page.",
  "You can switch it off in the same place whenever you like.",
];

/** The macOS step after consent: allow the watcher to read window names. */
export function WindowNamesStep({ onDone }: { onDone: () => void }) {
  const [opened, setOpened] = useState(false);
  const [openFailed, setOpenFailed] = useState(false);
  const blocked = useWindowNamesBlocked(opened ? 1_000 : 10_000);
  const allowed = blocked === false;
  // The owner may hand a new callback on every render; the timer keeps running.
  const latestOnDone = useRef(onDone);
  latestOnDone.current = onDone;

  useEffect(() => {
    if (!allowed) return;
    const timer = setTimeout(() => latestOnDone.current(), LEAVE_AFTER_ALLOWED_MS);
    return () => clearTimeout(timer);
  }, [allowed]);

  const openSetting = async () => {
    setOpenFailed(false);
    try {
      await askForWindowNames();
      setOpened(true);
    } catch {
      setOpenFailed(true);
    }
  };

  return (
    <div className="space-y-5">
      <div>
        <p className="text-sm text-text-secondary">One more step, only on a Mac</p>
        <h1 className="text-xl font-semibold text-text-primary">One more switch, so I can see window names</h1>
        <p className="mt-2 text-text-secondary">
          Watching is on. On a Mac that tells me which app is in front, but macOS keeps the window's name from me until you allow it.
        </p>
      </div>
      <div className="space-y-3 rounded-xl border border-border bg-surface-raised p-4 text-sm">
        <div>
          <p className="text-xs text-text-secondary">What I see now</p>
          <p className="flex items-center gap-2">
            <AppWindow size={16} aria-hidden="true" /> Google Chrome
          </p>
        </div>
        <div className="rounded-md bg-success/10 p-2 text-success-ink">
          <p className="text-xs">With window names</p>
          <p className="flex min-w-0 items-center gap-2">
            <AppWindow size={16} aria-hidden="true" className="shrink-0" />
            <span className="truncate">Google Chrome · Q3 launch plan – Google Docs</span>
          </p>
        </div>
        <p className="text-text-secondary">
          Chrome could be your plan or a video. The window name is how I tell them apart, so I only nudge you when you've really drifted.
        </p>
      </div>
      <ul className="space-y-1 text-sm">
        {checks.map((line) => (
          <li key={line} className="flex gap-2">
            <Check size={16} aria-hidden="true" className="mt-0.5 shrink-0 text-success-ink" />
            {line}
          </li>
        ))}
      </ul>
      <p className="flex gap-2 rounded-md bg-accent/10 p-3 text-sm">
        <Info size={16} aria-hidden="true" className="mt-0.5 shrink-0 text-accent" />
        <span>
          macOS will say Corvane wants to <strong>“control this computer using accessibility features”</strong>. That's{" "}
          <strong>Apple's name for this switch</strong>. All I read is <strong>the window's name</strong>.
        </span>
      </p>
      {allowed ? (
        <p role="status" className="flex items-center gap-2 text-sm text-success-ink">
          <Check size={16} aria-hidden="true" /> Thanks, I can see window names now.
        </p>
      ) : (
        <>
          {opened && (
            <p role="status" className="flex items-center gap-2 text-sm text-text-secondary">
              <Radar sweeping /> Waiting for the switch next to Corvane. macOS will ask for your password or Touch ID.
            </p>
          )}
          {openFailed && (
            <p className="text-sm text-text-secondary">
              Couldn't open System Settings. Open it yourself, go to Privacy &amp; Security → Accessibility and turn on Corvane.
            </p>
          )}
          <div className="flex flex-wrap items-center gap-3">
            <button
              type="button"
              onClick={() => void openSetting()}
              className="inline-flex items-center gap-2 rounded-md bg-accent px-4 py-2 text-sm font-medium text-white hover:bg-accent-hover"
            >
              {opened ? "Open the setting again" : "Open the setting"}
              <ExternalLink size={14} aria-hidden="true" />
            </button>
            <button
              type="button"
              onClick={onDone}
              className="rounded-md border border-border px-4 py-2 text-sm font-medium text-text-primary hover:bg-black/5"
            >
              {opened ? "Continue without it" : "Not now"}
            </button>
            {!opened && <span className="text-xs text-text-secondary">Takes about 10 seconds.</span>}
          </div>
        </>
      )}
    </div>
  );
}
