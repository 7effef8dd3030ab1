import { createContext, useContext } from "react";
import type { Shell } from "../host/useShell";

/** The shell that frames the current screen, as chosen by `ShellLayout`. */
export const CurrentShellContext = createContext<Shell>("desktop");

export function useCurrentShell(): Shell {
  return useContext(CurrentShellContext);
}
