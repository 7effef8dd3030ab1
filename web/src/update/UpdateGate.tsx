import { createContext, useContext, type ReactNode } from "react";

export interface UpdateGateState {
  /** The version of a ready optional update, or null. */
  version: string | null;
  /** Starts installing the ready optional update. */
  apply: () => void;
}

const UpdateGateContext = createContext<UpdateGateState>({ version: null, apply: () => undefined });

export function useUpdateGate(): UpdateGateState {
  return useContext(UpdateGateContext);
}

/** The outermost layer of the app. Placeholder: no update checks yet, the app always shows. */
export function UpdateGate({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
