import { Compass, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Shell } from "../host/useShell";
import { returnFocusOrStart } from "../ui/screenStart";
import { placeTourCard, type CardPlacement } from "./geometry";
import { preferredSide, type TourStep } from "./tourSteps";
import { useTourTargetBox, useViewportSize } from "./useTourTargetBox";

export interface TourOverlayProps {
  steps: readonly TourStep[];
  /** The shown step's index in `steps`; 0 is the welcome. */
  index: number;
  shell: Shell;
  onNext: () => void;
  onBack: () => void;
  onFinish: () => void;
}

const veil = "rgb(0 0 0 / 0.45)";

/**
 * While the overlay is shown the app cannot be reached; the focus returns
 * where it was afterwards. When that is gone (a replay from the profile
 * leaves the profile's button behind) or was nowhere (the tour starts by
 * itself), it goes to the start of the screen the tour leaves open.
 */
function useAppSetAside(): void {
  useEffect(() => {
    const hadFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = document.getElementById("root");
    root?.setAttribute("inert", "");
    return () => {
      root?.removeAttribute("inert");
      returnFocusOrStart(hadFocus);
    };
  }, []);
}

// Darker text on the hover tint: secondary text on it falls below 4.5:1.
const quietButton = "rounded-md px-3 py-1.5 text-sm text-text-secondary hover:bg-black/5 hover:text-text-primary";
const accentButton = "rounded-md bg-accent px-3 py-1.5 text-sm font-medium text-white hover:bg-accent-hover";

/** The dimmed window with the outline around the step's target, and the step's card beside it. */
export function TourOverlay({ steps, index, shell, onNext, onBack, onFinish }: TourOverlayProps) {
  useAppSetAside();
  const step = steps[index];
  const { box, settled } = useTourTargetBox(step.target);
  const viewport = useViewportSize();
  const side = preferredSide(step, shell);
  const card = useRef<HTMLDivElement>(null);
  const accent = useRef<HTMLButtonElement>(null);
  const [placed, setPlaced] = useState<(CardPlacement & { index: number }) | null>(null);

  useLayoutEffect(() => {
    if (!settled || !card.current) return;
    const size = { width: card.current.offsetWidth, height: card.current.offsetHeight };
    const next = placeTourCard(box, size, side, viewport);
    setPlaced((previous) => (previous?.index === index && previous.x === next.x && previous.y === next.y ? previous : { index, ...next }));
  }, [box, settled, index, shell, viewport, side]);

  const shown = placed?.index === index;
  useEffect(() => {
    if (shown) accent.current?.focus();
  }, [shown, index]);

  const welcome = index === 0;
  const featureCount = steps.length - 1;
  const last = index === steps.length - 1;

  return (
    <div className="fixed inset-0 z-50" onClick={(event) => event.stopPropagation()}>
      {box ? (
        <div
          aria-hidden="true"
          className="pointer-events-none fixed motion-safe:animate-tour-fade motion-safe:transition-all motion-safe:duration-300 motion-safe:ease-out"
          style={{
            top: box.top,
            left: box.left,
            width: box.width,
            height: box.height,
            borderRadius: box.radius,
            boxShadow: `0 0 0 2px var(--color-accent), 0 0 0 200vmax ${veil}`,
          }}
        />
      ) : (
        <div aria-hidden="true" className="fixed inset-0 motion-safe:animate-tour-fade" style={{ background: veil }} />
      )}
      <div
        key={index}
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-labelledby="tour-title"
        aria-describedby="tour-body"
        className={`fixed max-w-[calc(100vw-2rem)] rounded-[0.75rem] border border-border bg-surface-raised p-5 shadow-xl ${
          welcome ? "w-[22.5rem] text-center" : "w-80"
        } ${shown ? "motion-safe:animate-tour-in" : "invisible"}`}
        style={{ left: shown ? placed.x : 0, top: shown ? placed.y : 0 }}
      >
        {welcome ? (
          <div className="mx-auto mb-3 flex size-12 items-center justify-center rounded-full bg-accent/10 text-accent">
            <Compass size={22} aria-hidden="true" />
          </div>
        ) : (
          <div className="mb-2 flex items-center justify-between">
            <span className="text-xs font-medium tracking-wider text-text-secondary uppercase">
              {index} of {featureCount}
            </span>
            <button
              type="button"
              aria-label="Skip tour"
              title="Skip tour"
              onClick={onFinish}
              className="rounded p-1 text-text-secondary hover:bg-black/5 hover:text-text-primary"
            >
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        )}
        <h2 id="tour-title" className="font-semibold text-text-primary">
          {step.title}
        </h2>
        <p id="tour-body" className="mt-1 text-sm text-text-secondary">
          {step.body}
        </p>
        {welcome ? (
          <div className="mt-4 flex flex-col-reverse gap-2 sm:flex-row sm:justify-center">
            <button type="button" onClick={onFinish} className={quietButton}>
              Skip
            </button>
            <button type="button" ref={accent} onClick={onNext} className={accentButton}>
              Show me
            </button>
          </div>
        ) : (
          <div className="mt-4 flex items-center justify-between">
            <div aria-hidden="true" className="flex gap-1">
              {steps.slice(1).map((_feature, position) => (
                <span key={position} className={`h-1.5 rounded-full ${position + 1 === index ? "w-4 bg-accent" : "w-1.5 bg-black/15"}`} />
              ))}
            </div>
            <div className="flex gap-2">
              {index >= 2 && (
                <button type="button" onClick={onBack} className={quietButton}>
                  Back
                </button>
              )}
              <button type="button" ref={accent} onClick={last ? onFinish : onNext} className={accentButton}>
                {last ? "Done" : "Next"}
              </button>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
