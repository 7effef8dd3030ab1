import { QueryClientProvider } from "@tanstack/react-query";
import { BrowserRouter } from "react-router";
import { AuthProvider } from "../auth/AuthProvider";
import { useShellAttribute } from "../host/useShell";
import { UpdateGate } from "../update/UpdateGate";
import { AppRoutes } from "./AppRoutes";
import { queryClient } from "./queryClient";

export function App() {
  useShellAttribute();
  return (
    <UpdateGate>
      <QueryClientProvider client={queryClient}>
        <BrowserRouter>
          <AuthProvider>
            <AppRoutes />
          </AuthProvider>
        </BrowserRouter>
      </QueryClientProvider>
    </UpdateGate>
  );
}
