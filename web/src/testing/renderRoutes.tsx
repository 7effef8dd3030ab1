import { QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import { StrictMode, type ReactNode } from "react";
import { MemoryRouter, useLocation } from "react-router";
import { AppRoutes } from "../app/AppRoutes";
import { queryClient } from "../app/queryClient";
import { AuthProvider } from "../auth/AuthProvider";

/** Shows the router's current path and query, for assertions. */
function LocationProbe() {
  const location = useLocation();
  return <output data-testid="location">{location.pathname + location.search}</output>;
}

/** The app's providers around some content, on a memory router at `path`. */
export function renderWithProviders(ui: ReactNode, path = "/", options: { strict?: boolean } = {}) {
  const tree = (
    <QueryClientProvider client={queryClient}>
      <MemoryRouter initialEntries={[path]}>
        <AuthProvider>
          {ui}
          <LocationProbe />
        </AuthProvider>
      </MemoryRouter>
    </QueryClientProvider>
  );
  return render(options.strict ? <StrictMode>{tree}</StrictMode> : tree);
}

/** The whole route table at `path`. */
export function renderRoutes(path: string, options: { strict?: boolean } = {}) {
  return renderWithProviders(<AppRoutes />, path, options);
}
