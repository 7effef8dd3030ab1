import { Outlet } from "react-router";
import { usePendingNudges } from "./usePendingNudges";

/** Runs the nudge poller while a main screen is shown. */
export function NudgeLayout() {
  usePendingNudges();
  return <Outlet />;
}
