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
  // failure keeps the page the user is on while it runs.
  const firstLoad = consent.isPending && consent.errorUpdateCount === 0;
  if (firstLoad && consent.fetchStatus === "fetching") {
    return <div className="flex min-h-dvh items-center justify-center text-text-secondary">Loading…</div>;
  }
  if (consent.isSuccess && consent.data.needs_decision) return <Navigate to="/consent" replace />;
  return <Outlet />;
}
