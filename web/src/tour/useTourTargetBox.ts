/*
 * Following a tour target: find it (for up to 61 animation frames, since the
 * page may still be drawing it), scroll it into view, and measure it again
 * whenever something could have moved it.
 */
import { useEffect, useState } from "react";
import { measureTourTarget, sameBox, targetElements, type Size, type TourBox } from "./geometry";

/** One try at once, then one per animation frame. */
export const TARGET_TRIES = 61;

export interface TargetBoxState {
  box: TourBox | null;
  /** A measurement (or giving up) has happened for the current target. */
  settled: boolean;
}

/** The state with the target it was measured for. */
interface FollowedBox extends TargetBoxState {
  target: string | undefined;
}

export function useTourTargetBox(target: string | undefined): TargetBoxState {
  const [state, setState] = useState<FollowedBox>({ box: null, settled: target === undefined, target });

  useEffect(() => {
    if (target === undefined) {
      setState({ box: null, settled: true, target });
      return;
    }
    // The old outline stays until the new one replaces it.
    setState((previous) => ({ box: previous.box, settled: false, target }));

    const measure = () => {
      const box = measureTourTarget(target);
      setState((previous) =>
        previous.settled && previous.target === target && sameBox(previous.box, box) ? previous : { box, settled: true, target },
      );
    };
    const sizes = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    sizes?.observe(document.body);

    let frame = 0;
    let tries = 0;
    const look = () => {
      const first = targetElements(target)[0];
      if (first && first.getBoundingClientRect().width > 0) {
        first.scrollIntoView?.({ block: "nearest", inline: "nearest" });
        for (const element of targetElements(target)) sizes?.observe(element);
        measure();
        return;
      }
      if (++tries >= TARGET_TRIES) {
        setState({ box: null, settled: true, target });
        return;
      }
      frame = requestAnimationFrame(look);
    };
    look();

    window.addEventListener("resize", measure);
    // Capturing, so scrolls of inner panes are heard too.
    document.addEventListener("scroll", measure, true);
    return () => {
      cancelAnimationFrame(frame);
      sizes?.disconnect();
      window.removeEventListener("resize", measure);
      document.removeEventListener("scroll", measure, true);
    };
  }, [target]);

  // Until the effect has caught up with a new target, the box belongs to the
  // old one: not settled, so the card is not placed by it.
  return { box: state.box, settled: state.settled && state.target === target };
}

const windowSize = (): Size => ({ width: window.innerWidth, height: window.innerHeight });

/** The window's inner size, following resizes. */
export function useViewportSize(): Size {
  const [size, setSize] = useState(windowSize);
  useEffect(() => {
    const follow = () =>
      setSize((previous) => {
        const next = windowSize();
        return previous.width === next.width && previous.height === next.height ? previous : next;
      });
    window.addEventListener("resize", follow);
    return () => window.removeEventListener("resize", follow);
  }, []);
  return size;
}
