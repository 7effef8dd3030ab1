import { useEffect, useRef, useState, type RefObject } from "react";
import { useLocation } from "react-router";
import { useAuth } from "../auth/AuthProvider";
import { hasSeenTour } from "../tour/seenMarker";
import { useTour } from "../tour/TourProvider";
import { useCurrentTask } from "./currentTask";
import { Radar } from "./Radar";
import { ActionWord, WatchStatusLine } from "./WatchStatusLine";
import { WatchPopover } from "./WatchPopover";
import { sentenceKindOf, useWatchSentence, type SentenceKind } from "./watchSentence";
import { useWatchStatus } from "./watchStatus";
import { useWindowNamesBlocked } from "./windowNames";

function Sentence({ kind, namesBlocked, taskTitle }: { kind: SentenceKind; namesBlocked: boolean; taskTitle: string | null }) {
  if (kind === "off") return <>Watching is off. I can keep your tasks, but I can't keep you on them.</>;
  if (namesBlocked) {
    return (
      <>
        I can see which app you're in, but not which window yet · <ActionWord>Turn on</ActionWord>
      </>
    );
  }
  if (taskTitle !== null) {
    return (
      <>
        I can see which window you're in, to keep you on <span className="font-medium">{taskTitle}</span>.
      </>
    );
  }
  return <>I can see which window you're in, so I can tell when you drift.</>;
}

/**
 * Open while the popover is: a press outside the indicator closes it and
 * leaves the focus to what was pressed; Escape closes it from the keyboard.
 */
function useCloseOnOutsidePress(open: boolean, container: RefObject<HTMLElement | null>, close: () => void, closeFromKeyboard: () => void) {
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: MouseEvent) => {
      if (!container.current?.contains(event.target as Node)) close();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") closeFromKeyboard();
    };
    document.addEventListener("mousedown", onPointerDown);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("mousedown", onPointerDown);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [open, container, close, closeFromKeyboard]);
}

// Every part of the transition is asked for only without reduced motion: a
// duration alone would animate every property (the initial transition
// property is "all").
const fade = "overflow-hidden whitespace-nowrap text-ellipsis motion-safe:transition-all";

/** The header's watch pill: the radar, a sentence once per load or the status line, and the popover. */
export function WatchIndicator() {
  const { user } = useAuth();
  const { pathname } = useLocation();
  const tour = useTour();
  const watching = useWatchStatus();
  const namesBlocked = useWindowNamesBlocked();
  const { loaded: tasksLoaded, task } = useCurrentTask();
  const [open, setOpen] = useState(false);
  const container = useRef<HTMLDivElement>(null);
  const pill = useRef<HTMLButtonElement>(null);
  const close = useRef(() => setOpen(false)).current;
  // Closed from inside (Escape, its Close button, an action), the popover
  // hands the focus back to the pill rather than dropping it on the page.
  const closeToPill = useRef(() => {
    setOpen(false);
    pill.current?.focus();
  }).current;
  useCloseOnOutsidePress(open, container, close, closeToPill);

  const userId = user?.id ?? null;
  const tourHolds = tour.active || (userId !== null && pathname === "/" && !hasSeenTour(userId));
  const sentence = useWatchSentence({
    userId,
    kind: sentenceKindOf(watching),
    tourHolds,
    onSentenceReady: tasksLoaded && namesBlocked !== undefined,
  });

  if (!watching) return null;
  const isWatching = watching.state === "watching";
  const blocked = namesBlocked === true;

  return (
    <div ref={container} className="relative min-w-0">
      <button
        ref={pill}
        type="button"
        data-tour="watch"
        title="What Corvane can see"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((wasOpen) => !wasOpen)}
        className={`flex max-w-full min-w-0 items-center gap-2 rounded-full py-1 pr-3 pl-2 text-sm ${
          isWatching ? "bg-success/20 text-text-primary hover:bg-success/35" : "bg-black/5 text-text-secondary hover:bg-black/10"
        }`}
      >
        <Radar sweeping={isWatching && watching.running} />
        <span
          aria-hidden={sentence === null}
          className={`${fade} motion-safe:duration-700 motion-safe:ease-in-out ${sentence ? "max-w-[36rem] opacity-100" : "max-w-0 opacity-0"}`}
        >
          {sentence && <Sentence kind={sentence} namesBlocked={blocked} taskTitle={task?.title ?? null} />}
        </span>
        <span
          aria-hidden={sentence !== null}
          className={`${fade} motion-safe:duration-500 ${sentence ? "max-w-0 opacity-0" : "max-w-[20rem] opacity-100 motion-safe:delay-600"}`}
        >
          <WatchStatusLine watching={watching} idle={tasksLoaded && task === null} />
        </span>
      </button>
      {open && <WatchPopover watching={watching} namesBlocked={blocked} onClose={closeToPill} />}
    </div>
  );
}
