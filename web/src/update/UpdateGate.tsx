import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { isDesktopHost } from "../host/bridge";
import { FailedCard, RequiredCard, StoreCard, UpdatingCard } from "./UpdateCards";
import { applyUpdate, checkForUpdate, onUpdateProgress, onUpdateReady, type StoreChannel, type UpdateProgress } from "./updateHost";

export interface UpdateGateState {
  /** The version of a ready optional update, or null. */
  version: string | null;
  /** Starts installing the ready optional update. */
  apply: () => void;
}

export type GateState =
  | { kind: "clear" }
  | { kind: "store"; store: StoreChannel }
  | { kind: "required" }
  | { kind: "updating"; required: boolean; progress: UpdateProgress | null }
  | { kind: "failed"; required: boolean; message: string };

/** How often the host is asked again after the check at mount. */
export const CHECK_INTERVAL_MS = 3_600_000;

const UpdateGateContext = createContext<UpdateGateState>({ version: null, apply: () => undefined });

export function useUpdateGate(): UpdateGateState {
  return useContext(UpdateGateContext);
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * The outermost layer of the app: checks for updates at mount and every hour,
 * holds the window while an update is forced, and shows the install's progress.
 */
export function UpdateGate({ children }: { children: ReactNode }) {
  const [state, setState] = useState<GateState>({ kind: "clear" });
  const [readyVersion, setReadyVersion] = useState<string | null>(null);
  const checking = useRef(false);

  const check = useCallback(async () => {
    if (checking.current) return;
    checking.current = true;
    try {
      const info = await checkForUpdate();
      if (!info) return;
      if (typeof info.ready === "string" && info.ready !== "") setReadyVersion(info.ready);
      if (info.required) {
        setState((current) => {
          if (current.kind === "updating" || current.kind === "failed") return current;
          return info.channel === "self" ? { kind: "required" } : { kind: "store", store: info.channel };
        });
      }
    } finally {
      checking.current = false;
    }
  }, []);

  useEffect(() => {
    if (!isDesktopHost()) return;
    void check();
    const timer = setInterval(() => void check(), CHECK_INTERVAL_MS);
    const subscriptions = [
      onUpdateProgress((progress) => setState((current) => (current.kind === "updating" ? { ...current, progress } : current))),
      onUpdateReady((version) => setReadyVersion(version)),
    ];
    return () => {
      clearInterval(timer);
      for (const subscription of subscriptions) void subscription.then((unlisten) => unlisten());
    };
  }, [check]);

  const startApplying = useCallback((required: boolean) => {
    setState({ kind: "updating", required, progress: null });
    applyUpdate().catch((error: unknown) => setState({ kind: "failed", required, message: failureText(error) }));
  }, []);

  const context = useMemo<UpdateGateState>(() => ({ version: readyVersion, apply: () => startApplying(false) }), [readyVersion, startApplying]);

  switch (state.kind) {
    case "store":
      return <StoreCard channel={state.store} />;
    case "required":
      return <RequiredCard onUpdate={() => startApplying(true)} />;
    case "updating":
      return <UpdatingCard progress={state.progress} />;
    case "failed":
      return (
        <FailedCard
          required={state.required}
          message={state.message}
          onRetry={() => startApplying(state.required)}
          onDismiss={() => setState({ kind: "clear" })}
        />
      );
    case "clear":
      return <UpdateGateContext.Provider value={context}>{children}</UpdateGateContext.Provider>;
  }
}
