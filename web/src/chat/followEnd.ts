import { useCallback, useEffect, useRef, type RefObject } from "react";

/** How close to its end a list still counts as read to the end. */
export const NEAR_END_PX = 48;

const USER_SCROLL_EVENTS = ["wheel", "touchstart", "pointerdown", "keydown"] as const;

function distanceFromEnd(element: HTMLElement): number {
  return element.scrollHeight - element.scrollTop - element.clientHeight;
}

/**
 * Follows whether the user reads a scrolling list at (or near) its end, so
 * that a line added under the messages is brought into view for a user who
 * follows the conversation, and left alone for one who reads further up.
 * Positions passed on the way during a smooth scroll of its own still count
 * as following, until the user scrolls by hand.
 */
export function useEndFollower(list: RefObject<HTMLElement | null>) {
  const following = useRef(true);
  const headingToEnd = useRef(false);

  useEffect(() => {
    const element = list.current;
    if (!element) return;
    const onScroll = () => {
      if (distanceFromEnd(element) <= NEAR_END_PX) {
        following.current = true;
        headingToEnd.current = false;
      } else if (!headingToEnd.current) {
        following.current = false;
      }
    };
    const userTakesOver = () => {
      headingToEnd.current = false;
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    for (const type of USER_SCROLL_EVENTS) element.addEventListener(type, userTakesOver, { passive: true });
    return () => {
      element.removeEventListener("scroll", onScroll);
      for (const type of USER_SCROLL_EVENTS) element.removeEventListener(type, userTakesOver);
    };
  }, [list]);

  const scrollToEnd = useCallback(
    (behavior: ScrollBehavior) => {
      const element = list.current;
      if (!element) return;
      following.current = true;
      if (behavior === "smooth") {
        headingToEnd.current = distanceFromEnd(element) > NEAR_END_PX;
        element.scrollTo?.({ top: element.scrollHeight, behavior });
      } else {
        element.scrollTop = element.scrollHeight;
      }
    },
    [list],
  );
  const isFollowing = useCallback(() => following.current, []);

  return { scrollToEnd, isFollowing };
}
