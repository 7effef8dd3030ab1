import { useRef } from "react";
import { Navigate, Outlet } from "react-router";
import { useConsent } from "./consent";

/**
 * Holds the main screens back until the monitoring consent is decided. A
 * consent record that cannot be loaded (or waits for a network that is not
 * there) never locks the user out.
 */
export function RequireConsentDecision() {
  const consent = useConsent();
  // Only the first load holds the pages back: a later attempt after a
  // failure must not blank the page the user is on.
  const settled = useRef(false);
  if (!consent.isPending) settled.current = true;
  if (!settled.current && consent.isPending && consent.fetchStatus === "fetching") {
    return <div className="flex min-h-dvh items-center justify-center text-text-secondary">Loading…</div>;
  }
  if (consent.isSuccess && consent.data.needs_decision) return <Navigate to="/consent" replace />;
  return <Outlet />;
}
