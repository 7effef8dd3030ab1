/*
 * Tells when an element is first drawn on screen, for work that only a
 * drawn element needs. A long list mounts far more elements than the user
 * ever sees; each asking the network for its details at mount would send
 * thousands of requests for nothing.
 *
 * One intersection observer says when an element comes into the viewport
 * (it leaves out what a scrolling box clips). It watches few elements at a
 * time, as its work in each frame grows with them: an element whose contents
 * `content-visibility: auto` skips while out of sight joins it only while
 * the browser draws those contents. The browser tracks that anyway and says
 * so with `contentvisibilityautostatechange`, which one listener on the
 * document hears for all elements. The browser draws such contents in a wide
 * margin around the viewport, past the edges of scrolling boxes, so that
 * event alone would count many elements the user cannot see.
 * Where the browser can tell neither, an element counts as drawn at once.
 */
import { useLayoutEffect, useState, type RefObject } from "react";

type OnDrawn = () => void;

const waiting = new Map<Element, OnDrawn>();
let observer: IntersectionObserver | null = null;
let listening = false;

const canObserve = typeof IntersectionObserver === "function";
const tellsSkipping = typeof window !== "undefined" && "ContentVisibilityAutoStateChangeEvent" in window;

function drawn(element: Element) {
  const onDrawn = waiting.get(element);
  if (!onDrawn) return;
  unwatch(element);
  onDrawn();
}

function observe(element: Element) {
  observer ??= new IntersectionObserver((entries) => {
    for (const entry of entries) if (entry.isIntersecting) drawn(entry.target);
  });
  observer.observe(element);
}

function onSkipChange(event: Event) {
  const { skipped, target } = event as Event & { skipped: boolean };
  if (!(target instanceof Element) || !waiting.has(target)) return;
  if (skipped) observer?.unobserve(target);
  else observe(target);
}

function unwatch(element: Element) {
  waiting.delete(element);
  observer?.unobserve(element);
}

/** Calls `onDrawn` once, when `element` is first drawn; the result stops watching. */
function watchFirstDrawn(element: Element, skipsWhileHidden: boolean, onDrawn: OnDrawn): () => void {
  waiting.set(element, onDrawn);
  if (skipsWhileHidden && tellsSkipping) {
    // Heard in the capture phase: the event does not bubble.
    if (!listening) document.addEventListener("contentvisibilityautostatechange", onSkipChange, { capture: true });
    listening = true;
  } else {
    observe(element);
  }
  return () => unwatch(element);
}

/**
 * False until the element in `ref` is first drawn, then true for good.
 * `skipsWhileHidden`: the element has `content-visibility: auto`.
 */
export function useFirstDrawn(ref: RefObject<Element | null>, skipsWhileHidden: boolean): boolean {
  const [isDrawn, setDrawn] = useState(!canObserve);
  // Watching starts before the browser draws the element, so its first
  // state change cannot pass unheard.
  useLayoutEffect(() => {
    const element = ref.current;
    if (isDrawn || !element) return;
    return watchFirstDrawn(element, skipsWhileHidden, () => setDrawn(true));
  }, [ref, isDrawn, skipsWhileHidden]);
  return isDrawn;
}
