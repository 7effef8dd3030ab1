import { QueryClientProvider } from "@tanstack/react-query";
import { BrowserRouter } from "react-router";
import { AuthProvider } from "../auth/AuthProvider";
import { useShellAttribute } from "../host/useShell";
import { AreaBoundary } from "../ui/AreaBoundary";
import { UpdateGate } from "../update/UpdateGate";
import { AppRoutes } from "./AppRoutes";
import { queryClient } from "./queryClient";

/** The outer boundary is the last resort: each area of the page has its own inside. */
export function App() {
  useShellAttribute();
  return (
    <AreaBoundary what="the page">
      <UpdateGate>
        <QueryClientProvider client={queryClient}>
          <BrowserRouter>
            <AuthProvider>
              <AppRoutes />
            </AuthProvider>
          </BrowserRouter>
        </QueryClientProvider>
      </UpdateGate>
    </AreaBoundary>
  );
}
