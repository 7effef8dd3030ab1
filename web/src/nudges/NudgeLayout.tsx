import { Outlet } from "react-router";

/** Runs the nudge poller while a main screen is shown. Placeholder: no poller yet. */
export function NudgeLayout() {
  return <Outlet />;
}
