/*
 * The onboarding tour: a welcome card, then one card per feature beside the
 * element it explains. It starts by itself the first time a user reaches
 * "/" on this device, can be replayed from the profile, and remembers per
 * user that it was seen.
 */
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useLocation, useNavigate } from "react-router";
import { useAuth } from "../auth/AuthProvider";
import { useShell } from "../host/useShell";
import { hasSeenTour, markTourSeen } from "./seenMarker";
import { stepsFor } from "./tourSteps";
import { TourOverlay } from "./TourOverlay";

export interface TourState {
  /** Go to "/" and open the first step. */
  start: () => void;
  /** A step is open. */
  active: boolean;
}

const TourContext = createContext<TourState>({ start: () => undefined, active: false });

export function useTour(): TourState {
  return useContext(TourContext);
}

export const AUTO_START_DELAY_MS = 600;

export function TourProvider({ children }: { children: ReactNode }) {
  const userId = useAuth().user?.id ?? null;
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const shell = useShell();
  const steps = useMemo(() => stepsFor(shell), [shell]);
  const [openIndex, setOpenIndex] = useState<number | null>(null);
  // A replay asked for away from "/": it opens once "/" is reached.
  const [startPending, setStartPending] = useState(false);
  const shownIndex = openIndex === null ? null : Math.min(openIndex, steps.length - 1);

  useEffect(() => {
    if (userId === null || openIndex !== null || pathname !== "/" || hasSeenTour(userId)) return;
    const timer = setTimeout(() => setOpenIndex(0), AUTO_START_DELAY_MS);
    return () => clearTimeout(timer);
  }, [userId, openIndex, pathname]);

  useEffect(() => {
    if (pathname !== "/") {
      // Leaving "/" closes the tour without the marker: it comes again next time.
      if (!startPending) setOpenIndex(null);
      return;
    }
    if (startPending) {
      setStartPending(false);
      setOpenIndex(0);
    }
  }, [pathname, startPending]);

  const finish = useCallback(() => {
    if (userId !== null) markTourSeen(userId);
    setOpenIndex(null);
  }, [userId]);

  const next = useCallback(() => {
    if (shownIndex === null) return;
    if (shownIndex >= steps.length - 1) finish();
    else setOpenIndex(shownIndex + 1);
  }, [shownIndex, steps.length, finish]);

  // Never back to the welcome.
  const back = useCallback(() => {
    if (shownIndex !== null && shownIndex >= 2) setOpenIndex(shownIndex - 1);
  }, [shownIndex]);

  useEffect(() => {
    if (shownIndex === null) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") finish();
      else if (event.key === "ArrowRight") next();
      else if (event.key === "ArrowLeft") back();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [shownIndex, finish, next, back]);

  const start = useCallback(() => {
    setOpenIndex(null);
    setStartPending(true);
    void navigate("/");
  }, [navigate]);

  const value = useMemo<TourState>(() => ({ start, active: shownIndex !== null }), [start, shownIndex]);

  return (
    <TourContext.Provider value={value}>
      {children}
      {shownIndex !== null &&
        createPortal(
          <TourOverlay steps={steps} index={shownIndex} shell={shell} onNext={next} onBack={back} onFinish={finish} />,
          document.body,
        )}
    </TourContext.Provider>
  );
}
