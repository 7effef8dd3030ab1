import { Check } from "lucide-react";
import { useEffect, useLayoutEffect, useState } from "react";
import { closeWindowNamesHelper, windowNamesAllowed } from "./monitoringHost";
import { Radar } from "./Radar";

const POLL_MS = 1_000;
const CLOSE_AFTER_ALLOWED_MS = 2_500;

/** Polls the host until window names are allowed; true from then on. */
function useWindowNamesAllowed(): boolean {
  const [allowed, setAllowed] = useState(false);
  useEffect(() => {
    if (allowed) return;
    let polling = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const ask = async () => {
      const answer = await windowNamesAllowed(); // a failure is null: ask again
      if (!polling) return; // stopped meanwhile: the answer is stale
      if (answer === true) setAllowed(true);
      else timer = setTimeout(() => void ask(), POLL_MS);
    };
    void ask();
    return () => {
      polling = false;
      if (timer !== null) clearTimeout(timer);
    };
  }, [allowed]);
  return allowed;
}

/** The page of the "window-names" helper window: waits for the macOS switch, then closes its window. */
export function WindowNamesHelper() {
  const allowed = useWindowNamesAllowed();
  const [helpOpen, setHelpOpen] = useState(false);

  // The page has no shell of its own; it takes the desktop sizes.
  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-shell", "desktop");
  }, []);

  useEffect(() => {
    if (!allowed) return;
    const timer = setTimeout(() => void closeWindowNamesHelper(), CLOSE_AFTER_ALLOWED_MS);
    return () => clearTimeout(timer);
  }, [allowed]);

  if (allowed) {
    return (
      <main className="h-full min-h-dvh space-y-2 bg-surface-raised p-4 text-sm text-text-primary">
        <div className="flex items-center gap-3">
          <span className="flex size-8 items-center justify-center rounded-full bg-success/15 text-success-ink">
            <Check size={18} aria-hidden="true" />
          </span>
          <h1 className="font-semibold">Thanks, I can see window names now</h1>
        </div>
        <p className="text-text-secondary">From the next check I'll know which doc or tab you're in. Taking you back to Corvane…</p>
      </main>
    );
  }

  return (
    <main className="h-full min-h-dvh space-y-3 bg-surface-raised p-4 text-sm text-text-primary">
      <h1 className="font-semibold">Flip the switch next to Corvane</h1>
      <p className="text-text-secondary">macOS will ask for your password or Touch ID. That's expected.</p>
      <p role="status" className="flex items-center gap-2 rounded-md border border-border p-3">
        <Radar sweeping /> Waiting for the switch…
      </p>
      <button
        type="button"
        aria-expanded={helpOpen}
        onClick={() => setHelpOpen((wasOpen) => !wasOpen)}
        className="text-accent hover:text-accent-hover"
      >
        Corvane isn't in the list
      </button>
      {helpOpen && <p className="text-text-secondary">Click + under the list, open Applications and choose Corvane. Then flip its switch.</p>}
    </main>
  );
}
