import { QueryClient } from "@tanstack/react-query";

/** The one server-state cache of the app: fresh for 30 s, one retry after a failure. */
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      staleTime: 30_000,
      retry: 1,
    },
  },
});
