import { createContext, useContext, type ReactNode } from "react";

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

/** The onboarding tour around the main screens. Placeholder: never opens. */
export function TourProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
