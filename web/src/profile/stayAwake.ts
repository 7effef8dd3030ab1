/*
 * The host's stay-awake switch: whether it is offered here and whether it is
 * on. Read once and kept until sign-out clears the cache; only the profile
 * page changes it.
 */
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { getStayAwakeEnabled, setStayAwakeEnabled, stayAwakeSupported } from "./profileHost";

export interface StayAwake {
  supported: boolean;
  enabled: boolean;
}

const STAY_AWAKE_KEY = ["stay-awake"] as const;

async function loadStayAwake(): Promise<StayAwake> {
  const supported = await stayAwakeSupported();
  return { supported, enabled: supported ? await getStayAwakeEnabled() : false };
}

export function useStayAwake() {
  return useQuery({
    queryKey: STAY_AWAKE_KEY,
    queryFn: loadStayAwake,
    staleTime: Infinity,
    refetchOnWindowFocus: false,
    refetchOnMount: false,
  });
}

export function useSetStayAwake() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationFn: (enabled: boolean) => setStayAwakeEnabled(enabled),
    onSuccess: (_nothing, enabled) => {
      const cached = queryClient.getQueryData<StayAwake>(STAY_AWAKE_KEY);
      queryClient.setQueryData<StayAwake>(STAY_AWAKE_KEY, { supported: cached?.supported ?? true, enabled });
    },
  });
}
