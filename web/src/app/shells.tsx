import { Outlet } from "react-router";
import { useShell } from "../host/useShell";
import { AppHeader } from "./AppHeader";
import { MobileTabBar } from "./MobileTabBar";
import { CurrentShellContext } from "./shellContext";

/** The desktop frame: the header over the main area. */
export function DesktopShell() {
  return (
    <div className="flex h-dvh flex-col">
      <AppHeader />
      <main className="min-h-0 flex-1">
        <Outlet />
      </main>
    </div>
  );
}

/** The mobile frame: the main area over the bottom tab bar. */
export function MobileShell() {
  return (
    <div className="flex h-dvh flex-col pt-[env(safe-area-inset-top)]">
      <main className="min-h-0 flex-1 pb-[calc(4.5rem+env(safe-area-inset-bottom))]">
        <Outlet />
      </main>
      <MobileTabBar />
    </div>
  );
}

/** Picks the frame by the current shell and tells the screens which one it is. */
export function ShellLayout() {
  const shell = useShell();
  return <CurrentShellContext.Provider value={shell}>{shell === "mobile" ? <MobileShell /> : <DesktopShell />}</CurrentShellContext.Provider>;
}
