import { Outlet } from "react-router";

/** Holds the main screens back until monitoring consent is decided. Placeholder: lets everyone through. */
export function RequireConsentDecision() {
  return <Outlet />;
}
